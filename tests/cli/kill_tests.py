#!/usr/bin/env python3
"""A full wipe (`vellumite-cli --all --remove`) that does not end as planned: killed,
stopped, beside another run, another user's run or another writer. However it ends, the
volume has afterwards the free inodes, free blocks and settings (ext4's reserved
clusters) it had before, and no entry of the run.

Each case has loop-mounted images of its own (1 GiB sparse files), as root:

- KilledRunTests: the run killed (SIGKILL) at a moment of each phase, on ext4 (4 KiB
  and 1 KiB blocks), XFS and btrfs; its guardian undoes what it did.
- KilledGuardianTests: the same kills with the guardian killed too; the next run in the
  directory tells what it finds (leftover events) and undoes it.
- NamespaceTests: two runs in two PID namespaces in one directory.
- StopAtPhaseTests: SIGINT as each phase begins ends the run with 130.
- FailingMediumTests: the held-back file's data lost by the device.
- OtherUserTests: a normal user's run beside a root run's live folder.
- WriterTests: another program appending and flushing during the run loses no write.

Every moment is reached from the run's events and the volume's state, and the run is
held still (SIGSTOP) while the test notes what is on the volume before it kills it. Waits
poll a state with a limit that only ends a hung test; how fast the volume comes back is
measured by scripts/bench --kill (bench/kill_safety.py).

Usage: kill_tests.py PROGRAM [unittest names...]
PROGRAM is build/linux/vellumite-cli. Runs as root; elsewhere the tests skip (with
CI=true they fail).
"""
import contextlib
import errno
import fcntl
import json
import os
import re
import signal
import struct
import subprocess
import sys
import time
import unittest

import cli_process_tests as processes
import wipe_reach_tests as reach

VOLUME_MIB = 1024
HUNG_SECONDS = processes.HUNG_SECONDS
# A run's named entries in its directory: its folder and its held-back file, named for
# its process and, where that name was taken, an attempt.
RUN_ENTRY = re.compile(r"vellumite-(sweep|held-back)\.\d+(-\d+)?")
GUARDIAN = "vellumite-guard"
GUARDIAN_SAYS = "vellumite-cli: the run ended without undoing what it did; the guardian "
# A run in a PID namespace of its own, killed with the namespace's command.
OWN_NAMESPACE = ("unshare", "--pid", "--fork", "--mount-proc", "--kill-child")


# --- the volume, before and after -------------------------------------------------

def run_entries(directory):
    """The names of runs' entries in `directory`, sorted."""
    return sorted(name for name in os.listdir(directory) if RUN_ENTRY.fullmatch(name))


def sweep_folders(directory):
    return [name for name in run_entries(directory) if name.startswith("vellumite-sweep.")]


def held_back_files(directory):
    return [name for name in run_entries(directory) if name.startswith("vellumite-held-back.")]


def sweep_folders_of(moment):
    return [name for name in moment.entries if name.startswith("vellumite-sweep.")]


def plant_once_used_inodes(volume, files=6000):
    """Files made and every other one deleted again: free inodes that were once in use,
    which the metadata sweep takes (as root it takes those alone), in inode chunks that
    stay (XFS frees a chunk once all its inodes are free). Not on btrfs, which keeps no
    inodes apart: its sweep goes by the room of its records."""
    if volume.case.kind == "btrfs":
        return
    kept = os.path.join(volume.mount, "kept")
    os.mkdir(kept)
    for number in range(files):
        with open(os.path.join(kept, str(number)), "wb") as file:
            file.write(b"kept")
    os.sync()
    for number in range(0, files, 2):
        os.unlink(os.path.join(kept, str(number)))
    os.sync()


def reserved_clusters_setting(volume):
    return f"/sys/fs/ext4/{os.path.basename(volume.device)}/reserved_clusters"


class VolumeState:
    """What a run must leave as it found it: the free inodes and blocks, ext4's reserved
    clusters, and every entry on the volume."""

    def __init__(self, volume):
        status = os.statvfs(volume.mount)
        self.free_inodes = status.f_ffree
        self.free_blocks, self.available_blocks = status.f_bfree, status.f_bavail
        self.reserved = volume.sysfs("reserved_clusters")
        self.tree = reach.tree(volume.mount)

    def differences(self, before):
        """What the run took and did not give back since `before` (free blocks by more
        than one block), as text. More free than before is no difference: XFS frees
        what was deleted before the run in the background, and may finish only later."""
        found = []
        if self.free_inodes < before.free_inodes:
            found.append(f"free inodes {before.free_inodes} before, {self.free_inodes} now")
        for name, what in (("free_blocks", "free blocks"),
                           ("available_blocks", "available blocks")):
            then, now = getattr(before, name), getattr(self, name)
            if then - now > 1:
                found.append(f"{what} {then} before, {now} now")
        if self.reserved != before.reserved:
            found.append(f"reserved_clusters {before.reserved} before, {self.reserved} now")
        if self.tree != before.tree:
            added = [entry for entry in self.tree if entry not in before.tree]
            gone = [entry for entry in before.tree if entry not in self.tree]
            found.append(f"{len(added)} entries more ({added[:6]}), {len(gone)} gone ({gone[:6]})")
        return found


FROZEN = "frozen"


def another_program(mount, code, *arguments):
    """Runs `code` (Python) in a process of its own; answers (exit status, standard output,
    standard error), or FROZEN when it did not end within the limit: a write into a
    frozen file system waits until it is thawed, which this then does."""
    program = subprocess.Popen([sys.executable, "-c", code, *arguments], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    try:
        output, errors = program.communicate(timeout=HUNG_SECONDS)
    except subprocess.TimeoutExpired:
        subprocess.run(["fsfreeze", "--unfreeze", mount], capture_output=True)
        program.kill()
        program.communicate()
        return FROZEN
    return program.returncode, output, errors


# Creates a file of 64 KiB (more than btrfs keeps inline in its records), removes it
# again, and prints the errno of the refusal, or 0.
NEW_FILE = """import os, sys
try:
    file = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
except OSError as error:
    print(error.errno)
    sys.exit()
try:
    os.write(file, b"x" * 65536)
    os.fsync(file)
except OSError as error:
    print(error.errno)
else:
    print(0)
finally:
    os.close(file)
    os.unlink(sys.argv[1])
"""


def refusal_of_a_new_file(mount, directory):
    """The errno with which the volume refuses a new file with data in `directory`, None
    when it takes one, or FROZEN."""
    answer = another_program(mount, NEW_FILE, os.path.join(directory, "a new file"))
    if answer == FROZEN:
        return FROZEN
    return int(answer[1]) or None


class Moment:
    """What is on the volume while the run is held still: its entries in the directory,
    ext4's reserved clusters, the free inodes and blocks, and with `probe` whether a new
    file is refused."""

    def __init__(self, volume, directory, probe=False):
        self.entries = run_entries(directory)
        self.reserved = volume.sysfs("reserved_clusters")
        status = os.statvfs(volume.mount)
        self.free_inodes, self.inodes = status.f_ffree, status.f_files
        self.free_bytes = free_bytes(volume)
        self.refusal = refusal_of_a_new_file(volume.mount, directory) if probe else None

    def __repr__(self):
        refusal = errno.errorcode.get(self.refusal, self.refusal) if self.refusal else "none"
        if self.refusal == FROZEN:
            refusal = "the file system was frozen"
        return (f"entries {self.entries}, reserved_clusters {self.reserved}, free inodes "
                f"{self.free_inodes} of {self.inodes}, {self.free_bytes} bytes free, refusal "
                f"of a new file: {refusal}")


# --- processes -------------------------------------------------------------------------

def children_of(pid):
    children = []
    with contextlib.suppress(FileNotFoundError):
        for thread in os.listdir(f"/proc/{pid}/task"):
            with contextlib.suppress(FileNotFoundError, ProcessLookupError):
                with open(f"/proc/{pid}/task/{thread}/children") as file:
                    children += [int(child) for child in file.read().split()]
    return children


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as file:
            return file.read().strip()
    except (FileNotFoundError, ProcessLookupError):
        return None


def guardian_of(pid):
    """The run's guardian: its child process named vellumite-guard, or None."""
    return next((child for child in children_of(pid) if name_of(child) == GUARDIAN), None)


def gone(pid):
    return reach.process_state(pid) in (None, "Z", "X")


def hold(pid):
    """Stops the process and waits until every thread of it is stopped."""
    os.kill(pid, signal.SIGSTOP)
    processes.wait_until(lambda: processes.threads_stopped(pid), "the run held still")


def is_phase(event, phase):
    return event["event"] == "phase" and event["phase"] == phase


def without_time(event):
    return {key: value for key, value in event.items() if key != "_at"}


def leftover_events(volume, events):
    """The leftover events about this volume. Every run on this machine puts back any
    setting a killed run released, so a test beside this one may leave one to tell."""
    setting = reserved_clusters_setting(volume)
    return [without_time(event) for event in events if event["event"] == "leftover"
            and (event.get("setting") == setting
                 or event.get("path", "").startswith(volume.mount + os.sep))]


def told_at(events, phase):
    """The moment the phase event of `phase` arrived."""
    return next(event["_at"] for event in events if is_phase(event, phase))


def phases_told(events):
    return [event["phase"] for event in events if event["event"] == "phase"]


def end_of(events):
    return events[-1] if events and events[-1]["event"] == "end" else {}


class KillVolumeTest(reach.VolumeTest):
    """A 1 GiB volume of a case of wipe_reach_tests, mounted; after the test, whatever a
    killed run may have left is put right, however the test ended: a frozen file system
    thawed, ext4's reserved clusters put back and the run's record of them removed, a
    guardian ended."""

    def kill_volume(self, name, case=None):
        volume = self.volume(case or reach.CASES[name], size_mib=VOLUME_MIB)
        self.addCleanup(self.undo_what_a_run_left, volume, volume.sysfs("reserved_clusters"))
        os.sync()
        return volume

    def undo_what_a_run_left(self, volume, reserved):
        subprocess.run(["fsfreeze", "--unfreeze", volume.mount], capture_output=True)
        if volume.device is None:
            return
        device = os.path.basename(volume.device)
        if reserved is not None and volume.sysfs("reserved_clusters") != reserved:
            with open(reserved_clusters_setting(volume), "w") as file:
                file.write(reserved)
        # A later volume on this device must not find a record of this one.
        with contextlib.suppress(FileNotFoundError):
            os.unlink(f"/run/vellumite/held-back-{device}")

    def end_guardian_after(self, pid):
        def end():
            if not gone(pid) and name_of(pid) == GUARDIAN:
                os.kill(pid, signal.SIGKILL)
        self.addCleanup(end)

    def assert_as_before(self, volume, before, what):
        """Waits until the volume is as it was before the run; fails with what differs
        once the limit has passed."""
        deadline = time.monotonic() + HUNG_SECONDS
        while differences := VolumeState(volume).differences(before):
            if time.monotonic() > deadline:
                self.fail(f"{what}: the volume is not as before the run {HUNG_SECONDS} s after "
                          f"its end: " + "; ".join(differences))
            time.sleep(0.05)

    def assert_another_program_writes(self, volume):
        """A program of its own creates a file on the volume, writes and flushes it, and
        removes it again: the volume takes writes and is not frozen."""
        answer = another_program(
            volume.mount, "import os, sys\n"
            "file = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)\n"
            "os.write(file, b'x' * 4096)\nos.fsync(file)\nos.close(file)\nos.unlink(sys.argv[1])",
            os.path.join(volume.mount, "another program"))
        if answer == FROZEN:
            self.fail(f"another program's write and flush did not end within {HUNG_SECONDS} s: "
                      "the file system was frozen")
        self.assertEqual(answer[0], 0, "another program cannot create and write a file on the "
                         f"volume: {answer[2]}")


# --- killed runs ------------------------------------------------------------------------

# Where a run is killed, and how the test knows the moment: from the run's events, and
# where no event marks it, from the volume's state after one (Killer.reached_*).
KILL_POINTS = {
    "data": "the first progress event of the data phase",
    "metadata": "early in the metadata phase: the first directory of the sweep's folder",
    "swept": "the sweep done and its entries gone: the file event of the metadata phase, "
             "after its top-up",
    "held_back": "ext4's reserved clusters released (0) after the held-back phase event",
}
FILE_SYSTEMS = ("ext4_4k", "ext4_1k", "xfs", "btrfs")


def kill_point_applies(file_system, point):
    # Only ext4 has clusters held back that root may release. btrfs's sweep, which has
    # no inode table to follow, tells its progress: the run cannot be made to wait
    # right after its top-up by its output alone.
    if point == "held_back":
        return file_system.startswith("ext4")
    return not (point == "swept" and file_system == "btrfs")


class Killer:
    """Follows a run's events (reach.Run's on_event) to its kill point, holds the run
    still there, notes the Moment and kills it (SIGKILL); with `guardian_too`, its
    guardian first. `after_kill(killer, process)` is called right after (the benchmark
    times from there)."""

    def __init__(self, volume, point, guardian_too=False, after_kill=None):
        self.volume, self.point = volume, point
        self.guardian_too, self.after_kill = guardian_too, after_kill
        self.phase = None
        self.moment = None  # once killed
        self.guardian = None
        self.gate = None

    def __call__(self, event, process):
        if self.moment is not None:
            return
        if event["event"] == "phase":
            self.phase = event["phase"]
        if getattr(self, "reached_" + self.point)(event, process):
            self.kill(process)

    def reached_data(self, event, _):
        return event["event"] == "progress" and event.get("phase") == "data"

    def reached_metadata(self, event, _):
        if not is_phase(event, "metadata"):
            return False
        # The sweep has begun: its first directory is made, or (its files without a
        # name in a directory of the volume's own) free inodes are taken.
        mount = self.volume.mount
        free_inodes = os.statvfs(mount).f_ffree
        processes.wait_until(lambda: sweep_folders(mount) and (
            any(os.path.isdir(os.path.join(mount, folder, "d0")) for folder in sweep_folders(mount))
            or os.statvfs(mount).f_ffree < free_inodes - 100), "the sweep's first files")
        return True

    def reached_swept(self, event, process):
        # The held-back phase follows the top-up's file event at once: the run is made
        # to wait at its next event once the metadata phase has begun, which is that
        # file event (the sweep of a few thousand files tells no progress) once the
        # volume is full.
        if not is_phase(event, "metadata"):
            return False
        self.gate = OutputGate(process.pid)
        processes.wait_until(lambda: waiting_at_its_next_event(process.pid)
                             and full(self.volume), "the run waiting after its top-up")
        return True

    def reached_held_back(self, event, process):
        if not is_phase(event, "held-back"):
            return False
        deadline = time.monotonic() + HUNG_SECONDS
        while self.volume.sysfs("reserved_clusters") != "0":
            if process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the held-back phase began, but its release was never seen")
            time.sleep(0.001)
        return True

    def kill(self, process):
        hold(process.pid)
        self.moment = Moment(self.volume, self.volume.mount, probe=self.point == "swept")
        self.guardian = guardian_of(process.pid)
        if self.guardian is not None and self.guardian_too:
            os.kill(self.guardian, signal.SIGKILL)
        process.kill()
        if self.gate is not None:
            self.gate.close()
        if self.after_kill:
            self.after_kill(self, process)

    def assert_landed(self, test, result):
        """The kill came at its point: the run never ended by itself, and the volume
        was in the state the point stands for."""
        moment = self.moment
        test.assertIsNotNone(moment, f"the run never reached {KILL_POINTS[self.point]}: "
                             + result.describe())
        test.assertEqual(result.returncode, -signal.SIGKILL, result.describe())
        told = phases_told(result.events)
        if self.point == "data":
            test.assertEqual(told[-1], "data", told)
        elif self.point == "metadata":
            test.assertEqual(told[-1], "metadata", told)
            test.assertTrue(sweep_folders_of(moment), moment)
        elif self.point == "swept":
            # Killed after the sweep, its entries removed, and the top-up: the volume
            # takes no more data.
            test.assertEqual(told[-1], "metadata", told)
            test.assertNotIn("file", [event["event"] for event in result.events
                                      if event["_at"] >= told_at(result.events, "metadata")])
            test.assertEqual(sweep_folders_of(moment), [], moment)
            test.assertEqual(moment.refusal, errno.ENOSPC, f"the top-up left room: {moment}")
        elif self.point == "held_back":
            test.assertEqual(moment.reserved, "0", "the release was over before the run was "
                             f"held: {moment}")



class KillTable(KillVolumeTest):
    """One volume, one run killed at its point."""

    def killed_run(self, file_system, point, guardian_too):
        volume = self.kill_volume(file_system)
        plant_once_used_inodes(volume)
        before = VolumeState(volume)
        killer = Killer(volume, point, guardian_too)
        result = reach.Run(reach.wipe_command(volume.mount, "--remove"), on_event=killer)
        if killer.guardian is not None:
            self.end_guardian_after(killer.guardian)
        print(f"\n{file_system} killed at {point}: {killer.moment}; guardian "
              f"{killer.guardian}; stderr: {result.stderr.strip()}", file=sys.stderr)
        killer.assert_landed(self, result)
        return volume, before, killer, result


class KilledRunTests(KillTable):
    """The run alone killed: its guardian puts the setting back and removes the run's
    entries as soon as the run's process is gone."""

    def check(self, file_system, point):
        volume, before, killer, result = self.killed_run(file_system, point, guardian_too=False)
        moment = killer.moment
        self.assert_as_before(volume, before, f"killed at {point}")
        self.assert_another_program_writes(volume)
        # The guardian did it, and said so: every entry the run had named when it was
        # killed is one it removed; a released setting, one it put back.
        if moment.entries or moment.reserved == "0":
            self.assertIsNotNone(killer.guardian, "the run named entries or released a "
                                 f"setting without a guardian: {moment}")
        for name in moment.entries:
            self.assertIn(f"{GUARDIAN_SAYS}removed {os.path.join(volume.mount, name)}\n",
                          result.stderr)
        if moment.reserved == "0":
            self.assertIn(f"{GUARDIAN_SAYS}put back {reserved_clusters_setting(volume)}\n",
                          result.stderr)


class KilledGuardianTests(KillTable):
    """The run and its guardian killed together: what the run named or released stays
    until the next full wipe in the directory, which tells each (leftover events) and
    undoes it."""

    def check(self, file_system, point):
        volume, before, killer, result = self.killed_run(file_system, point, guardian_too=True)
        moment = killer.moment
        self.assertNotIn(GUARDIAN_SAYS, result.stderr)
        self.assertEqual(run_entries(volume.mount), moment.entries,
                         "with the guardian killed too, the run's entries stay")
        # Any full wipe on this machine puts back a killed run's setting as it begins:
        # another test's, running beside this one, may have done it.
        self.assertIn(volume.sysfs("reserved_clusters"), (moment.reserved, before.reserved))
        # Not frozen even so (or the next run would wait for ever).
        self.assert_another_program_writes(volume)

        released = volume.sysfs("reserved_clusters") == "0"
        after = reach.Run(reach.wipe_command(volume.mount, "--remove"))
        print(f"the next run: {after.describe()}", file=sys.stderr)
        self.assertEqual((after.returncode, after.end.get("status")), (0, "completed"),
                         after.describe())
        told = leftover_events(volume, after.events)
        self.assertEqual(sorted(event.get("path") for event in told if "path" in event),
                         [os.path.join(volume.mount, name) for name in moment.entries], told)
        self.assertTrue(all(event.get("removed") is True for event in told if "path" in event),
                        told)
        settings = [event for event in told if "setting" in event]
        restored = [{"event": "leftover", "setting": reserved_clusters_setting(volume),
                     "restored": True}]
        # Released when looked at, it may since have been put back by another test's run.
        self.assertIn(settings, [restored, []] if released else [[]], told)
        # Told before the run does anything of its own, settings first of all.
        opening = [event for event in after.events if event["event"] != "progress"]
        opening = opening[:[event["event"] for event in opening].index("phase")]
        self.assertEqual([event["event"] for event in opening],
                         ["start"] + ["leftover"] * (len(opening) - 1))
        self.assertEqual(sorted(opening[1:], key=lambda event: "path" in event), opening[1:],
                         "a killed run's settings told before its entries")
        self.assert_as_before(volume, before, f"killed at {point} with its guardian, then the "
                              "next run")
        self.assert_another_program_writes(volume)


# --- two runs, two namespaces ----------------------------------------------------------

class NamespaceTests(KillVolumeTest):
    """Two runs in one directory, each in a PID namespace of its own, where both are
    process 1: they tell each other apart by their locks alone."""

    def start_in_namespace(self, volume):
        """A run in a namespace of its own, and the run's process identifier here."""
        run = processes.RunningCli(self, "--all", "--remove", volume.mount, prefix=OWN_NAMESPACE)
        processes.wait_until(lambda: children_of(run.process.pid), "the namespace's process")
        return run, children_of(run.process.pid)[0]

    def test_two_runs_in_two_pid_namespaces_leave_each_other_alone(self):
        volume = self.kill_volume("ext4_4k")
        before = VolumeState(volume)
        mount = volume.mount
        # The first is held still once its metadata phase has made its folder and its
        # held-back file.
        first, first_pid = self.start_in_namespace(volume)
        first.until(lambda event: is_phase(event, "metadata"), "the first run's metadata phase")
        processes.wait_until(lambda: sweep_folders(mount) and held_back_files(mount),
                             "the first run's folder and held-back file")
        hold(first_pid)
        firsts = run_entries(mount)
        # The second runs up to its held-back space released, and is held still there.
        second, second_pid = self.start_in_namespace(volume)
        second.until(lambda event: is_phase(event, "held-back"), "the second run's held-back phase")
        processes.wait_until(lambda: volume.sysfs("reserved_clusters") == "0"
                             or gone(second_pid), "the second run's release")
        hold(second_pid)
        self.assertEqual(volume.sysfs("reserved_clusters"), "0", "the second run ended first")
        both = run_entries(mount)
        seconds = [name for name in both if name not in firsts]
        self.assertTrue(set(firsts) <= set(both), f"the first run's entries went: {both}")
        # The second's sweep folder went with its sweep; its held-back file stays until
        # its held-back phase ends. Both are process 1 of their namespace: the second
        # took another name.
        self.assertEqual(seconds, ["vellumite-held-back.1-1"], both)
        for name in both:
            self.assertRegex(name, r"\.1(-\d+)?$")

        # The first, let go, finds the held-back space released by a run that lives.
        os.kill(first_pid, signal.SIGCONT)
        first_ended = first.completed()
        first_end = end_of(first.events)
        os.kill(second_pid, signal.SIGCONT)
        second_ended = second.completed()
        second_end = end_of(second.events)
        for run, ended, end in ((first, first_ended, first_end),
                                (second, second_ended, second_end)):
            self.assertEqual((ended.returncode, end.get("status")), (0, "completed"),
                             f"{end}: {ended.stderr.decode()}")
            self.assertEqual(leftover_events(volume, run.events), [],
                             "a live run's entries taken for a killed run's")
        self.assertEqual((first_end.get("held_back_error"), first_end.get("held_back_bytes")),
                         ("Device or resource busy", 0), first_end)
        self.assertNotIn("held_back_error", second_end)
        self.assertGreater(second_end.get("held_back_bytes", 0), 0, second_end)
        self.assert_as_before(volume, before, "two runs in two namespaces")
        self.assert_another_program_writes(volume)


# --- a stop as each phase begins --------------------------------------------------------

PHASES = ("data", "metadata", "held-back", "journal", "remove", "trim")


class StopAtPhaseTests(KillVolumeTest):
    """SIGINT sent as a phase event arrives: the run ends as stopped (130), never as
    completed, whatever that phase has done by then, and leaves nothing."""

    def check(self, phase):
        volume = self.kill_volume("ext4_4k")
        before = VolumeState(volume)
        sent = []

        def on_event(event, process):
            if not sent and is_phase(event, phase):
                process.send_signal(signal.SIGINT)
                sent.append(event)
        result = reach.Run(reach.wipe_command(volume.mount, "--remove", "--trim"),
                           on_event=on_event)
        self.assertTrue(sent, f"no {phase} phase: {result.describe()}")
        end = result.end
        self.assertEqual((result.returncode, end.get("status"), end.get("exit_code")),
                         (130, "interrupted", 130), result.describe())
        # A phase that does not clean up is not begun after a stop: where no trim was
        # told, the stop came before it, and the trim says why it did none. (The phases
        # after the removal take milliseconds: a stop sent as the removal begins may come
        # only once the trim has begun, which it then cannot cut short.)
        if "trim" not in phases_told(result.events):
            self.assertEqual((end.get("trimmed"), end.get("trim_error")),
                             (False, "the run was stopped"), end)
        self.assert_as_before(volume, before, f"stopped as its {phase} phase began")
        self.assert_another_program_writes(volume)


def add_stop_cases():
    for phase in PHASES:
        def case(self, phase=phase):
            self.check(phase)
        case.__doc__ = f"SIGINT as the {phase} phase begins"
        setattr(StopAtPhaseTests, "test_" + phase.replace("-", "_"), case)


add_stop_cases()


# --- a device that loses the held-back file's data ---------------------------------------

# _IOW('f', 43, __u32): ext4 writes what its journal holds in place.
EXT4_IOC_CHECKPOINT = 0x4004662B


def write_journal_in_place(mount):
    directory = os.open(mount, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.ioctl(directory, EXT4_IOC_CHECKPOINT, struct.pack("I", 0))
    finally:
        os.close(directory)


def back_the_journal(image):
    """Gives the journal's blocks (ext4's inode 8) room in the image's backing store,
    where mkfs left holes, without changing what they hold."""
    listed = reach.run("debugfs", "-c", "-R", "stat <8>", image).stdout
    descriptor = os.open(image, os.O_WRONLY)
    try:
        for first, last in re.findall(r"\(\d+-\d+\):(\d+)-(\d+)", listed):
            os.posix_fallocate(descriptor, int(first) * 4096, (int(last) - int(first) + 1) * 4096)
    finally:
        os.close(descriptor)


def used_bytes(mount):
    status = os.statvfs(mount)
    return (status.f_blocks - status.f_bfree) * status.f_frsize


def free_bytes(volume):
    """The volume's free space, root's reserve counted, and not what ext4 holds back
    from every writer (its reserved clusters, which f_bfree counts as free)."""
    status = os.statvfs(volume.mount)
    held_back = int(volume.sysfs("reserved_clusters") or 0)
    return (status.f_bfree - held_back) * status.f_frsize


def full(volume):
    return free_bytes(volume) < reach.MIB


class OutputGate:
    """A run's standard output kept full, so that the run waits at its next event: the
    pipe filled with empty lines through a descriptor of the test's own. The run goes on
    as the test reads them (RunningCli passes empty lines over)."""

    def __init__(self, pid):
        self.descriptor = os.open(f"/proc/{pid}/fd/1", os.O_WRONLY | os.O_NONBLOCK)
        for piece in (b"\n" * 4096, b"\n"):
            with contextlib.suppress(BlockingIOError):
                while True:
                    os.write(self.descriptor, piece)

    def close(self):
        os.close(self.descriptor)


def waiting_at_its_next_event(pid):
    """Whether every thread of the run waits at its output: for room in the pipe, or for
    the thread that waits there (the lock the output is written under)."""
    waits = []
    for thread in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{thread}/wchan") as file:
            waits.append(file.read())
    # The kernel's names of those waits vary a little (anon_pipe_write, futex_do_wait).
    at_pipe = ["pipe_write" in wait for wait in waits]
    return any(at_pipe) and all(piped or "futex" in wait for piped, wait in zip(at_pipe, waits))


class FailingMediumTests(KillVolumeTest):
    """The device runs out of backing store as the held-back write begins, as a thin
    virtual disk does: the image lives on a tmpfs of its own, shrunk then to what the
    image holds, so that every block written before goes on working and every block
    never written before (the ones the volume holds back) fails. The run ends as a
    failure of the medium that names the held-back file, with the setting put back and
    nothing of it left once the device works again."""

    def test_a_held_back_file_whose_data_the_device_loses_is_a_failure_of_the_medium(self):
        volume, before, reserved, ended, end, stderr = self.run_until_the_device_fails(
            journal_backed=True)
        self.assertEqual((ended.returncode, end.get("status"), end.get("exit_code")),
                         (5, "io_error", 5), f"{end}: {stderr}")
        self.assertIn("vellumite-held-back.", end.get("path", ""), end)
        self.assertIn(end.get("operation"), ("write", "flush"), end)
        self.assertIn("vellumite-held-back.", stderr)
        self.assertEqual(end.get("held_back_bytes"), 0, end)
        self.assertIs(end.get("removed"), True, end)
        self.assertEqual(volume.sysfs("reserved_clusters"), reserved)
        # Once the device works again, the volume holds what it held before.
        volume.unmount()
        volume.mount_it()
        self.assertEqual(reach.tree(volume.mount), before.tree)
        self.assert_another_program_writes(volume)

    def test_a_volume_gone_read_only_keeps_the_held_back_file_and_the_run_says_so(self):
        # The journal's next blocks fail too: ext4 stops its journal and goes read-only,
        # and the held-back file cannot be removed.
        volume, before, reserved, ended, end, stderr = self.run_until_the_device_fails(
            journal_backed=False)
        self.assertEqual((ended.returncode, end.get("status")), (5, "io_error"), f"{end}: {stderr}")
        self.assertIn("vellumite-held-back.", end.get("path", ""), end)
        self.assertIs(end.get("removed"), False, end)
        kept = held_back_files(volume.mount)
        self.assertEqual(len(kept), 1, reach.tree(volume.mount))
        self.assertRegex(stderr, re.escape(os.path.join(volume.mount, kept[0])) + r"'?: Read-only "
                         r"file system", "the file left is not told")
        self.assertEqual(volume.sysfs("reserved_clusters"), reserved)
        # Once the device works again, the next run removes it.
        volume.unmount()
        volume.mount_it()
        after = reach.Run(reach.wipe_command(volume.mount, "--remove"))
        self.assertEqual((after.returncode, after.end.get("status")), (0, "completed"),
                         after.describe())
        self.assertEqual([event.get("path") for event in leftover_events(volume, after.events)],
                         [os.path.join(volume.mount, kept[0])], after.events[:3])
        self.assertEqual(reach.tree(volume.mount), before.tree)

    def run_until_the_device_fails(self, journal_backed):
        """A full wipe of a volume whose device takes no block it has not held before
        from the moment the top-up is done; answers the volume, its state before, its
        reserved clusters, and the run's process, end event and standard error."""
        backing = os.path.join(self.directory, "backing")
        os.mkdir(backing)
        mounted = reach.run("mount", "-t", "tmpfs", "-o", "size=600m", "tmpfs", backing,
                            check=False)
        if mounted.returncode != 0:
            self.refuse(f"cannot mount a tmpfs: {mounted.stderr.strip()}")
        self.addCleanup(reach.run, "umount", "-l", backing, check=False)
        # Every block of the file system's own written by mkfs (its inode tables and
        # journal too): the device has them, but for the journal's blocks that mkfs
        # leaves as holes on a tmpfs.
        case = reach.Case("ext4_written", "ext4", ["mkfs.ext4", "-F", "-q", "-b", "4096", "-E",
                                                    "lazy_itable_init=0,lazy_journal_init=0"])
        try:
            volume = reach.Volume(case, backing, 256)
            self.addCleanup(volume.close)
            if journal_backed:
                back_the_journal(volume.image)
            volume.mount_it()
        except reach.Refused as refusal:
            self.refuse(str(refusal))
        reserved = volume.sysfs("reserved_clusters")
        self.addCleanup(self.undo_what_a_run_left, volume, reserved)
        os.sync()
        before = VolumeState(volume)
        run = processes.RunningCli(self, "--all", "--remove", volume.mount)
        run.until(lambda event: is_phase(event, "metadata"), "the metadata phase")
        # Held at its next event: the file event that ends the sweep's top-up, the
        # volume full but for what it holds back, none of that written yet.
        with run.held():
            self.assertNotIn("file", [event["event"] for event in run.events], run.events[-3:])
            gate = OutputGate(run.process.pid)
        try:
            processes.wait_until(lambda: waiting_at_its_next_event(run.process.pid)
                                 and full(volume),
                                 "the run waiting at its event after the sweep")
            self.assertEqual(volume.sysfs("reserved_clusters"), reserved)
            # What the journal holds goes in place now, while the device still takes it.
            write_journal_in_place(volume.mount)
            for attempt in range(20):
                shrunk = reach.run("mount", "-o", f"remount,size={used_bytes(backing)}",
                                   backing, check=False)
                if shrunk.returncode == 0:
                    break
            self.assertEqual(shrunk.returncode, 0, shrunk.stderr)
        finally:
            gate.close()
        ended = run.completed()
        reach.run("mount", "-o", "remount,size=600m", backing)
        return volume, before, reserved, ended, end_of(run.events), ended.stderr.decode()


# --- another user's run ------------------------------------------------------------------

def shared_directory(test, volume):
    """A world-writable directory (1777) on the volume, reached by every user."""
    os.chmod(test.directory, 0o755)
    shared = os.path.join(volume.mount, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    return shared


class OtherUserTests(KillVolumeTest):
    def test_a_normal_users_run_leaves_a_live_root_runs_folder_alone(self):
        # No blocks kept for root: the normal user's run has room to work beside the
        # root run's.
        case = reach.Case("ext4_no_root_reserve", "ext4",
                          ["mkfs.ext4", "-F", "-q", "-b", "4096", "-m", "0"])
        volume = self.kill_volume(None, case)
        shared = shared_directory(self, volume)
        before = VolumeState(volume)
        roots = processes.RunningCli(self, "--all", "--remove", shared)
        roots.until(lambda event: is_phase(event, "metadata"), "the root run's metadata phase")
        processes.wait_until(lambda: any(os.path.isdir(os.path.join(shared, folder, "d0"))
                                         for folder in sweep_folders(shared)),
                             "the root run's first directory of its sweep")
        hold(roots.process.pid)
        live = run_entries(shared)
        # What a killed run of the user left, whose lock nobody holds.
        left = os.path.join(shared, "vellumite-sweep.4194300")
        os.makedirs(os.path.join(left, "d0"))
        open(os.path.join(left, "d0", "0.xxxx"), "wb").close()
        for path in (left, os.path.join(left, "d0"), os.path.join(left, "d0", "0.xxxx")):
            os.chown(path, reach.NOBODY, reach.NOBODY)

        users = reach.Run(reach.wipe_command(shared, "--remove", user=reach.NOBODY))
        self.assertEqual((users.returncode, users.end.get("status")), (0, "completed"),
                         users.describe())
        self.assertEqual(leftover_events(volume, users.events),
                         [{"event": "leftover", "path": left, "removed": True}])
        self.assertEqual(run_entries(shared), live, "the root run's live entries were touched")

        os.kill(roots.process.pid, signal.SIGCONT)
        self.assertEqual(roots.finish(), 0, roots.stderr())
        self.assertEqual(end_of(roots.events).get("status"), "completed")
        self.assertEqual(leftover_events(volume, roots.events), [])
        self.assert_as_before(volume, before, "a root run and a normal user's run")
        self.assert_another_program_writes(volume)


# --- another writer ------------------------------------------------------------------------

# Appends 4 KiB and flushes it, every 10 ms, until it is ended; one line per append: when
# (monotonic seconds), what the write answered (bytes, or -errno) and the flush (0 or errno).
WRITER = """
import json, os, sys, time
file = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
while True:
    at = time.monotonic()
    try:
        wrote = os.write(file, b"w" * 4096)
    except OSError as error:
        wrote = -error.errno
    try:
        os.fsync(file)
        flushed = 0
    except OSError as error:
        flushed = error.errno
    print(json.dumps([at, wrote, flushed]), flush=True)
    time.sleep(0.01)
"""


def appends_of(path):
    """The writer's appends so far: [moment, bytes or -errno, flush errno]."""
    appends = []
    with open(path) as file:
        for line in file:
            with contextlib.suppress(ValueError):
                appends.append(json.loads(line))
    return appends


class WriterTests(KillVolumeTest):
    """Another program appends and flushes while the run fills the volume: a write the
    volume took is never lost (its flush never fails). Refusals while it is full are
    what a full volume answers. The run is held still where the writer must be seen
    at work: the root run while ext4's reserved clusters are released, the normal
    user's once its sweep has filled the volume."""

    def check(self, user):
        volume = self.kill_volume("ext4_4k")
        shared = shared_directory(self, volume)
        prefix = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] if user else []
        records = os.path.join(self.directory, "appends")
        with open(records, "wb") as output:
            writer = subprocess.Popen([*prefix, sys.executable, "-c", WRITER,
                                       os.path.join(shared, "appended")], stdout=output,
                                      stdin=subprocess.DEVNULL)
        self.addCleanup(writer.kill)
        processes.wait_until(lambda: appends_of(records), "the writer's first append")
        held = []  # the appends the writer had made when the run was held

        told = []  # the run's events so far, but its progress

        def hold_until(process, what, seen):
            hold(process.pid)
            held.append(len(appends_of(records)))
            try:
                processes.wait_until(lambda: seen(appends_of(records)[held[0]:]), what)
            except AssertionError as error:
                space = os.statvfs(shared)
                raise AssertionError(
                    f"{error}; free for the writer {space.f_bavail * space.f_frsize} bytes, "
                    f"in all {space.f_bfree * space.f_frsize}; the writer's last appends "
                    f"{appends_of(records)[-3:]}; the run's events {told}") from None
            os.kill(process.pid, signal.SIGCONT)

        phase = []
        not_full = []  # free bytes for the writer at each metadata file event not held

        def on_event(event, process):
            if event["event"] != "progress":
                told.append(without_time(event))
            if event["event"] == "phase":
                phase.append(event["phase"])
            if held:
                return
            if user is None and is_phase(event, "held-back"):
                processes.wait_until(lambda: volume.sysfs("reserved_clusters") == "0"
                                     or process.poll() is not None, "the release")
                hold_until(process, "two appends while the held-back space is released",
                           lambda appends: len(appends) >= 2)
            elif user is not None and event["event"] == "file" and phase[-1:] == ["metadata"]:
                # The run may tell its file a moment before the volume is full for this
                # user (or after it gave something back): held only once it is.
                space = os.statvfs(shared)
                if space.f_bavail * space.f_frsize >= space.f_bsize:
                    not_full.append(space.f_bavail * space.f_frsize)
                    print(f"\nat {event}: {not_full[-1]} bytes free for the writer",
                          file=sys.stderr)
                    return
                hold_until(process, "an append refused by the full volume",
                           lambda appends: any(append[1] < 0 for append in appends))
        result = reach.Run(reach.wipe_command(shared, "--remove", user=user), on_event=on_event)
        writer.terminate()
        writer.wait()
        appends = appends_of(records)
        self.assertEqual((result.returncode, result.end.get("status")), (0, "completed"),
                         result.describe())
        self.assertTrue(held, "the run never came where the writer is to be seen at work "
                        f"(free for the writer at its metadata file events: {not_full}): "
                        + result.describe())
        lost = [append for append in appends if append[1] > 0 and append[2] != 0]
        refused = [append for append in appends if append[1] < 0]
        print(f"\n{len(appends)} appends, {len(refused)} refused, {len(lost)} lost",
              file=sys.stderr)
        self.assertEqual(lost, [], "appends the volume took whose flush failed: [moment, "
                         "bytes, flush errno]")
        self.assertTrue(all(-append[1] == errno.ENOSPC for append in refused), refused[:10])

    def test_beside_a_root_run_that_releases_the_held_back_space(self):
        self.check(None)

    def test_beside_a_normal_users_run(self):
        self.check(reach.NOBODY)


def add_kill_cases():
    for file_system in FILE_SYSTEMS:
        for point in KILL_POINTS:
            if not kill_point_applies(file_system, point):
                continue
            for table in (KilledRunTests, KilledGuardianTests):
                def case(self, file_system=file_system, point=point):
                    self.check(file_system, point)
                case.__doc__ = f"{file_system}, killed at {KILL_POINTS[point]}"
                setattr(table, f"test_{file_system}_{point}", case)


add_kill_cases()


if __name__ == "__main__":
    processes.PROGRAM = reach.PROGRAM = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]])
