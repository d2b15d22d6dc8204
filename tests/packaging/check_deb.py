#!/usr/bin/env python3
"""Checks one of the Linux packages as a Debian reviewer and a user's system see it.

    check_deb.py PACKAGE.deb SOURCE_DIR

Every .deb that scripts/package makes must pass: lintian reports no error and no
warning; every program has a manual page that renders without a warning; the
copyright file carries the licence of LICENSE and the changelog the package's
version; every library a program links comes from a package named in Depends; apt can
install the package. The package is unpacked into a scratch root (dpkg -x).
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PACKAGE = SOURCE_DIR = None


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True,
                          **options).stdout


def owning_packages(library_path):
    """The Debian packages that installed a library, tried under each of its names
    (a link, its target, and /lib versus /usr/lib on a merged /usr)."""
    names = []
    for path in (library_path, os.path.realpath(library_path)):
        names.append(path)
        if path.startswith("/usr/lib/"):
            names.append(path[len("/usr"):])
        elif path.startswith("/lib/"):
            names.append("/usr" + path)
    for name in names:
        found = subprocess.run(["dpkg", "-S", name], capture_output=True, text=True)
        if found.returncode == 0:
            listed = found.stdout.rsplit(": ", 1)[0]
            return {p.strip().split(":")[0] for p in listed.split(",")}
    return set()


def named_packages(field):
    """The package names in a Depends-like field, alternatives included."""
    return {re.split(r"[\s(:]", item.strip())[0]
            for alternatives in field.split(",") for item in alternatives.split("|")
            if item.strip()}


def dep5_paragraphs(text):
    """The paragraphs of a machine-readable copyright file, each as {field: value}; a
    value's continuation lines follow its first line after a line break, as written."""
    paragraphs = []
    for block in text.strip("\n").split("\n\n"):
        fields, last = {}, None
        for line in block.split("\n"):
            if line.startswith((" ", "\t")) and last:
                fields[last] += "\n" + line
            else:
                last, _, value = line.partition(":")
                fields[last] = value.strip()
        paragraphs.append(fields)
    return paragraphs


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vellumite-deb-root-")
        run("dpkg", "-x", PACKAGE, cls.root)
        cls.name = run("dpkg-deb", "-f", PACKAGE, "Package").strip()
        cls.version = run("dpkg-deb", "-f", PACKAGE, "Version").strip()
        cls.maintainer = run("dpkg-deb", "-f", PACKAGE, "Maintainer").strip()
        cls.doc = os.path.join(cls.root, "usr/share/doc", cls.name)
        bin_dir = os.path.join(cls.root, "usr/bin")
        cls.programs = sorted(os.listdir(bin_dir)) if os.path.isdir(bin_dir) else []

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def test_lintian_finds_no_error_and_no_warning(self):
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit",
                                 PACKAGE], capture_output=True, text=True)
        complaints = re.findall(r"(?m)^[EW]: .*$", result.stdout)
        self.assertEqual(complaints, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_every_program_has_a_manual_page_that_renders_without_warnings(self):
        self.assertTrue(self.programs, "the package installs no program")
        environment = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
        for program in self.programs:
            with self.subTest(program=program):
                page = os.path.join(self.root, "usr/share/man/man1", program + ".1.gz")
                self.assertTrue(os.path.isfile(page), f"no manual page {program}.1.gz")
                # As lintian reads it: groff's warnings on standard error.
                rendered = subprocess.run(
                    ["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
                    capture_output=True, text=True, env=environment)
                self.assertEqual((rendered.returncode, rendered.stderr), (0, ""))
                # The NAME line that apropos and whatis list.
                whatis = run("lexgrog", page)
                self.assertRegex(whatis, rf'"{re.escape(program)} - \S')

    def test_copyright_file_carries_the_licence(self):
        with open(os.path.join(self.doc, "copyright"), encoding="utf-8") as copyright_file:
            paragraphs = dep5_paragraphs(copyright_file.read())
        self.assertEqual(paragraphs[0].get("Format"),
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as license_file:
            holder_line, _, licence = license_file.read().partition("\n\n")
        everything = [p for p in paragraphs if p.get("Files") == "*"]
        self.assertEqual(len(everything), 1, "no one paragraph for Files: *")
        self.assertEqual(everything[0]["Copyright"], holder_line.removeprefix("Copyright "))
        name = everything[0]["License"]
        texts = [p["License"] for p in paragraphs if list(p) == ["License"]
                 and p["License"].split("\n", 1)[0] == name]
        self.assertEqual(len(texts), 1, f"no stand-alone paragraph for License: {name}")
        # DEP-5 indents each line by one space and writes an empty line as " .".
        lines = texts[0].split("\n")[1:]
        self.assertEqual("\n".join("" if line == " ." else line[1:] for line in lines),
                         licence.rstrip("\n"))

    def test_changelog_names_this_version_and_maintainer(self):
        with gzip.open(os.path.join(self.doc, "changelog.gz"), "rt", encoding="utf-8") as changelog:
            text = changelog.read()
        with tempfile.NamedTemporaryFile("w", suffix=".changelog") as plain:
            plain.write(text)
            plain.flush()
            newest = {field: run("dpkg-parsechangelog", "-l", plain.name, "-S", field).strip()
                      for field in ("Source", "Version", "Maintainer")}
        self.assertEqual(newest["Source"], "vellumite")
        self.assertEqual(newest["Version"], self.version)
        self.assertEqual(newest["Maintainer"], self.maintainer)

    def test_every_linked_library_comes_from_a_dependency(self):
        depends = run("dpkg-deb", "-f", PACKAGE, "Depends")
        named = named_packages(depends)
        for program in self.programs:
            path = os.path.join(self.root, "usr/bin", program)
            needed = re.findall(r"^\s*NEEDED\s+(\S+)$", run("objdump", "-p", path), re.MULTILINE)
            self.assertTrue(needed)
            resolved = run("ldd", path)
            for library in needed:
                with self.subTest(program=program, library=library):
                    match = re.search(rf"^\s*{re.escape(library)} => (\S+)", resolved,
                                      re.MULTILINE)
                    self.assertIsNotNone(match, f"{library} not found on this system")
                    packages = owning_packages(match.group(1))
                    self.assertTrue(packages, f"no package installed {match.group(1)}")
                    self.assertTrue(packages & named,
                                    f"{library} comes from {packages}, not in Depends: {depends}")

    def test_apt_can_install_it(self):
        # A dry run: apt resolves Depends against this Debian system, installs nothing.
        result = subprocess.run(["apt-get", "install", "--simulate", "--no-download", PACKAGE],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, rf"(?m)^Inst {re.escape(self.name)} ")


if __name__ == "__main__":
    PACKAGE, SOURCE_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    del sys.argv[1:3]
    unittest.main(verbosity=2)
