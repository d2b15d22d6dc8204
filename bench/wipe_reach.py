#!/usr/bin/env python3
"""What the whole wipe reaches and what it costs, on an image of each file system. Each
image is planted, its items deleted, and wiped by `vellumite-cli --all --remove`; then,
on a second image planted the same way, by the plain system way: dd of zeros with direct
I/O into one file until the volume is full, sync, rm, sync. The unmounted images are
searched for every planted item (tests/cli/wipe_reach_tests.py plants and searches).

Per file system: the items readable before the wipe and after each way, the whole wipe's
seconds (the run and a sync after it), each phase's seconds (from the moments its events
arrived: the phase events, or the phase field of the progress events), and the metadata
phase's files per GiB (metadata_files of the end event). XFS is wiped without --remove:
the free blocks of the unmounted image are then what the run did not reach, which its
unreached_bytes must match. Ends with one line per target. Needs root (mounts).

Usage: wipe_reach.py CLI WORKDIR [--size MIB] [--rounds N] [--cases NAME,...]
With more than one round, each way wipes that many freshly planted images: the seconds
are their median, the items readable those of the first.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cli"))
import wipe_reach_tests as reach  # noqa: E402

MIB = reach.MIB
GIB = 1024 * MIB
SMALLEST_MIB = {"xfs": 320}
METADATA_SECONDS_PER_GIB = 10
EXT4 = ("ext4_4k", "ext4_1k", "ext4_4k_inline")
BENCH_CASES = ("ext4_4k", "ext4_1k", "ext4_4k_inline", "btrfs", "btrfs_zstd", "xfs", "ntfs",
               "exfat")


def target(name, value, goal_text, met):
    print(f"target {name}: {value} (goal {goal_text}) {'met' if met else 'missed'}")


class Measure:
    """One way of wiping one freshly planted image: what was readable before and after."""

    def __init__(self, case, workdir, size_mib):
        self.case, self.size_mib = case, max(size_mib, SMALLEST_MIB.get(case.kind, 0))
        self.volume = reach.Volume(case, workdir, self.size_mib)
        self.seconds = None
        self.note = ""
        self.run = None
        self.free_bytes = None
        self.outside = None

    def plant(self):
        self.volume.mount_it()
        self.planted = reach.plant(self.volume.mount)
        self.volume.unmount()
        self.before = reach.Survivors(self.planted, reach.search(self.volume.image))
        self.volume.mount_it()

    def ours(self):
        removing = [] if self.case.kind == "xfs" else ["--remove"]
        started = time.monotonic()
        self.run = reach.Run(reach.wipe_command(self.volume.mount, *self.case.wipe_options(),
                                                *removing), timeout=3600)
        os.sync()
        self.seconds = time.monotonic() - started
        if self.run.returncode != 0:
            self.note = f"exit {self.run.returncode} ({self.run.end.get('status', 'no end event')})"

    def baseline(self):
        fill = os.path.join(self.volume.mount, "fill")
        # A compressing volume takes zeros without filling: the copy stops at four times
        # the volume.
        cap = ["count=" + str(4 * self.size_mib)]
        started = time.monotonic()
        copied = subprocess.run(["dd", "if=/dev/zero", "of=" + fill, "bs=1M", "oflag=direct",
                                 *cap], capture_output=True, text=True)
        if "Invalid argument" in copied.stderr:  # no direct I/O (FUSE): through the cache
            self.note = "no direct I/O; "
            started = time.monotonic()
            copied = subprocess.run(["dd", "if=/dev/zero", "of=" + fill, "bs=1M", *cap],
                                    capture_output=True, text=True)
        subprocess.run(["sync"], check=True)
        os.remove(fill)
        subprocess.run(["sync"], check=True)
        self.seconds = time.monotonic() - started
        if "No space left" not in copied.stderr:
            self.note += "never full, stopped at 4x the volume" if copied.returncode == 0 else \
                copied.stderr.strip().splitlines()[-1]

    def finish(self):
        self.volume.close()
        offsets = reach.search(self.volume.image)
        self.after = reach.Survivors(self.planted, offsets)
        if self.case.kind == "xfs":
            block, _ = reach.xfs_geometry(self.volume.image)
            self.free_bytes = reach.xfs_free_blocks(self.volume.image) * block
            free = reach.inside(reach.xfs_free_extents(self.volume.image))
            self.outside = reach.Survivors(self.planted, offsets, keep=lambda o: not free(o))
        os.remove(self.volume.image)

    def close(self):
        self.volume.close()


def measured(case, workdir, size_mib, way):
    measure = Measure(case, workdir, size_mib)
    try:
        measure.plant()
        way(measure)
        measure.finish()
        return measure
    finally:
        measure.close()


def phase_text(run):
    phases = run.phases()
    if not phases:
        return "no phases told"
    return ", ".join(f"{phase} {seconds:.1f}" for phase, seconds in phases)


def metadata_growth(workdir, sizes_mib):
    """The metadata phase of ext4 (4 KiB blocks, one inode per 16 KiB) at each size: its
    files and seconds, per GiB; then what its limits do on a volume of millions of free
    inodes, at the pace measured on the largest."""
    print("The metadata phase as the volume grows (ext4, 4 KiB blocks, --all --remove):")
    print(f"{'size MiB':>9}{'files':>10}{'seconds':>9}{'files/GiB':>11}{'s/GiB':>7}")
    pace = None
    for size_mib in sizes_mib:
        volume = reach.Volume(reach.CASES["ext4_4k"], workdir, size_mib)
        try:
            volume.mount_it()
            run = reach.Run(reach.wipe_command(volume.mount, "--remove"), timeout=3600)
        finally:
            volume.close()
            os.remove(volume.image)
        files = run.end.get("metadata_files", 0)
        seconds = dict(run.phases()).get("metadata")
        if seconds is None:
            print(f"{size_mib:9d}  no metadata phase told")
            continue
        gib = size_mib * MIB / GIB
        print(f"{size_mib:9d}{files:10d}{seconds:9.1f}{files / gib:11.0f}{seconds / gib:7.1f}")
        if seconds > 0:
            pace = files / seconds
    if pace:
        # The sweep's bounds (RunPlan): 4,000,000 files, 300 s.
        print(f"At {pace:,.0f} files a second, a volume of millions of free inodes meets the "
              f"sweep's bound of 4,000,000 files after {4000000 / pace:.0f} s, or its 300 s "
              f"after {300 * pace:,.0f} files, whichever comes first; the end event then says "
              f"which (metadata_limit) and the rest of the inodes stay as they were.")
    print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("workdir")
    parser.add_argument("--size", type=int, default=1024, help="MiB of each image")
    parser.add_argument("--cases", default=",".join(BENCH_CASES))
    parser.add_argument("--rounds", type=int, default=1, help="freshly planted images per way")
    parser.add_argument("--growth", default="", help="MiB,MiB,...: the metadata phase on ext4 "
                        "of each size")
    arguments = parser.parse_args()
    names = arguments.cases.split(",")
    if os.geteuid() != 0:
        print("target wipe reach: skipped (mounting images needs root)")
        return
    reach.PROGRAM = os.path.abspath(arguments.cli)
    workdir = tempfile.mkdtemp(prefix="wipe-reach-", dir=arguments.workdir)
    results = []
    try:
        for name in names:
            case = reach.CASES[name]
            print(f"== {name}: {max(arguments.size, SMALLEST_MIB.get(case.kind, 0))} MiB, "
                  f"vellumite-cli, then dd on a fresh image", file=sys.stderr)
            try:
                rounds = []
                for round_number in range(arguments.rounds):
                    # Alternating which goes first keeps drift on a shared machine from
                    # favouring one.
                    ways = [Measure.ours, Measure.baseline][::1 if round_number % 2 == 0 else -1]
                    pair = {way: measured(case, workdir, arguments.size, way) for way in ways}
                    rounds.append((pair[Measure.ours], pair[Measure.baseline]))
            except reach.Refused as refusal:
                results.append((name, None, None, str(refusal)))
                continue
            # The first round's images; the median seconds of all rounds.
            ours, plain = rounds[0]
            ours.seconds = statistics.median(pair[0].seconds for pair in rounds)
            plain.seconds = statistics.median(pair[1].seconds for pair in rounds)
            results.append((name, ours, plain, ""))
        if arguments.growth:
            metadata_growth(workdir, [int(size) for size in arguments.growth.split(",")])
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    print(f"The whole wipe (--all --remove, then sync) beside dd of zeros with direct I/O until "
          f"full, sync, rm, sync; images of {arguments.size} MiB (XFS at least 320), each "
          f"planted with {sum(reach.COUNTS.values())} items (exFAT: no links); seconds: median "
          f"of {arguments.rounds} round{'s' if arguments.rounds > 1 else ''}")
    print()
    print(f"{'file system':16}{'planted':>8}{'before':>8}{'after':>7}{'ours s':>9}"
          f"{'dd after':>10}{'dd s':>8}{'meta files/GiB':>16}  phases (s)")
    for name, ours, plain, refused in results:
        if ours is None:
            print(f"{name:16}  not measured: {refused}")
            continue
        files = ours.run.end.get("metadata_files")
        per_gib = "-" if files is None else f"{files / (ours.size_mib * MIB / GIB):.0f}"
        print(f"{name:16}{ours.planted.count():8d}{ours.before.count():8d}{ours.after.count():7d}"
              f"{ours.seconds:9.2f}{plain.after.count():10d}{plain.seconds:8.2f}{per_gib:>16}"
              f"  {phase_text(ours.run)}")
    print("before/after: planted items readable on the unmounted image; dd after: the same "
          "after dd on its own freshly planted image.")
    for name, ours, plain, _ in results:
        if ours is None:
            continue
        for who, measure in (("ours", ours), ("dd", plain)):
            if measure.note:
                print(f"{name} {who}: {measure.note}")
        print(f"{name}: after: {ours.after.by_kind()}; dd: {plain.after.by_kind()}")
        if ours.outside is not None:
            print(f"{name}: outside the free extents after ours: {ours.outside.by_kind()}; "
                  f"{ours.free_bytes} bytes free on the image, unreached_bytes "
                  f"{ours.run.end.get('unreached_bytes', 'not told')}")
    print()

    for name, ours, plain, refused in results:
        if ours is None:
            target(f"survivors on {name}", "not measured", "0", False)
            continue
        if ours.case.kind == "xfs":
            target(f"survivors outside the free extents on {name}", ours.outside.count(), "0",
                   ours.outside.count() == 0)
            told = ours.run.end.get("unreached_bytes")
            gap = None if told is None else abs(told - ours.free_bytes)
            target(f"unreached_bytes beside the image's free blocks on {name}",
                   "not told" if gap is None else f"{gap / MIB:.2f} MiB apart", "<= 1 MiB",
                   gap is not None and gap <= MIB)
        else:
            complete = ours.run.returncode == 0
            target(f"survivors on {name}", f"{ours.after.count()} of {ours.planted.count()}"
                   + ("" if complete else f", {ours.note}"), "0, run completed",
                   ours.after.count() == 0 and complete)
    for name, ours, _, _ in results:
        if ours is None:
            continue
        seconds = dict(ours.run.phases()).get("metadata")
        files = ours.run.end.get("metadata_files")
        if seconds is None:
            value = "not told (no metadata phase in the events)"
        else:
            value = f"{seconds:.1f} s" + ("" if files is None else f", {files} files")
        target(f"metadata phase on {name}, per GiB", value,
               f"<= {METADATA_SECONDS_PER_GIB} s on 1 GiB",
               seconds is not None and seconds / (ours.size_mib * MIB / GIB)
               <= METADATA_SECONDS_PER_GIB)
    for name, ours, plain, _ in results:
        if ours is not None and name in EXT4:
            target(f"whole wipe on {name} beside dd",
                   f"{ours.seconds:.2f} s, dd {plain.seconds:.2f} s", "no slower",
                   ours.seconds <= plain.seconds)


if __name__ == "__main__":
    main()
