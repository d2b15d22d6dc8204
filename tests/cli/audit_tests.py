#!/usr/bin/env python3
"""`vellumite-cli --audit` and `--report FILE`, against what the raw device holds.

On loop-mounted ext4 (1 KiB and 4 KiB blocks) and XFS images, content is planted and
deleted (wipe_reach_tests.plant). The audit alone finds it: the ranges it reports hold
the planted bytes, and every planted sector the test's own map of free blocks (its own
FS_IOC_GETFSMAP) finds is inside them. After `--all --remove --audit` nothing differs,
and a search of the raw image agrees. A block changed behind the program's back is
reported as exactly that block: after a wipe, written through the loop device into
free space; during a random wipe, a block of a fill file the run had written (held
still with SIGSTOP at the run's own file event, its place found with FS_IOC_FIEMAP on
the run's open descriptor). A device that fails reads (a device-mapper error target
under part of the image) ends the audit with exit 5 and the range named. Where the
audit cannot be made (a normal user, btrfs, a FUSE file system) it says why in one
line: alone it exits 1, a run goes on and keeps its status. The record (--report) is
written for every ending and never through a link.

Usage: audit_tests.py PROGRAM [unittest names...]
Runs as root (it mounts images); elsewhere the tests that mount skip, unless CI=true.
"""
import fcntl
import json
import mmap
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import wipe_reach_tests as reach  # noqa: E402  (the images, the planting, the search)
from wipe_reach_tests import CASES, MIB, MARKERS, NOBODY, Run  # noqa: E402
from cli_process_tests import wait_until  # noqa: E402

PROGRAM = None

# --- the volume's own map, as the test reads it --------------------------------------

FSMAP_RECORD = struct.Struct("=IIQQQQ24x")
FSMAP_HEAD = struct.Struct("=IIII48x")
FS_IOC_GETFSMAP = (3 << 30) | ((FSMAP_HEAD.size + 2 * FSMAP_RECORD.size) << 16) | (ord("X") << 8) | 59
FMR_OWN_FREE = 1
FMR_OF_LAST = 0x20
FIEMAP_HEAD = struct.Struct("=QQIIII")
FIEMAP_EXTENT = struct.Struct("=QQQ16xI12x")
FS_IOC_FIEMAP = (3 << 30) | (FIEMAP_HEAD.size << 16) | (ord("f") << 8) | 11
FIEMAP_FLAG_SYNC = 1
FIEMAP_EXTENT_LAST = 1


def free_extents(path):
    """The free extents of the volume that holds `path`: (offset, bytes), in order."""
    count = 256
    low = (0, 0, 0, 0, 0, 0)
    high = (0xFFFFFFFF, 0xFFFFFFFF, 2**64 - 1, 2**64 - 1, 2**64 - 1, 0)
    extents = []
    descriptor = os.open(path, os.O_RDONLY)
    try:
        while True:
            buffer = bytearray(FSMAP_HEAD.pack(0, 0, count, 0) + FSMAP_RECORD.pack(*low)
                               + FSMAP_RECORD.pack(*high) + bytes(FSMAP_RECORD.size * count))
            fcntl.ioctl(descriptor, FS_IOC_GETFSMAP, buffer)
            entries = FSMAP_HEAD.unpack_from(buffer, 0)[3]
            if entries == 0:
                break
            records = [FSMAP_RECORD.unpack_from(buffer, FSMAP_HEAD.size + FSMAP_RECORD.size * (2 + i))
                       for i in range(entries)]
            for record in records:
                if record[3] == FMR_OWN_FREE:
                    if extents and extents[-1][0] + extents[-1][1] == record[2]:
                        extents[-1] = (extents[-1][0], extents[-1][1] + record[5])
                    else:
                        extents.append((record[2], record[5]))
            if records[-1][1] & FMR_OF_LAST:
                break
            low = records[-1]
    finally:
        os.close(descriptor)
    return extents


def file_extents(path):
    """The extents of the file at `path` (a /proc/PID/fd/N link too): (file offset,
    device offset, bytes)."""
    count = 64
    descriptor = os.open(path, os.O_RDONLY)
    try:
        buffer = bytearray(FIEMAP_HEAD.pack(0, 2**64 - 1, FIEMAP_FLAG_SYNC, 0, count, 0)
                           + bytes(FIEMAP_EXTENT.size * count))
        fcntl.ioctl(descriptor, FS_IOC_FIEMAP, buffer)
    finally:
        os.close(descriptor)
    mapped = FIEMAP_HEAD.unpack_from(buffer, 0)[3]
    return [FIEMAP_EXTENT.unpack_from(buffer, FIEMAP_HEAD.size + FIEMAP_EXTENT.size * i)[:3]
            for i in range(mapped)]


def block_size(path):
    return os.statvfs(path).f_frsize


def device_block(device, offset, size, change=None):
    """The `size` bytes at `offset` of the block device, read straight; with `change`,
    what change(bytes) gives is written back there, straight too. Answers the bytes read."""
    buffer = mmap.mmap(-1, size)
    descriptor = os.open(device, os.O_RDWR | os.O_DIRECT)
    try:
        os.preadv(descriptor, [buffer], offset)
        before = bytes(buffer)
        if change is not None:
            buffer[:] = change(before)
            os.pwritev(descriptor, [buffer], offset)
            os.fsync(descriptor)
        return before
    finally:
        os.close(descriptor)
        buffer.close()


def image_bytes(image, offset, size):
    with open(image, "rb") as file:
        file.seek(offset)
        return file.read(size)


def markers_in(data):
    return {found.group(0) for found in MARKERS.finditer(data)}


def audit_of(test, result):
    end = result.end
    test.assertIn("audit", end, result.describe())
    return end["audit"]


def within(ranges, offset):
    return any(r["offset"] <= offset < r["offset"] + r["bytes"] for r in ranges)


class AuditVolumeTest(reach.VolumeTest):
    def audit(self, target, *options, user=None, expect=None):
        prefix = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] if user else []
        result = Run([*prefix, PROGRAM, "--json", "--audit", *options, target])
        print(f"audit {target}: {result.describe()}", file=sys.stderr)
        if expect is not None:
            self.assertEqual(result.returncode, expect, result.describe())
        return result

    def wipe(self, target, *options, on_event=None, user=None):
        os.makedirs(target, exist_ok=True)
        if user is not None:
            os.chown(target, user, user)
        result = Run(reach.wipe_command(target, "--remove", *options, user=user), on_event=on_event)
        print(f"wipe {target}: {result.describe()}", file=sys.stderr)
        return result


class PlantedContentTests(AuditVolumeTest):
    """Planted, deleted: the audit alone finds it where it is; after the wipe nothing
    differs; a block changed behind the program's back is exactly what it reports."""

    def check(self, name):
        volume = self.volume(CASES[name])
        planted = reach.plant(volume.mount)
        block = block_size(volume.mount)

        # The audit alone: the planted bytes are in the ranges it reports.
        found = self.audit(volume.mount, expect=4)
        audit = audit_of(self, found)
        self.assertEqual((found.end["status"], found.end["exit_code"]), ("audit_failed", 4))
        self.assertFalse(audit["after_run"])
        self.assertEqual(audit["device"], volume.device)
        self.assertGreater(audit["differing_bytes"], 0, audit)
        self.assertEqual(audit["read_bytes"], audit["free_bytes"])
        self.assertEqual(audit["read_bytes"], audit["pattern_bytes"] + audit["differing_bytes"]
                         + audit["became_used_bytes"], audit)
        self.assertGreater(audit["journal_bytes"], 0, "the journal was not found")
        ranges = audit["differing"]
        self.assertTrue(0 < len(ranges) <= 100, ranges)
        in_ranges = set()
        for part in ranges:
            self.assertEqual(part["offset"] % block, 0, part)
            in_ranges |= markers_in(image_bytes(volume.image, part["offset"], part["bytes"]))
        self.assertTrue(in_ranges, "no reported range holds a planted item")
        # Every planted sector in free space, by the test's own map, is reported (as far
        # as the ranges it keeps go).
        limit = ranges[-1]["offset"] + ranges[-1]["bytes"] if len(ranges) == 100 else float("inf")
        missed = []
        for offset, length in free_extents(volume.mount):
            for hit in MARKERS.finditer(image_bytes(volume.image, offset, length)):
                where = offset + hit.start()
                if where < limit and not within(ranges, where):
                    missed.append(where)
        self.assertEqual(missed, [], "planted bytes in free space that the audit did not report")
        print(f"{name}: the audit alone found {audit['differing_bytes']} bytes differing in "
              f"{len(ranges)} ranges, {len(in_ranges)} planted items in them", file=sys.stderr)

        # The wipe with its audit: nothing differs, and the raw image agrees.
        report = os.path.join(self.directory, f"{name}.json")
        wiped = self.wipe(os.path.join(volume.mount, "fill"), "--audit", "--report", report)
        self.assertEqual((wiped.returncode, wiped.end.get("status")), (0, "completed"), wiped.describe())
        after = audit_of(self, wiped)
        self.assertEqual([e["phase"] for e in wiped.events if e["event"] == "phase"][-1], "audit")
        self.assertTrue(after["after_run"])
        self.assertEqual((after["differing_bytes"], after["differing"]), (0, []), after)
        self.assertEqual(after["unreadable_bytes"], 0, after)
        self.assertGreater(after["pattern_bytes"], after["read_bytes"] // 2, after)
        self.assertEqual(after["read_bytes"], sum(after[k] for k in (
            "pattern_bytes", "zero_bytes", "records_bytes", "unwritten_bytes")), after)
        self.check_report(report, volume, wiped)
        volume.unmount()
        survivors = reach.Survivors(planted, reach.search(volume.image))
        if volume.case.kind == "xfs":
            # XFS keeps free blocks no write reaches: what survives lies in free extents
            # the audit counted as not written by the run.
            outside = reach.Survivors(planted, reach.search(volume.image),
                                      keep=lambda o, t=reach.inside(reach.xfs_free_extents(volume.image)): not t(o))
            self.assertEqual(outside.count(), 0, outside.report())
            if survivors.count():
                self.assertGreater(after["unwritten_bytes"], 0, survivors.report())
        else:
            self.assertEqual(survivors.count(), 0, survivors.report())
        volume.mount_it()

        # One free block changed behind the program's back: exactly that block, exit 4.
        largest = max(free_extents(volume.mount), key=lambda extent: extent[1])
        offset = (largest[0] + largest[1] // 2) // block * block
        original = device_block(volume.device, offset, block, change=lambda data: b"\x5a" * len(data))
        self.assertEqual(original, bytes(block), "the block chosen was not wiped")
        changed = self.audit(volume.mount, expect=4)
        audit = audit_of(self, changed)
        self.assertIn({"offset": offset, "bytes": block}, audit["differing"])
        # All else that differs now is what the wipe's audit told apart as not its
        # pattern: the run's own records and the space it left free.
        self.assertEqual(audit["differing_bytes"],
                         after["records_bytes"] + after["unwritten_bytes"] + block, (audit, after))

    def check_report(self, path, volume, run):
        self.assertFalse(os.path.islink(path))
        with open(path) as file:
            record = json.load(file)
        self.assertEqual(record["program"], "vellumite-cli")
        self.assertRegex(record["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(record["status"], "completed")
        self.assertEqual(record["exit_code"], 0)
        self.assertEqual(record["volume"]["device"], volume.device)
        self.assertEqual(record["volume"]["file_system"], volume.case.kind)
        uuid = reach.run("blkid", "-s", "UUID", "-o", "value", volume.device, check=False).stdout.strip()
        if uuid:
            self.assertEqual(record["volume"]["uuid"], uuid)
        self.assertGreater(record["volume"]["size_bytes"], 0)
        self.assertGreater(record["volume"]["free_bytes_before"], 0)
        self.assertEqual([p["phase"] for p in record["phases"]],
                         [e["phase"] for e in run.events if e["event"] == "phase"])
        self.assertEqual(record["audit"], {k: v for k, v in run.end["audit"].items()})
        self.assertIsInstance(record["unreached"]["parts"], list)
        self.assertEqual(record["plan"]["audit"], True)
        self.assertIn("the audit read", record["summary"])

    def test_ext4_4k(self):
        self.check("ext4_4k")

    def test_ext4_1k(self):
        self.check("ext4_1k")

    def test_xfs(self):
        self.check("xfs")


class RandomAuditTests(AuditVolumeTest):
    """Random fill is compared with the bytes each fill file's stream gave it, at that
    file offset; a block of a fill file changed on the device is found."""

    def test_a_random_wipe_is_compared_with_what_it_wrote(self):
        volume = self.volume(CASES["ext4_4k"])
        reach.plant(volume.mount)
        clean = self.wipe(os.path.join(volume.mount, "fill"), "--pattern", "random", "--audit")
        self.assertEqual((clean.returncode, clean.end.get("status")), (0, "completed"), clean.describe())
        audit = audit_of(self, clean)
        self.assertEqual(audit["differing_bytes"], 0, audit)
        self.assertGreater(audit["pattern_bytes"], audit["read_bytes"] // 2, audit)

        # Held still at its first file event, the run's first fill file is changed by one
        # byte on the device, where the file's extents say its block lies.
        block = block_size(volume.mount)
        changed = {}

        def change_first_file(event, process):
            if changed or event["event"] != "file":
                return
            os.kill(process.pid, signal.SIGSTOP)
            try:
                descriptors = f"/proc/{process.pid}/fd"
                for name in os.listdir(descriptors):
                    target = os.readlink(os.path.join(descriptors, name))
                    if target.startswith(os.path.join(volume.mount, "fill")) and "(deleted)" in target:
                        extents = file_extents(os.path.join(descriptors, name))
                        _, physical, length = extents[0]
                        offset = physical + (length // 2) // block * block
                        device_block(volume.device, offset, block,
                                     change=lambda data: bytes([data[0] ^ 0x01]) + data[1:])
                        changed["offset"] = offset
                        break
            finally:
                os.kill(process.pid, signal.SIGCONT)

        result = self.wipe(os.path.join(volume.mount, "fill"), "--pattern", "random", "--audit",
                           "--size", "16", "--rate", "40", on_event=change_first_file)
        self.assertIn("offset", changed, "no unnamed fill file was found open: " + result.describe())
        self.assertEqual((result.returncode, result.end.get("status")), (4, "audit_failed"), result.describe())
        audit = audit_of(self, result)
        self.assertEqual(audit["differing"], [{"offset": changed["offset"], "bytes": block}])
        self.assertEqual(audit["differing_bytes"], block)
        self.assertIn("audit failed", result.stderr)


class DeviceFailureTests(AuditVolumeTest):
    """A device that fails reads under part of the free space: exit 5, the range named.
    This kernel has no device-mapper; the device is a loop device over a file whose
    reads fail in that range (failing_image.py, a FUSE file system)."""

    def failing_device(self, volume, start, end):
        """A loop device over the image, failing reads in [start, end), mounted at the
        volume's mount point; all undone after the test."""
        folder = os.path.join(self.directory, "failing")
        os.mkdir(folder)
        daemon = subprocess.Popen([sys.executable, os.path.join(HERE, "failing_image.py"), volume.image,
                                   folder, str(start), str(end)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

        def end_daemon():
            reach.run("umount", folder, check=False)
            try:
                daemon.wait(timeout=60)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
            daemon.stdout.close()
        self.addCleanup(end_daemon)
        image = os.path.join(folder, "disk.img")
        wait_until(lambda: os.path.exists(image) or daemon.poll() is not None, "the FUSE file system")
        if not os.path.exists(image):
            self.refuse("no FUSE file system for the failing device: "
                        + daemon.stdout.read().decode(errors="replace").strip())
        loop = reach.run("losetup", "--find", "--show", image, check=False)
        if loop.returncode != 0:
            self.refuse(f"no loop device: {loop.stderr.strip()}")
        device = loop.stdout.strip()
        self.addCleanup(reach.run, "losetup", "-d", device, check=False)
        mounted = reach.run("mount", "-t", volume.case.kind, device, volume.mount, check=False)
        self.assertEqual(mounted.returncode, 0, mounted.stderr)
        self.addCleanup(reach.run, "umount", volume.mount, check=False)
        return device

    def test_a_device_that_fails_reads_ends_with_exit_5_and_names_the_range(self):
        volume = self.volume(CASES["ext4_4k"])
        largest = max(free_extents(volume.mount), key=lambda extent: extent[1])
        start = (largest[0] + largest[1] // 2) // MIB * MIB
        end = start + 128 * 1024
        volume.close()
        device = self.failing_device(volume, start, end)
        result = self.audit(volume.mount, expect=5)
        end_event = result.end
        self.assertEqual((end_event["status"], end_event["operation"]), ("io_error", "audit read"),
                         result.describe())
        self.assertEqual((end_event["errno"], end_event["path"]), ("EIO", device))
        audit = end_event["audit"]
        self.assertEqual(audit["unreadable"], [{"offset": start, "bytes": end - start}])
        self.assertEqual(audit["unreadable_bytes"], end - start)
        self.assertEqual(audit["read_bytes"], audit["free_bytes"], "the audit stopped at the failure")
        self.assertIn(f"could not be read, first from byte {start:,} to {end:,}", result.stderr)
        self.assertIn(f"error reading the device '{device}'", result.stderr)
        # What progress it told (every 200 ms, however many that made) was its own.
        progress = [e for e in result.events if e["event"] == "progress"]
        self.assertTrue(all(e["phase"] == "audit" for e in progress), progress)
        audited = [e["audited_bytes"] for e in progress]
        self.assertEqual(audited, sorted(audited))
        self.assertTrue(all(e["audited_bytes"] <= e["audit_bytes"] for e in progress), progress)

    def test_a_stop_ends_the_reading_and_is_told(self):
        # The same device, failing nowhere: read through a FUSE file, slow enough that
        # the audit is still reading when the run's own phase event has been answered.
        volume = self.volume(CASES["ext4_4k"])
        volume.close()
        self.failing_device(volume, 0, 0)
        sent = []

        def stop_at_audit(event, process):
            if event["event"] == "phase" and event["phase"] == "audit" and not sent:
                os.kill(process.pid, signal.SIGSTOP)
                process.send_signal(signal.SIGINT)
                os.kill(process.pid, signal.SIGCONT)
                sent.append(event)
        result = Run([PROGRAM, "--json", "--audit", volume.mount], on_event=stop_at_audit)
        self.assertTrue(sent, result.describe())
        self.assertEqual((result.returncode, result.end.get("status")), (130, "interrupted"), result.describe())
        audit = result.end["audit"]
        self.assertTrue(audit["stopped"], audit)
        self.assertLess(audit["read_bytes"], audit["free_bytes"], audit)
        self.assertIn("the audit was stopped after reading", result.stderr)


class RefusedTests(AuditVolumeTest):
    """Where the audit cannot be made it says why in one line: alone it exits 1, and a
    run goes on without it, keeping its status."""

    def check_refused(self, case, user=None, why=()):
        volume = self.volume(case)
        target = volume.mount
        if user is not None:
            os.chmod(self.directory, 0o755)
            target = os.path.join(volume.mount, "user")
            os.mkdir(target)
            os.chown(target, user, user)
        alone = self.audit(target, user=user, expect=1)
        lines = alone.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, alone.stderr)
        self.assertTrue(lines[0].startswith("vellumite-cli: --audit: "), lines[0])
        for word in why:
            self.assertIn(word, lines[0])
        self.assertEqual(alone.end.get("status"), "failed", alone.describe())

        run = self.wipe(os.path.join(target, "fill"), "--audit", user=user)
        self.assertEqual((run.returncode, run.end.get("status")), (0, "completed"), run.describe())
        self.assertIn(lines[0].split("--audit: ", 1)[1], run.stderr)
        self.assertIn("the run goes on without it", run.stderr)
        self.assertIn("error", run.end.get("audit", {}), run.describe())
        self.assertIn("not audited: ", run.stderr)

    def test_a_normal_user(self):
        self.check_refused(CASES["ext4_4k"], user=NOBODY, why=("cannot read /dev/", "root"))

    def test_btrfs(self):
        self.check_refused(CASES["btrfs"], why=("btrfs", "cannot list its free blocks"))

    def test_a_fuse_file_system(self):
        self.check_refused(CASES["exfat"], why=("fuse", "cannot list its free blocks"))


class ReportTests(unittest.TestCase):
    """The record is written for every ending, says how the run ended, and never goes
    through a link. No mount, no root."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="vellumite-report-")
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.directory, *parts)

    def record(self, name):
        with open(self.path(name)) as file:
            return json.load(file)

    def test_a_completed_a_stopped_and_a_failed_run_each_leave_their_record(self):
        completed = subprocess.run([PROGRAM, "--json", "-n", "2", "-s", "1", "--report", self.path("done.json"),
                                    self.path("fill")], capture_output=True, text=True, timeout=120)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        record = self.record("done.json")
        self.assertEqual((record["status"], record["exit_code"], record["end"]["files"]), ("completed", 0, 2))
        self.assertEqual([p["phase"] for p in record["phases"]], ["data"])
        self.assertIsNone(record["audit"])
        self.assertEqual(record["plan"]["files"], 2)

        # Stopped at its first progress event (held to a rate so that one comes).
        sent = []

        def stop(event, process):
            if event["event"] == "progress" and not sent:
                process.send_signal(signal.SIGINT)
                sent.append(event)
        stopped = Run([PROGRAM, "--json", "-n", "4", "-s", "64", "--rate", "20", "--report",
                       self.path("stopped.json"), self.path("fill")], on_event=stop)
        self.assertEqual(stopped.returncode, 130, stopped.describe())
        record = self.record("stopped.json")
        self.assertEqual((record["status"], record["exit_code"]), ("interrupted", 130))
        self.assertIn("stopped by SIGINT", record["how"])

        # A run that cannot start: its directory names a file.
        with open(self.path("a-file"), "w") as file:
            file.write("not a directory")
        failed = subprocess.run([PROGRAM, "--report", self.path("failed.json"), self.path("a-file")],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(failed.returncode, 1, failed.stderr)
        record = self.record("failed.json")
        self.assertEqual((record["status"], record["exit_code"]), ("failed", 1))
        self.assertTrue(record["error"])
        self.assertIsNone(record["plan"])
        # Nothing of the temporary files it was written through is left.
        self.assertEqual(sorted(n for n in os.listdir(self.directory) if n.startswith(".")), [])

    def test_a_record_is_never_written_through_a_link(self):
        target = self.path("elsewhere.json")
        with open(target, "w") as file:
            file.write("precious")
        os.symlink(target, self.path("link.json"))
        result = subprocess.run([PROGRAM, "--json", "-n", "1", "-s", "1", "--report", self.path("link.json"),
                                 self.path("fill")], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("symbolic link", result.stderr)
        self.assertFalse(os.path.exists(self.path("fill")), "the run began")
        with open(target) as file:
            self.assertEqual(file.read(), "precious")
        self.assertTrue(os.path.islink(self.path("link.json")))
        end = [json.loads(line) for line in result.stdout.splitlines()][-1]
        self.assertEqual((end["event"], end["status"]), ("end", "failed"))

    def test_an_existing_record_is_replaced_whole(self):
        with open(self.path("kept.json"), "w") as file:
            file.write("an older record")
        result = subprocess.run([PROGRAM, "-q", "-n", "1", "-s", "1", "--report", self.path("kept.json"),
                                 self.path("fill")], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.record("kept.json")["status"], "completed")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv[1])
    reach.PROGRAM = PROGRAM
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]])
