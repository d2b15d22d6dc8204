#!/usr/bin/env python3
"""Checks how the window program's package presents it to a desktop and a software
centre.

    check_desktop_integration.py PACKAGE.deb

The package is unpacked into a scratch root (dpkg -x). Its desktop entry must lead
the menu to a program and an icon that the package installs; the icon must be there
at every size, each of its size, and as SVG drawing the same emblem; the AppStream
metadata must be valid and name the entry and the program; and the program's window
must belong to the entry.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

PACKAGE = None
APPLICATIONS_DIR = "usr/share/applications"
METAINFO_DIR = "usr/share/metainfo"
# Where a desktop finds what an entry names: programs on PATH, icons in the theme.
PROGRAM_DIRS = ["usr/bin", "bin", "usr/local/bin"]
ICON_THEME_DIR = "usr/share/icons/hicolor"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True,
                          **options).stdout


def read_desktop_entry(path):
    """The keys of the [Desktop Entry] group; a key given twice is a fault."""
    keys, group = {}, None
    with open(path, encoding="utf-8") as entry:
        for line in entry:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line
                continue
            key, _, value = line.partition("=")
            if group == "[Desktop Entry]":
                if key in keys:
                    raise AssertionError(f"{key} given twice in {path}")
                keys[key] = value
    return keys


def png_size(path):
    with open(path, "rb") as picture:
        head = picture.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def only_file(folder, suffix):
    names = [n for n in os.listdir(folder) if n.endswith(suffix)]
    if len(names) != 1:
        raise AssertionError(f"expected one *{suffix} in {folder}, found {names}")
    return os.path.join(folder, names[0])


class DesktopIntegration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vellumite-deb-root-")
        run("dpkg", "-x", PACKAGE, cls.root)
        cls.entry_path = only_file(os.path.join(cls.root, APPLICATIONS_DIR), ".desktop")
        cls.entry = read_desktop_entry(cls.entry_path)
        cls.metainfo_path = only_file(os.path.join(cls.root, METAINFO_DIR), ".metainfo.xml")
        cls.metainfo = ElementTree.parse(cls.metainfo_path).getroot()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def program_path(self):
        """The installed file that the entry's Exec starts."""
        command = self.entry["Exec"].split()[0]
        if command.startswith("/"):
            candidates = [command.lstrip("/")]
        else:
            self.assertNotIn("/", command, "Exec names a relative path")
            candidates = [os.path.join(d, command) for d in PROGRAM_DIRS]
        for candidate in candidates:
            path = os.path.join(self.root, candidate)
            if os.path.isfile(path):
                return path
        self.fail(f"Exec={self.entry['Exec']} names no file the package installs "
                  f"(looked for {candidates})")

    def test_entry_is_a_menu_entry_of_an_application(self):
        for key, expected in [("Type", "Application"), ("Name", "Vellumite"),
                              ("Terminal", "false")]:
            with self.subTest(key=key):
                self.assertEqual(self.entry.get(key), expected)
        self.assertTrue(self.entry.get("Categories", "").rstrip(";"),
                        "without Categories the menus do not list the program")
        validation = subprocess.run(["desktop-file-validate", self.entry_path],
                                    capture_output=True, text=True)
        self.assertEqual(validation.returncode, 0, validation.stdout + validation.stderr)

    def test_exec_starts_the_installed_window_program(self):
        path = self.program_path()
        self.assertTrue(os.access(path, os.X_OK), f"{path} is not executable")
        with open(path, "rb") as program:
            self.assertEqual(program.read(4), b"\x7fELF")
        self.assertEqual(os.path.relpath(path, self.root), "usr/bin/vellumite")
        depends = run("dpkg-deb", "-f", PACKAGE, "Depends")
        self.assertRegex(depends, r"(^|, )libqt6widgets6\b")

    def test_icon_is_in_the_icon_theme_at_every_size(self):
        name = self.entry["Icon"]
        self.assertNotIn("/", name, "a themed icon is named without path")
        theme = os.path.join(self.root, ICON_THEME_DIR)
        found = {}
        for size_dir in sorted(os.listdir(theme)):
            path = os.path.join(theme, size_dir, "apps", name + ".png")
            if os.path.isfile(path):
                width, height = png_size(path)
                with self.subTest(folder=size_dir):
                    self.assertEqual(f"{width}x{height}", size_dir,
                                     f"{path} does not have the size of its folder")
                found[size_dir] = path
        self.assertEqual(sorted(found), sorted(f"{s}x{s}" for s in ICON_SIZES))

    def test_scalable_icon_draws_the_emblem_of_the_largest(self):
        # Drawn by librsvg, as GTK desktops draw it, and compared with the 256-pixel
        # picture: the same emblem, give or take the edges' smoothing.
        svg = os.path.join(self.root, ICON_THEME_DIR, "scalable/apps", self.entry["Icon"] + ".svg")
        root = ElementTree.parse(svg).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        viewbox = [float(v) for v in root.get("viewBox", "").split()]
        self.assertEqual(len(viewbox), 4, "no viewBox")
        self.assertEqual(viewbox[2], viewbox[3], "not square")
        largest = os.path.join(self.root, ICON_THEME_DIR, "256x256/apps",
                               self.entry["Icon"] + ".png")
        with tempfile.TemporaryDirectory() as scratch:
            drawn = os.path.join(scratch, "drawn.png")
            run("rsvg-convert", "--width", "256", "--height", "256", "--output", drawn, svg)
            self.assertEqual(png_size(drawn), (256, 256))
            compared = subprocess.run(["compare", "-metric", "RMSE", drawn, largest, "null:"],
                                      capture_output=True, text=True)
        difference = re.search(r"\(([0-9.e+-]+)\)", compared.stderr)
        self.assertIsNotNone(difference, compared.stderr)
        self.assertLess(float(difference.group(1)), 0.05, "the SVG draws something else")

    def test_appstream_metadata_is_valid_and_names_the_entry(self):
        validation = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic",
                                     self.metainfo_path], capture_output=True, text=True)
        self.assertEqual(validation.returncode, 0, validation.stdout + validation.stderr)
        self.assertNotRegex(validation.stdout, r"(?m)^[EW]:")

        component_id = self.metainfo.findtext("id")
        self.assertEqual(self.metainfo.get("type"), "desktop-application")
        self.assertEqual(os.path.basename(self.metainfo_path), component_id + ".metainfo.xml")
        self.assertEqual(os.path.basename(self.entry_path), component_id + ".desktop")
        self.assertEqual([(e.get("type"), e.text) for e in self.metainfo.iter("launchable")],
                         [("desktop-id", component_id + ".desktop")])
        self.assertEqual(self.metainfo.findtext("name"), self.entry["Name"])
        binaries = [e.text for e in self.metainfo.iter("binary")]
        self.assertEqual(binaries, [os.path.basename(self.program_path())])
        version = run("dpkg-deb", "-f", PACKAGE, "Version").strip()
        releases = [e.get("version") for e in self.metainfo.iter("release")]
        self.assertTrue(releases, "no release")
        self.assertEqual(releases[0], version, "the newest release is not this package's")

    def test_window_belongs_to_its_desktop_entry(self):
        # On X11 a desktop matches a window to its entry by the window's class and the
        # entry's StartupWMClass. The installed program is started on a private X server
        # with an empty home; its first window (the disclaimer) is read and it is ended.
        self.assertTrue(self.entry.get("StartupWMClass"), "no StartupWMClass")
        script = r'''
            "$1" & program=$!
            window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$program" | head -n 1)
            [ -n "$window" ] && xprop -id "$window" WM_CLASS
            status=$?
            kill "$program"
            exit $status
        '''
        with tempfile.TemporaryDirectory() as home:
            environment = {"PATH": os.environ["PATH"], "HOME": home,
                           "XDG_RUNTIME_DIR": home, "QT_QPA_PLATFORM": "xcb"}
            result = subprocess.run(
                ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "bash", "-c", script,
                 "script", self.program_path()],
                capture_output=True, text=True, env=environment, timeout=90)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        classes = re.findall(r'"([^"]*)"', result.stdout)
        self.assertEqual(len(classes), 2, result.stdout)
        self.assertEqual(classes[1], self.entry["StartupWMClass"])


if __name__ == "__main__":
    PACKAGE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
