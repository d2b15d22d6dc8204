#!/usr/bin/env python3
"""vellumite-cli --dry-run on real volumes, and the hints at the end of a run (as root).

A dry run changes nothing on the volume: its free space and free inodes, the listing and
the modification time of the directory and of the volume's top are what they were, and
a missing directory is not made. What it tells is what a real run of the same options
then does: the same phases, the same trim, and as unreached the same reasons, each
within 1 MiB, on loop-mounted ext4 (as root and as a normal user), XFS and btrfs, and on
a tmpfs. Each hint of a run's end appears where its condition holds, and not otherwise.

Usage: dry_run_tests.py PROGRAM [unittest names...]
PROGRAM is build/linux/vellumite-cli. Runs as root (it mounts volumes); elsewhere the
tests skip, unless CI=true.
"""
import os
import re
import subprocess
import sys
import unittest

import event_schema
import wipe_reach_tests as reach

MIB = reach.MIB
NOBODY = reach.NOBODY
PROGRAM = None
# ext4 with the administrator's reserve a normal user's run cannot reach.
EXT4_WITH_RESERVE = reach.Case("ext4_reserve", "ext4", ["mkfs.ext4", "-F", "-q", "-b", "4096", "-m", "5"])
ROOTS_HINT = re.compile(r"run as root to reach ([\d.]+) (KiB|MiB|GiB) more")
UNITS = {"KiB": 1024, "MiB": MIB, "GiB": 1024 * MIB}


def as_user(user):
    return ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] if user else []


def dry_run(directory, *options, user=None):
    """The dry run's plan event (checked by the schema) and the process."""
    result = subprocess.run([*as_user(user), PROGRAM, "--dry-run", "--json", *options, directory],
                            capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    lines = result.stdout.splitlines()
    return (event_schema.parsed(lines[0]) if len(lines) == 1 else None), result


def state(top, directory):
    """What a dry run must leave as it was."""
    os.sync()
    status = os.statvfs(top)
    return {"free blocks": status.f_bfree, "available blocks": status.f_bavail,
            "free inodes": status.f_ffree, "top": sorted(os.listdir(top)),
            "directory": sorted(os.listdir(directory)), "top's time": os.stat(top).st_mtime_ns,
            "directory's time": os.stat(directory).st_mtime_ns}


def by_reason(unreached):
    found = {}
    for part in unreached:
        found[part["reason"]] = found.get(part["reason"], 0) + part["bytes"]
    return found


def hint_of(event):
    return event.get("hint", "")


class VolumesTest(reach.VolumeTest):
    def tmpfs(self, size_mib=64):
        """A tmpfs of its own, unmounted however the test ends."""
        top = os.path.join(self.directory, "tmpfs")
        os.mkdir(top)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_mib}m", "tmpfs", top],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.refuse(f"cannot mount a tmpfs: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", top], capture_output=True)
        return top

    def top_of(self, case):
        """The top of a mounted volume of the case ("tmpfs" or a wipe_reach_tests case)."""
        if case == "tmpfs":
            return self.tmpfs(), None
        volume = self.volume(case)
        return volume.mount, volume


class DryRunTests(VolumesTest):
    """A dry run changes nothing, and foretells what the real run then reports."""

    OPTIONS = ("--all", "--remove", "--trim")

    def check(self, case, user=None):
        top, volume = self.top_of(case)
        os.chmod(self.directory, 0o755)  # the user reaches the volume through it
        directory = os.path.join(top, "fill")
        os.mkdir(directory)
        if user:
            os.chown(directory, user, user)
        missing = os.path.join(directory, "later")
        before = state(top, directory)
        plan, result = dry_run(directory, *self.OPTIONS, user=user)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNotNone(plan, result.stdout)
        told, shown = dry_run(missing, *self.OPTIONS, user=user)
        self.assertEqual((shown.returncode, told["directory_exists"]), (0, False), shown.stderr)
        text = subprocess.run([*as_user(user), PROGRAM, "--dry-run", *self.OPTIONS, directory],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn("dry run, nothing is written", text.stdout)
        self.assertEqual(state(top, directory), before, "the dry run changed the volume")

        # What it read of the volume is the volume's.
        status = os.statvfs(directory)
        self.assertEqual(plan["free_bytes"], status.f_bavail * status.f_frsize)
        self.assertEqual(plan["free_inodes"], status.f_ffree if status.f_files else None)
        self.assertEqual(plan["file_system"], "tmpfs" if case == "tmpfs" else case.kind)
        self.assertEqual(plan["device"], volume.device if volume else None)

        real = reach.Run([*as_user(user), PROGRAM, "--json", *self.OPTIONS, directory])
        self.assertEqual((real.returncode, real.end.get("status")), (0, "completed"), real.describe())
        self.assertEqual([phase["phase"] for phase in plan["phases"]],
                         [event["phase"] for event in real.events if event["event"] == "phase"])
        self.assertEqual(plan["trim"]["possible"], real.end["trimmed"], (plan["trim"], real.describe()))
        self.assertLessEqual(abs(plan["held_back_bytes"] - real.end["held_back_bytes"]), MIB,
                             (plan, real.describe()))
        foretold, reported = by_reason(plan["unreached"]), by_reason(real.end["unreached"])
        for reason in sorted(set(foretold) | set(reported)):
            with self.subTest(reason=reason):
                self.assertLessEqual(abs(foretold.get(reason, 0) - reported.get(reason, 0)), MIB,
                                     f"foretold {plan['unreached']}, reported {real.end['unreached']}")
        return plan, real

    def test_ext4_as_root(self):
        plan, real = self.check(reach.CASES["ext4_4k"])
        # Root releases and writes what ext4 holds back: nothing for root to reach more.
        self.assertGreater(plan["held_back_bytes"], 0, plan)
        for event in (plan, real.end):
            self.assertNotRegex(hint_of(event), ROOTS_HINT)

    def test_ext4_as_a_normal_user(self):
        plan, real = self.check(EXT4_WITH_RESERVE, user=NOBODY)
        self.assertIn("kept for the administrator", by_reason(plan["unreached"]))
        # What root would reach more, told by both: what the volume kept from this user.
        for event in (plan, real.end):
            with self.subTest(event=event["event"]):
                found = ROOTS_HINT.search(hint_of(event))
                self.assertIsNotNone(found, event)
                told = float(found.group(1)) * UNITS[found.group(2)]
                self.assertLessEqual(abs(told - event["unreached_bytes"]), MIB, event)
        self.assertIn("vellumite-cli: hint: run as root to reach", real.stderr)

    def test_xfs(self):
        plan, _ = self.check(reach.CASES["xfs"])
        self.assertIn("kept by XFS for its own trees", by_reason(plan["unreached"]))

    def test_btrfs(self):
        self.check(reach.CASES["btrfs"])

    def test_tmpfs(self):
        plan, _ = self.check("tmpfs")
        self.assertEqual((plan["unreached"], plan["trim"]["possible"]), ([], False), plan)


class HintTests(VolumesTest):
    """The fill files left by --all, and named files where --remove wanted none."""

    FILL_HINT = "the fill files hold all free space"
    NAMED_HINT = "takes no files without a name"

    def run_cli(self, *arguments):
        run = reach.Run([PROGRAM, "--json", *arguments])
        self.assertEqual(run.returncode, 0, run.describe())
        return run

    def test_the_fill_files_hint_comes_with_all_without_remove(self):
        top = self.tmpfs(16)
        cases = [
            # options, whether the hint comes
            (["--all", "-s", "4"], True),
            (["--all", "--reserve", "2M", "-s", "4"], True),
            (["--all", "--remove", "-s", "4"], False),
            (["-n", "1", "-s", "1"], False),
        ]
        for number, (options, comes) in enumerate(cases):
            with self.subTest(options=options):
                directory = os.path.join(top, f"run{number}")
                plan, _ = dry_run(directory, *options)
                self.assertEqual(hint_of(plan).count(self.FILL_HINT), 1 if comes else 0, plan)
                run = self.run_cli(*options, directory)
                told = [hint_of(run.end).count(self.FILL_HINT),
                        run.stderr.count("vellumite-cli: hint: " + self.FILL_HINT)]
                self.assertEqual(told, [1, 1] if comes else [0, 0], run.describe())
                if "--reserve" in options:
                    self.assertIn("but the reserve", hint_of(run.end))
                subprocess.run(["rm", "-rf", directory], check=True)

    def test_the_named_files_hint_comes_where_the_file_system_takes_no_unnamed_ones(self):
        for case, comes in ((reach.CASES["exfat"], True), ("tmpfs", False)):
            with self.subTest(case=getattr(case, "name", case)):
                top, _ = self.top_of(case)
                plan, _ = dry_run(top, "--remove", "-n", "2", "-s", "1")
                run = self.run_cli("--remove", "-n", "2", "-s", "1", top)
                self.assertEqual(run.events[0]["unnamed_files"], not comes)
                self.assertEqual(plan["unnamed_files"], not comes, plan)
                for event in (plan, run.end):
                    self.assertEqual(hint_of(event).count(self.NAMED_HINT), 1 if comes else 0, event)
                if comes:
                    self.assertIn(top, hint_of(run.end))
                    self.assertIn("vellumite-cli: hint: this file system", run.stderr)


if __name__ == "__main__":
    PROGRAM = reach.PROGRAM = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]])
