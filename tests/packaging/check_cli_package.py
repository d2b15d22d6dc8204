#!/usr/bin/env python3
"""Checks the command line's package as a server receives it.

    check_cli_package.py vellumite-cli_VERSION_ARCH.deb

It must pull in no Qt, X, GL or Wayland library; its program must run from the
unpacked package; its bash completion must be where bash-completion finds it and
complete the options (every one that --help lists) and the pattern names in a real bash.
Its systemd units must be where systemd finds a package's units, pass systemd-analyze
verify and be enabled by nothing; its schema of the JSON events must describe what the
packaged program writes.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from check_systemd_units import UNITS, verify_units

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "cli"))
import event_schema  # noqa: E402

PACKAGE = None
DESKTOP_LIBRARIES = re.compile(r"^(libqt|qt6|libx|libgl|libegl|libwayland|libxkb|libfontconfig)",
                               re.IGNORECASE)
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


class CliPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vellumite-cli-deb-")
        subprocess.run(["dpkg-deb", "-x", PACKAGE, cls.root], check=True)
        cls.depends = subprocess.run(["dpkg-deb", "-f", PACKAGE, "Depends"], check=True,
                                     capture_output=True, text=True).stdout
        cls.program = os.path.join(cls.root, "usr/bin/vellumite-cli")
        cls.completion = os.path.join(cls.root, "usr/share/bash-completion/completions/vellumite-cli")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_needs_no_desktop_library(self):
        names = [item.strip().split()[0] for item in self.depends.split(",") if item.strip()]
        self.assertIn("libc6", names)
        self.assertEqual([name for name in names if DESKTOP_LIBRARIES.match(name)], [])
        linked = subprocess.run(["ldd", self.program], capture_output=True, text=True).stdout
        self.assertNotRegex(linked, r"(?i)libQt|libX|libGL|wayland")

    def test_program_runs_from_the_package(self):
        version = subprocess.run([self.program, "--version"], capture_output=True, text=True)
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, r"^vellumite-cli \d")
        self.assertTrue(os.path.isfile(os.path.join(self.root, "usr/share/man/man1/vellumite-cli.1.gz")))

    def test_systemd_units_are_shipped_not_enabled_and_verify(self):
        unit_dir = os.path.join(self.root, "usr/lib/systemd/system")
        self.assertEqual(sorted(os.listdir(unit_dir)), sorted(UNITS))
        # Nothing enables them: no link under /etc, no maintainer script.
        self.assertFalse(os.path.exists(os.path.join(self.root, "etc")))
        with tempfile.TemporaryDirectory() as control:
            subprocess.run(["dpkg-deb", "-e", PACKAGE, control], check=True)
            self.assertEqual([name for name in os.listdir(control)
                              if name in ("preinst", "postinst", "prerm", "postrm")], [])
        manual = os.path.join(self.root, "usr/share/man/man1/vellumite-cli.1.gz")
        self.assertEqual(verify_units(unit_dir, self.program, manual), (0, ""))

    def test_the_schema_describes_what_the_packaged_program_writes(self):
        with open(os.path.join(self.root, "usr/share/vellumite-cli/vellumite-events.schema.json"),
                  encoding="utf-8") as schema_file:
            validator = event_schema.jsonschema.Draft202012Validator(json.load(schema_file))
        with tempfile.TemporaryDirectory() as folder:
            for arguments in (["--dry-run", "--all", "--remove"], ["-n", "1", "-s", "1", "--verify"]):
                result = subprocess.run([self.program, "--json", *arguments, folder],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                for line in result.stdout.splitlines():
                    event = json.loads(line)
                    self.assertEqual([error.message for error in validator.iter_errors(event)], [],
                                     event)

    def complete(self, line):
        """What bash offers for the last word of `line`, with the packaged completion."""
        words = line.split(" ")
        script = f"""
source {BASH_COMPLETION}
source {self.completion}
COMP_WORDS=({" ".join(f"'{word}'" for word in words)})
COMP_CWORD={len(words) - 1}
COMP_LINE='{line}'
COMP_POINT={len(line)}
_vellumite_cli vellumite-cli '{words[-1]}' '{words[-2] if len(words) > 1 else ""}'
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
        result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return sorted(filter(None, result.stdout.split("\n")))

    def test_bash_completes_options_and_patterns(self):
        self.assertTrue(os.path.isfile(BASH_COMPLETION), "bash-completion is not installed")
        self.assertEqual(self.complete("vellumite-cli --pa"), ["--pattern"])
        self.assertEqual(self.complete("vellumite-cli --pattern "), ["one", "random", "zero"])
        self.assertEqual(self.complete("vellumite-cli -p r"), ["random"])
        # A number follows, not a directory.
        self.assertEqual(self.complete("vellumite-cli --rate "), [])
        help_text = subprocess.run([self.program, "--help"], capture_output=True, text=True).stdout
        # The options section: its text below names other programs' options too
        # (systemctl's, in the units' example).
        options = help_text.split("\nOptions:\n", 1)[1].split("\n\n", 1)[0]
        listed = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", options))
        self.assertTrue(listed)
        self.assertEqual(listed - set(self.complete("vellumite-cli --")), set(),
                         "options of --help that bash does not complete")


if __name__ == "__main__":
    PACKAGE = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"])
