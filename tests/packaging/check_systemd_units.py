#!/usr/bin/env python3
"""The systemd units of the command line: systemd-analyze verify finds nothing to say of
vellumite-wipe@.service and vellumite-wipe@.timer, and the command the service runs is
one the program takes.

    check_systemd_units.py UNIT_DIR PROGRAM MANUAL_PAGE

The units name /usr/bin/vellumite-cli and man:vellumite-cli(1), where the package puts
them; PROGRAM and MANUAL_PAGE (vellumite-cli.1, plain or gzipped) stand in for them
here, so that a build checks its own units before any package is installed.
check_cli_package.py checks the packaged ones the same way (verify_units).
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

UNITS = ("vellumite-wipe@.service", "vellumite-wipe@.timer")
INSTALLED_PROGRAM = "/usr/bin/vellumite-cli"
IN_CI = os.environ.get("CI") == "true"


def verify_units(unit_dir, program, manual_page):
    """systemd-analyze verify on copies of the units that name `program`, with
    `manual_page` where man finds vellumite-cli(1): (exit status, what it said)."""
    with tempfile.TemporaryDirectory(prefix="vellumite-units-") as scratch:
        man1 = os.path.join(scratch, "man", "man1")
        os.makedirs(man1)
        shutil.copy(manual_page, os.path.join(man1, os.path.basename(manual_page)))
        copies = []
        for unit in UNITS:
            with open(os.path.join(unit_dir, unit), encoding="utf-8") as source:
                text = source.read().replace(INSTALLED_PROGRAM, program)
            copies.append(os.path.join(scratch, unit))
            with open(copies[-1], "w", encoding="utf-8") as copy:
                copy.write(text)
        result = subprocess.run(["systemd-analyze", "verify", *copies], capture_output=True,
                                text=True, env={**os.environ, "MANPATH": os.path.join(scratch, "man")},
                                timeout=120)
        return result.returncode, (result.stdout + result.stderr).strip()


def exec_start(unit_dir):
    """The service's command, as words."""
    with open(os.path.join(unit_dir, UNITS[0]), encoding="utf-8") as service:
        return shlex.split(re.search(r"^ExecStart=(.+)$", service.read(), re.M).group(1))


class SystemdUnits(unittest.TestCase):
    def setUp(self):
        if not shutil.which("systemd-analyze"):
            if IN_CI:
                self.fail("systemd-analyze is missing (scripts/deps installs systemd)")
            self.skipTest("systemd-analyze is missing (scripts/deps installs systemd)")

    def test_systemd_analyze_verify_finds_nothing(self):
        status, said = verify_units(UNIT_DIR, PROGRAM, MANUAL_PAGE)
        self.assertEqual((status, said), (0, ""))

    def test_verify_would_tell_a_fault(self):
        # The check itself: a key systemd does not know is told, not passed over.
        with tempfile.TemporaryDirectory() as faulty:
            for unit in UNITS:
                shutil.copy(os.path.join(UNIT_DIR, unit), faulty)
            with open(os.path.join(faulty, UNITS[0]), "a", encoding="utf-8") as service:
                service.write("NoNewPrivilege=yes\n")
            status, said = verify_units(faulty, PROGRAM, MANUAL_PAGE)
            self.assertIn("NoNewPrivilege", said)

    def test_the_service_runs_a_command_the_program_takes(self):
        words = exec_start(UNIT_DIR)
        self.assertEqual((words[0], words[-1]), (INSTALLED_PROGRAM, "%f"))
        # Its options, asked of the program as a dry run in a folder of the test's own.
        with tempfile.TemporaryDirectory() as folder:
            result = subprocess.run([PROGRAM, "--dry-run", *words[1:-1], folder],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    UNIT_DIR, PROGRAM, MANUAL_PAGE = (os.path.abspath(argument) for argument in sys.argv[1:4])
    del sys.argv[1:4]
    unittest.main(verbosity=2)
