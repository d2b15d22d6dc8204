#!/usr/bin/env python3
"""What `vellumite-cli --all --remove` reaches, seen from the raw device.

On a loop-mounted image of each file system, items of four kinds are planted, synced and
deleted: large files (data blocks), small files (which file systems keep in their
metadata), symbolic links with short targets, and empty files with long names in a
directory that is removed. Then the wipe runs, the image is unmounted and searched byte
for byte for every item; names and link targets also as UTF-16LE (NTFS and exFAT store
them that way). Nothing may be left, except on XFS, where the free blocks that no write
reaches must be the ones the run reports as unreached.

Also: nothing of the run is left on the volume after a completed, a stopped and a short
run (and ext4's held-back clusters are given back), and a normal user's run reports
root's reserve as unreached. At the sizes users have: 1 GiB of XFS with its default log
and with one of 256 MiB; 1 GiB of ext4 with a journal of 256 MiB, whose copies of the
planted records root's run zeroes and a normal user's run goes round; ten volumes of
1 GiB in a row, none with a survivor.

Usage: wipe_reach_tests.py PROGRAM [unittest names...]
PROGRAM is build/linux/vellumite-cli. Runs as root (it mounts images); elsewhere the
tests skip. bench/wipe_reach.py uses the planting and the search of this file.
"""
import bisect
import collections
import mmap
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import event_schema

MIB = 1048576
PROGRAM = None
# Each planted item carries a marker: this prefix, its kind and a number of 4 digits.
PREFIX = "VLMK"
KINDS = collections.OrderedDict([("L", "large files"), ("S", "small files"),
                                 ("Y", "link targets"), ("N", "names")])
COUNTS = {"L": 16, "S": 200, "Y": 300, "N": 300}
# One pass over the image finds the markers in ASCII and in UTF-16LE; the literal V first
# lets the regular expression engine skip ahead quickly.
MARKERS = re.compile(rb"V(?:LMK([LSYN])(\d{4})|\x00L\x00M\x00K\x00([LSYN])\x00(\d)\x00(\d)\x00"
                     rb"(\d)\x00(\d)\x00)")
SECTOR = 512
NOBODY = 65534


class Refused(Exception):
    """The system refused what a volume needs (a tool, a module, a mount): the reason."""


def marker(kind, number):
    return f"{PREFIX}{kind}{number:04d}"


def run(*command, check=True, timeout=600, **options):
    result = subprocess.run(list(command), capture_output=True, text=True, timeout=timeout,
                            stdin=subprocess.DEVNULL, **options)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: exit {result.returncode}: "
                           f"{(result.stderr or result.stdout).strip()}")
    return result


def scratch_parent():
    """A directory on a disk for the images: /tmp unless that is a memory file system."""
    for candidate in (os.environ.get("TMPDIR"), "/tmp", "/var/tmp"):
        if candidate and os.path.isdir(candidate):
            kind = run("findmnt", "-n", "-o", "FSTYPE", "--target", candidate, check=False)
            if kind.stdout.strip() not in ("tmpfs", "ramfs"):
                return candidate
    return "/var/tmp"


# --- the file systems ---------------------------------------------------------------

class Case:
    """One file system as the tests and the benchmark make it."""

    def __init__(self, name, kind, mkfs, size_mib=192, mount_options=(), fuse=None,
                 pattern=None, tools=()):
        self.name, self.kind, self.mkfs = name, kind, list(mkfs)
        self.size_mib, self.mount_options, self.fuse = size_mib, list(mount_options), fuse
        self.pattern, self.tools = pattern, (mkfs[0], *(tools or ()), *([fuse] if fuse else []))

    def wipe_options(self):
        return ["--pattern", self.pattern] if self.pattern else []


# btrfs on a loop device discards freed blocks by default (discard=async), which would
# hide what a disk that keeps them still holds: the images are mounted without.
CASES = collections.OrderedDict((case.name, case) for case in [
    Case("ext4_4k", "ext4", ["mkfs.ext4", "-F", "-q", "-b", "4096"]),
    Case("ext4_1k", "ext4", ["mkfs.ext4", "-F", "-q", "-b", "1024"]),
    Case("ext4_4k_inline", "ext4", ["mkfs.ext4", "-F", "-q", "-b", "4096", "-O", "inline_data"]),
    Case("ext4_1k_inline", "ext4", ["mkfs.ext4", "-F", "-q", "-b", "1024", "-O", "inline_data"]),
    Case("btrfs", "btrfs", ["mkfs.btrfs", "-f", "-q"], mount_options=["nodiscard"]),
    Case("btrfs_zstd", "btrfs", ["mkfs.btrfs", "-f", "-q"],
         mount_options=["nodiscard", "compress-force=zstd"], pattern="zero"),
    Case("xfs", "xfs", ["mkfs.xfs", "-f", "-q"], size_mib=320, tools=["xfs_db"]),
    # At the sizes users have: 1 GiB with the log mkfs.xfs gives it, and with a log of
    # 256 MiB, which must lie in one allocation group: two of 512 MiB, not four.
    Case("xfs_1g", "xfs", ["mkfs.xfs", "-f", "-q"], size_mib=1024, tools=["xfs_db"]),
    Case("xfs_1g_log256", "xfs", ["mkfs.xfs", "-f", "-q", "-d", "agcount=2", "-l", "size=256m"],
         size_mib=1024, tools=["xfs_db"]),
    # 1 GiB of ext4 with a journal of 256 MiB: as made, with small files kept in their
    # inodes, with the files' data through the journal too, and with no root's reserve
    # (so that a normal user's run can take every free block).
    Case("ext4_journal", "ext4", ["mkfs.ext4", "-F", "-q", "-b", "4096", "-J", "size=256"],
         size_mib=1024, tools=["dumpe2fs"]),
    Case("ext4_journal_inline", "ext4",
         ["mkfs.ext4", "-F", "-q", "-b", "4096", "-J", "size=256", "-O", "inline_data"],
         size_mib=1024, tools=["dumpe2fs"]),
    Case("ext4_journal_data", "ext4", ["mkfs.ext4", "-F", "-q", "-b", "4096", "-J", "size=256"],
         size_mib=1024, mount_options=["data=journal"], tools=["dumpe2fs"]),
    Case("ext4_journal_no_reserve", "ext4",
         ["mkfs.ext4", "-F", "-q", "-b", "4096", "-J", "size=256", "-m", "0"],
         size_mib=1024, tools=["dumpe2fs"]),
    Case("ntfs", "ntfs", ["mkfs.ntfs", "-F", "-Q", "-q"], fuse="ntfs-3g"),
    Case("exfat", "exfat", ["mkfs.exfat"], fuse="mount.exfat-fuse"),
])


def process_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as file:
            return file.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def fuse_daemons(device, mount):
    """The processes that serve a FUSE mount: those started for that device and directory."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as file:
                arguments = file.read().split(b"\0")
        except OSError:
            continue
        if os.fsencode(device) in arguments and os.fsencode(mount) in arguments:
            found.append(int(entry))
    return found


class Volume:
    """An image of the case's file system in a directory of its own under `parent`, on a
    loop device of its own, mounted at `mount`. close() unmounts and detaches, whatever
    state it is in; both tests and the benchmark call it in their cleanup."""

    def __init__(self, case, parent, size_mib=None):
        self.case = case
        directory = tempfile.mkdtemp(prefix=case.name + "-", dir=parent)
        os.chmod(directory, 0o755)
        self.image = os.path.join(directory, case.name + ".img")
        self.mount = os.path.join(directory, "mnt")
        self.device = None
        self.mounted = False
        self.daemons = []
        self.size_mib = size_mib or case.size_mib
        for tool in case.tools:
            if not shutil.which(tool):
                raise Refused(f"{tool} is missing (scripts/deps installs it)")
        os.makedirs(self.mount, exist_ok=True)
        with open(self.image, "wb") as file:
            file.truncate(self.size_mib * MIB)
        made = run(*case.mkfs, self.image, check=False)
        if made.returncode != 0:
            raise Refused(f"{case.mkfs[0]} failed: {made.stderr.strip()}")

    def attach(self):
        loop = run("losetup", "--find", "--show", self.image, check=False)
        if loop.returncode != 0:
            raise Refused(f"no loop device: {loop.stderr.strip()}")
        self.device = loop.stdout.strip()

    def mount_it(self, extra_options=()):
        if self.device is None:
            self.attach()
        options = [*self.case.mount_options, *extra_options]
        if self.case.fuse:
            command = [self.case.fuse, *(["-o", ",".join(options)] if options else []),
                       self.device, self.mount]
        else:
            command = ["mount", "-t", self.case.kind,
                       *(["-o", ",".join(options)] if options else []), self.device, self.mount]
        mounted = run(*command, check=False)
        if mounted.returncode != 0:
            raise Refused(f"cannot mount {self.case.name}: "
                          f"{(mounted.stderr or mounted.stdout).strip()}")
        self.mounted = True
        if self.case.fuse:
            self.daemons = fuse_daemons(self.device, self.mount)

    def unmount(self):
        """Unmounts and waits until the file system has let go of the device (a FUSE
        daemon has ended): then the image holds all it wrote."""
        if not self.mounted:
            return
        for attempt in range(50):
            if run("umount", self.mount, check=False).returncode == 0:
                break
            time.sleep(0.2)
        else:
            run("umount", "-l", self.mount, check=False)
        self.mounted = False
        deadline = time.monotonic() + 120
        for pid in self.daemons:
            while process_state(pid) not in (None, "Z") and time.monotonic() < deadline:
                time.sleep(0.05)
        self.daemons = []

    def detach(self):
        if self.device is not None:
            run("losetup", "-d", self.device, check=False)
            self.device = None

    def close(self):
        self.unmount()
        self.detach()

    def sysfs(self, name):
        """/sys/fs/ext4/<device>/<name>, or None."""
        if self.device is None:
            return None
        try:
            with open(f"/sys/fs/ext4/{os.path.basename(self.device)}/{name}") as file:
                return file.read().strip()
        except OSError:
            return None


# --- planting and searching -----------------------------------------------------------

class Planted:
    """The markers planted, by kind."""

    def __init__(self):
        self.markers = {kind: [] for kind in KINDS}

    def add(self, kind, text):
        self.markers[kind].append(text)

    def count(self, kind=None):
        return sum(len(v) for k, v in self.markers.items() if kind in (None, k))


def large_content(text, size):
    """Sectors each starting with the marker: a piece of any sector found names its file."""
    sector = (text + "|").encode() + b"." * (SECTOR - len(text) - 1)
    return sector * (size // SECTOR)


def plant(root, seed=20):
    """Writes the four kinds of items under root/planted, syncs, deletes them all and
    syncs again. Kinds the file system refuses (links on exFAT) are left out."""
    rng = random.Random(seed)
    planted = Planted()
    top = os.path.join(root, "planted")
    os.mkdir(top)
    for number in range(COUNTS["L"]):
        text = marker("L", number)
        with open(os.path.join(top, f"large{number}"), "wb") as file:
            file.write(large_content(text, (1 + number % 4) * MIB))
        planted.add("L", text)
    for number in range(COUNTS["S"]):
        text = marker("S", number)
        size = rng.randint(40, 400)
        with open(os.path.join(top, f"small{number}"), "wb") as file:
            file.write(((text + "/") * (size // 10 + 1)).encode()[:size])
        planted.add("S", text)
    for number in range(COUNTS["Y"]):
        text = marker("Y", number)
        target = text + "-" + "t" * (rng.randint(20, 40) - len(text) - 1)
        try:
            os.symlink(target, os.path.join(top, f"link{number}"))
        except OSError:
            if number == 0:
                break  # no links on this file system
            raise
        planted.add("Y", text)
    names = os.path.join(top, "names")
    os.mkdir(names)
    for number in range(COUNTS["N"]):
        text = marker("N", number)
        name = text + "." + "n" * (200 - len(text) - 1)
        with open(os.path.join(names, name), "wb"):
            pass
        planted.add("N", text)
    os.sync()
    shutil.rmtree(top)
    os.sync()
    return planted


class WideOffset(int):
    """The offset of a marker found in UTF-16LE."""


def search(image):
    """Every marker in the image: marker -> its offsets (WideOffset where in UTF-16LE)."""
    offsets = collections.defaultdict(list)
    with open(image, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as data:
        for found in MARKERS.finditer(data):
            if found.group(1):
                text = PREFIX + found.group(1).decode() + found.group(2).decode()
            else:
                text = PREFIX + b"".join(found.group(3, 4, 5, 6, 7)).decode()
                offsets[text].append(WideOffset(found.start()))
                continue
            offsets[text].append(found.start())
    return offsets


class Survivors:
    """The planted items found in an image, by kind, with where."""

    def __init__(self, planted, offsets, keep=None):
        self.planted = planted
        self.found = {}
        for kind, markers in planted.markers.items():
            for text in markers:
                where = [o for o in offsets.get(text, []) if keep is None or keep(o)]
                if where:
                    self.found[text] = where

    def count(self, kind=None):
        return sum(1 for text in self.found if kind in (None, text[len(PREFIX)]))

    def by_kind(self):
        return ", ".join(f"{KINDS[k]} {self.count(k)} of {self.planted.count(k)}"
                         for k in KINDS if self.planted.count(k))

    def report(self, most=12):
        """Each surviving item and its first offsets, at most `most` items per kind."""
        lines = [f"{self.count()} of {self.planted.count()} planted items readable: "
                 + self.by_kind()]
        for kind in KINDS:
            items = [t for t in self.planted.markers[kind] if t in self.found]
            for text in items[:most]:
                where = self.found[text]
                shown = ", ".join(f"{o:#x}" + (" (UTF-16LE)" if isinstance(o, WideOffset) else "")
                                  for o in where[:4])
                extra = f" and {len(where) - 4} more" if len(where) > 4 else ""
                size = f" ({len(where) * SECTOR // 1024} KiB)" if kind == "L" else ""
                lines.append(f"  {text}{size} at {shown}{extra}")
            if len(items) > most:
                lines.append(f"  ... and {len(items) - most} more {KINDS[kind]}")
        return "\n".join(lines)


# --- XFS's free extents ------------------------------------------------------------

def xfs_geometry(image):
    printed = run("xfs_db", "-r", "-c", "sb 0", "-c", "p", image).stdout
    values = dict(re.findall(r"^(\w+) = (\d+)$", printed, re.M))
    return int(values["blocksize"]), int(values["agblocks"])


def xfs_free_blocks(image):
    summary = run("xfs_db", "-r", "-c", "freesp -s", image).stdout
    return int(re.search(r"total free blocks (\d+)", summary).group(1))


def xfs_free_extents(image):
    """The free extents of the unmounted image as byte ranges [start, end)."""
    block, ag_blocks = xfs_geometry(image)
    listing = run("xfs_db", "-r", "-c", "freesp -d", image).stdout
    extents = []
    for agno, agbno, length in re.findall(r"^\s*(\d+)\s+(\d+)\s+(\d+)\s*$", listing, re.M):
        start = (int(agno) * ag_blocks + int(agbno)) * block
        extents.append((start, start + int(length) * block))
    return sorted(extents)


def inside(extents):
    starts = [start for start, _ in extents]

    def test(offset):
        index = bisect.bisect_right(starts, offset) - 1
        return index >= 0 and offset < extents[index][1]
    return test


# --- the run ------------------------------------------------------------------------

class Run:
    """vellumite-cli as a process, its JSON events stamped with the moment each arrived
    (seconds after the start, in "_at")."""

    def __init__(self, command, on_event=None, preexec_fn=None, timeout=900):
        self.command = command
        self.events = []
        started = time.monotonic()
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, preexec_fn=preexec_fn)
        errors = []
        reader = threading.Thread(target=lambda: errors.append(process.stderr.read()))
        reader.start()
        # A run that hangs is ended, so that the volume can still be unmounted after.
        watchdog = threading.Timer(timeout, process.kill)
        watchdog.start()
        try:
            for line in process.stdout:
                if not line.strip():
                    continue  # a test's own lines, kept in the pipe to make the run wait
                try:
                    event = event_schema.parsed(line)
                except ValueError:
                    event = {"event": "unreadable", "line": line.decode(errors="replace")}
                event["_at"] = time.monotonic() - started
                self.events.append(event)
                if on_event:
                    on_event(event, process)
            process.wait()
        finally:
            watchdog.cancel()
            if process.poll() is None:
                process.kill()
                process.wait()
            reader.join()
            process.stdout.close()
            process.stderr.close()
        self.stderr = b"".join(errors).decode(errors="replace")
        self.returncode = process.returncode
        self.seconds = time.monotonic() - started
        self.end = self.events[-1] if self.events and self.events[-1]["event"] == "end" else {}

    def describe(self):
        end = {k: v for k, v in self.end.items() if k != "_at"}
        return f"exit {self.returncode}, end event {end}, stderr: {self.stderr.strip()}"

    def phases(self):
        """(phase, seconds) in the order they began, from the phase events or, without
        them, from the phase field of the progress events; [] when neither exists."""
        marks = [(e["phase"], e["_at"]) for e in self.events if e["event"] == "phase"]
        if not marks:
            for event in self.events:
                if event["event"] == "progress" and "phase" in event:
                    if not marks or marks[-1][0] != event["phase"]:
                        marks.append((event["phase"], event["_at"]))
        finish = self.end.get("_at", self.seconds)
        return [(phase, (marks[i + 1][1] if i + 1 < len(marks) else finish) - at)
                for i, (phase, at) in enumerate(marks)]


def completed(run):
    return (run.returncode, run.end.get("status")) == (0, "completed")


def wipe_command(volume_directory, *options, user=None):
    prefix = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] if user else []
    return [*prefix, PROGRAM, "--json", "--all", *options, volume_directory]


def unreached_of(test, end):
    """The end event's unreached_bytes, checked for its form; a clear failure without it."""
    if "unreached_bytes" not in end:
        test.fail("the end event tells no unreached_bytes (the free space the run could not "
                  f"reach): {end}")
    test.assertIsInstance(end["unreached_bytes"], int, end)
    test.assertIsInstance(end.get("unreached"), list, end)
    for part in end["unreached"]:
        test.assertIsInstance(part.get("bytes"), int, end)
        test.assertTrue(isinstance(part.get("reason"), str) and part["reason"], end)
    test.assertEqual(sum(part["bytes"] for part in end["unreached"]), end["unreached_bytes"], end)
    return end["unreached_bytes"]


def free_space(path):
    """The volume's free blocks in bytes (root's reserve included)."""
    os.sync()
    status = os.statvfs(path)
    return status.f_bfree * status.f_frsize


def tree(root):
    """Every path under root, directories with a slash, and each file's size."""
    entries = []
    for directory, directories, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        entries += [os.path.normpath(os.path.join(relative, d)) + "/" for d in directories]
        entries += [(os.path.normpath(os.path.join(relative, f)),
                     os.lstat(os.path.join(directory, f)).st_size) for f in files]
    return sorted(entries, key=str)


class VolumeTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.refuse("mounting images needs root")
        self.directory = tempfile.mkdtemp(prefix="vellumite-reach-", dir=scratch_parent())
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)

    def volume(self, case, mounted=True, size_mib=None):
        try:
            volume = Volume(case, self.directory, size_mib)
            self.addCleanup(volume.close)
            if mounted:
                volume.mount_it()
        except Refused as refusal:
            self.refuse(str(refusal))
        return volume

    def refuse(self, why):
        # CI runs as root with every tool installed: there a refusal is a fault.
        if os.environ.get("CI") == "true":
            self.fail(why)
        self.skipTest(why)


class PlantedContentTests(VolumeTest):
    """Nothing planted and deleted before the wipe is readable after it."""

    def plant_and_check(self, volume, seed=20):
        planted = plant(volume.mount, seed)
        # The items really are on the image after their deletion, or the search below
        # would prove nothing.
        volume.unmount()
        before = Survivors(planted, search(volume.image))
        self.assertGreaterEqual(before.count(), planted.count() // 2,
                                "too few planted items readable before the wipe: "
                                + before.report())
        print(f"\n{volume.case.name} before the wipe: {before.by_kind()}", file=sys.stderr)
        volume.mount_it()
        return planted

    def wipe(self, volume, *options):
        result = Run(wipe_command(volume.mount, *volume.case.wipe_options(), *options))
        print(f"{volume.case.name}: {result.describe()}", file=sys.stderr)
        return result

    def check_nothing_survives(self, name):
        volume = self.volume(CASES[name])
        planted = self.plant_and_check(volume)
        result = self.wipe(volume, "--remove")
        volume.close()
        survivors = Survivors(planted, search(volume.image))
        print(f"{name} after the wipe: {survivors.by_kind()}", file=sys.stderr)
        self.assert_all_well(name, [
            None if completed(result) else "the run did not complete: " + result.describe(),
            survivors.report() if survivors.count() else None])

    def assert_all_well(self, name, problems):
        """One failure that tells every problem: how the run ended and what survived."""
        problems = [problem for problem in problems if problem]
        if problems:
            self.fail(f"{name}: " + "\n".join(problems))

    def test_ext4_4k(self):
        self.check_nothing_survives("ext4_4k")

    def test_ext4_1k(self):
        self.check_nothing_survives("ext4_1k")

    def test_ext4_4k_inline(self):
        self.check_nothing_survives("ext4_4k_inline")

    def test_ext4_1k_inline(self):
        self.check_nothing_survives("ext4_1k_inline")

    def test_btrfs(self):
        self.check_nothing_survives("btrfs")

    def test_btrfs_zstd(self):
        # Zeros compress to nothing: the run must still fill the volume and complete.
        self.check_nothing_survives("btrfs_zstd")

    def test_ntfs(self):
        self.check_nothing_survives("ntfs")

    def test_exfat(self):
        self.check_nothing_survives("exfat")

    def test_xfs(self):
        self.check_survivors_lie_in_the_free_extents("xfs")

    def test_xfs_1g(self):
        self.check_survivors_lie_in_the_free_extents("xfs_1g")

    def test_xfs_1g_log256(self):
        # A log of 256 MiB: the sweep's records must go round all of it.
        self.check_survivors_lie_in_the_free_extents("xfs_1g_log256")

    def check_survivors_lie_in_the_free_extents(self, name):
        """XFS keeps free blocks that no file write gets. Without --remove the fill files
        still hold all else on the unmounted image: its free blocks are then exactly
        what the run did not reach, and every survivor must lie in them."""
        volume = self.volume(CASES[name])
        planted = self.plant_and_check(volume)
        result = self.wipe(volume)
        volume.close()
        block, _ = xfs_geometry(volume.image)
        free = xfs_free_blocks(volume.image) * block
        extents = xfs_free_extents(volume.image)
        offsets = search(volume.image)
        everywhere = Survivors(planted, offsets)
        outside = Survivors(planted, offsets, keep=lambda o, test=inside(extents): not test(o))
        print(f"{name} after the wipe: {everywhere.by_kind()}; outside the free extents: "
              f"{outside.by_kind()}; {free} bytes free on the image", file=sys.stderr)
        self.assert_all_well(name, [
            None if completed(result) else "the run did not complete: " + result.describe(),
            "outside the free extents: " + outside.report() if outside.count() else None])
        unreached = unreached_of(self, result.end)
        self.assertLessEqual(abs(unreached - free), MIB,
                             f"unreached_bytes {unreached}, free on the image {free}")


class JournalTests(PlantedContentTests):
    """ext4's journal keeps copies of the blocks the planting changed: inode tables,
    directory blocks, with data=journal the files' data too. On 1 GiB with a journal of
    256 MiB, a quarter of the volume, root's run zeroes it and nothing planted is left; a
    normal user's run cannot zero it, and what it leaves there is told."""

    JOURNAL_BYTES = 256 * MIB

    def made(self, name):
        """The case's volume, mounted, once its image is seen to have the journal."""
        volume = self.volume(CASES[name], mounted=False)
        listed = run("dumpe2fs", "-h", volume.image).stdout
        journal = (int(re.search(r"^Total journal blocks:\s+(\d+)", listed, re.M).group(1))
                   * int(re.search(r"^Block size:\s+(\d+)", listed, re.M).group(1)))
        self.assertEqual(journal, self.JOURNAL_BYTES, listed)
        try:
            volume.mount_it()
        except Refused as refusal:
            self.refuse(str(refusal))
        return volume

    def check_zeroed_as_root(self, name):
        volume = self.made(name)
        planted = self.plant_and_check(volume)
        result = self.wipe(volume, "--remove")
        volume.close()
        survivors = Survivors(planted, search(volume.image))
        print(f"{name} after the wipe: {survivors.by_kind()}", file=sys.stderr)
        journal = result.end.get("journal")
        self.assert_all_well(name, [
            None if completed(result) else "the run did not complete: " + result.describe(),
            survivors.report() if survivors.count() else None,
            None if journal == {"how": "zeroed", "bytes": self.JOURNAL_BYTES} else
            f"the end event tells the journal as {journal}, not zeroed with "
            f"{self.JOURNAL_BYTES} bytes"])

    def test_as_made(self):
        self.check_zeroed_as_root("ext4_journal")

    def test_inline_data(self):
        self.check_zeroed_as_root("ext4_journal_inline")

    def test_data_journal(self):
        self.check_zeroed_as_root("ext4_journal_data")

    def test_a_normal_user(self):
        """The same volume, without root's reserve, wiped by nobody in a folder of its
        own. A normal user cannot zero the journal: the sweep's own records go round it
        (some 65,000 files touched until jbd2 has logged its length), so that nothing
        planted is left, and the end event tells the journal as gone round, with its
        size. Where items survive, they are reported with what the end event told of
        the journal: only a journal told as unreached, with its size and named among
        what the run did not reach, would account for them."""
        volume = self.made("ext4_journal_no_reserve")
        planted = self.plant_and_check(volume)
        # The user reaches the program and the volume through the temporary directory.
        os.chmod(self.directory, 0o755)
        own = os.path.join(volume.mount, "user")
        os.mkdir(own)
        os.chown(own, NOBODY, NOBODY)
        result = Run(wipe_command(own, "--remove", user=NOBODY))
        print(f"{volume.case.name} as nobody: {result.describe()}", file=sys.stderr)
        self.assertEqual(os.listdir(own), [])
        volume.close()
        survivors = Survivors(planted, search(volume.image))
        print(f"{volume.case.name} after nobody's wipe: {survivors.report()}", file=sys.stderr)
        self.assertTrue(completed(result), result.describe())
        unreached_of(self, result.end)
        journal = result.end.get("journal")
        problems = [
            None if journal == {"how": "gone round", "bytes": self.JOURNAL_BYTES} else
            f"the end event tells the journal as {journal}, not gone round with "
            f"{self.JOURNAL_BYTES} bytes"]
        if survivors.count():
            told = [part for part in result.end["unreached"] if "journal" in part["reason"]]
            accounted = (journal == {"how": "unreached", "bytes": self.JOURNAL_BYTES}
                         and [part["bytes"] for part in told] == [self.JOURNAL_BYTES])
            problems.append(("survivors, told as the journal unreached: " if accounted else
                             f"survivors, though the journal is told as {journal} and the "
                             f"unreached list is {result.end['unreached']}: ")
                            + survivors.report())
        self.assert_all_well(volume.case.name, problems)


class RoundsTests(PlantedContentTests):
    """Ten freshly made and planted volumes of 1 GiB in a row: nothing survives in any."""

    ROUNDS = 10

    def check_every_round(self, name):
        problems = []
        for number in range(1, self.ROUNDS + 1):
            volume = self.volume(CASES[name], size_mib=1024)
            planted = self.plant_and_check(volume, seed=number)
            result = self.wipe(volume, "--remove")
            volume.close()
            survivors = Survivors(planted, search(volume.image))
            os.remove(volume.image)
            print(f"{name} round {number}: {survivors.by_kind()}", file=sys.stderr)
            if not completed(result):
                problems.append(f"round {number}: the run did not complete: {result.describe()}")
            if survivors.count():
                problems.append(f"round {number}: {survivors.report()}")
        self.assert_all_well(name, problems)

    def test_ext4_4k(self):
        self.check_every_round("ext4_4k")

    def test_ext4_4k_inline(self):
        self.check_every_round("ext4_4k_inline")


class RunLeavesNothingTests(VolumeTest):
    """However a run ends, the volume holds afterwards what it held before: the run's
    files and directories are gone, and ext4's held-back clusters are back."""

    CASES = ("ext4_4k", "exfat")

    def prepared(self, name):
        volume = self.volume(CASES[name])
        # Neighbours that are not the run's.
        os.mkdir(os.path.join(volume.mount, "kept"))
        with open(os.path.join(volume.mount, "kept", "notes.txt"), "wb") as file:
            file.write(b"my notes")
        with open(os.path.join(volume.mount, "zero0.1000000000"), "wb") as file:
            file.write(b"an older fill file")
        os.sync()
        return volume, (tree(volume.mount), free_space(volume.mount)), \
            volume.sysfs("reserved_clusters")

    def assert_left_as_before(self, volume, before, reserved, result):
        self.assertEqual(tree(volume.mount), before[0], result.describe())
        # Its space too: a directory may keep a block it grew by, no more.
        self.assertGreaterEqual(free_space(volume.mount), before[1] - MIB, result.describe())
        with open(os.path.join(volume.mount, "kept", "notes.txt"), "rb") as file:
            self.assertEqual(file.read(), b"my notes")
        self.assertEqual(volume.sysfs("reserved_clusters"), reserved,
                         "ext4's reserved clusters are not what they were before the run")

    def test_a_completed_run(self):
        for name in self.CASES:
            with self.subTest(name):
                volume, before, reserved = self.prepared(name)
                result = Run(wipe_command(volume.mount, "--remove"))
                self.assertEqual((result.returncode, result.end.get("status")), (0, "completed"),
                                 result.describe())
                self.assert_left_as_before(volume, before, reserved, result)
                volume.close()

    def stopped_run(self, volume, when):
        """A run that gets SIGINT once, when `when(event)` first says so. Its writes are
        held back to last some seconds: unpaced, this volume is full in a fraction of one,
        before the first progress event."""
        sent = []

        def on_event(event, process):
            if not sent and when(event):
                process.send_signal(signal.SIGINT)
                sent.append(event)
        return Run(wipe_command(volume.mount, "--remove", "--rate", "40"),
                   on_event=on_event), sent

    def test_a_run_stopped_while_it_writes(self):
        for name in self.CASES:
            with self.subTest(name):
                volume, before, reserved = self.prepared(name)
                result, sent = self.stopped_run(volume, lambda e: e["event"] == "progress")
                self.assertTrue(sent, "no progress event came: " + result.describe())
                self.assertEqual((result.returncode, result.end.get("status")),
                                 (130, "interrupted"), result.describe())
                self.assert_left_as_before(volume, before, reserved, result)
                volume.close()

    def test_a_run_stopped_in_its_metadata_phase(self):
        for name in self.CASES:
            with self.subTest(name):
                volume, before, reserved = self.prepared(name)
                result, sent = self.stopped_run(
                    volume, lambda e: e.get("phase") == "metadata" and
                    e["event"] in ("phase", "progress"))
                if not any("phase" in e for e in result.events):
                    self.skipTest("the events tell no phase yet")
                self.assertTrue(sent, "the run never told its metadata phase: "
                                + result.describe())
                self.assertEqual((result.returncode, result.end.get("status")),
                                 (130, "interrupted"), result.describe())
                self.assert_left_as_before(volume, before, reserved, result)
                volume.close()

    def test_a_run_that_ends_short(self):
        # A file size limit: the volume refuses the first fill file long before it is
        # full, which the program tells as a short run (exit 3).
        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (8 * MIB, 8 * MIB))
        for name in self.CASES:
            with self.subTest(name):
                volume, before, reserved = self.prepared(name)
                result = Run(wipe_command(volume.mount, "--remove"), preexec_fn=limited)
                self.assertEqual((result.returncode, result.end.get("status")), (3, "short"),
                                 result.describe())
                self.assert_left_as_before(volume, before, reserved, result)
                volume.close()


class UnreachedTests(VolumeTest):
    def test_a_normal_users_run_reports_roots_reserve(self):
        case = Case("ext4_reserve", "ext4", ["mkfs.ext4", "-F", "-q", "-b", "4096", "-m", "5"])
        volume = self.volume(case, mounted=False)
        listed = run("tune2fs", "-l", volume.image).stdout
        reserve = (int(re.search(r"^Reserved block count:\s+(\d+)", listed, re.M).group(1))
                   * int(re.search(r"^Block size:\s+(\d+)", listed, re.M).group(1)))
        try:
            volume.mount_it()
        except Refused as refusal:
            self.refuse(str(refusal))
        # The user reaches the program and the volume through the temporary directory.
        os.chmod(self.directory, 0o755)
        own = os.path.join(volume.mount, "user")
        os.mkdir(own)
        os.chown(own, NOBODY, NOBODY)
        result = Run(wipe_command(own, "--remove", user=NOBODY))
        self.assertEqual((result.returncode, result.end.get("status")), (0, "completed"),
                         result.describe())
        unreached = unreached_of(self, result.end)
        self.assertGreaterEqual(unreached, reserve - MIB,
                                f"root's reserve is {reserve} bytes: {result.describe()}")
        self.assertEqual(os.listdir(own), [])


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]])
