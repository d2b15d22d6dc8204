#!/usr/bin/env python3
"""What the whole wipe reaches and what it costs, on an image of each file system. Each
image is planted, its items deleted, and wiped by `vellumite-cli --all --remove`; then,
on a second image planted the same way, by the plain system way: dd of zeros with direct
I/O into one file until the volume is full, sync, rm, sync. The unmounted images are
searched for every planted item (tests/cli/wipe_reach_tests.py plants and searches).

Per file system: the items readable before the wipe and after each way, the whole wipe's
seconds (the run and a sync after it) and its ratio to dd's, the run's full_seconds (how
long the volume was below its working reserve, from the end event), each phase's seconds
(from the moments its events arrived: the phase events, or the phase field of the
progress events), and the metadata phase's files per GiB (metadata_files of the end
event). On XFS one more image is wiped without --remove: the free blocks of the unmounted
image are then what the run did not reach, which its unreached_bytes must match; its
items readable come from that image, its seconds from the runs with --remove.

Besides the images of --size MiB, two ext4 volumes of 16 GiB, the size users have: one
made as the 1 GiB one, one with 8,000,000 inodes (mkfs.ext4 -N 8000000); each is wiped
once by each way, whatever --rounds says, and only one 16 GiB image exists at a time.
Ends with one line per target. Needs root (mounts).

Usage: wipe_reach.py CLI WORKDIR [--size MIB] [--rounds N] [--cases NAME,...]
                     [--large NAME,...] [--no-large] [--growth MIB,...]
With more than one round, each way wipes that many freshly planted images of --size MiB:
the whole wipe's seconds, full_seconds and phases are those of its run with the median
seconds (the lower one of an even number), dd's seconds the median of its own; the items
readable are those of the first round.
"""
import argparse
import collections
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
LARGE_MIB = 16384
# The size users have: 16 GiB of ext4 as mkfs makes it (one inode per 16 KiB), and the
# same with eight million inodes, four times the inode tables of the first.
LARGE_CASES = collections.OrderedDict((case.name, case) for case in [
    reach.Case("ext4_16g", "ext4", ["mkfs.ext4", "-F", "-q", "-b", "4096"], size_mib=LARGE_MIB),
    reach.Case("ext4_16g_8m_inodes", "ext4",
               ["mkfs.ext4", "-F", "-q", "-b", "4096", "-N", "8000000"], size_mib=LARGE_MIB),
])
# The whole wipe beside dd of zeros until full: at most this many times dd's seconds.
DD_RATIO = {"ext4_4k": 1.2, "xfs": 1.2, "btrfs": 2.0, "ext4_16g": 1.2, "ext4_16g_8m_inodes": 1.2}
FULL_SECONDS = 2.0  # full_seconds on the 16 GiB volumes
METADATA_SECONDS = 1.0  # the metadata phase on the 16 GiB volumes, planted as the others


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
        self.kept = False
        self.free_bytes = None
        self.outside = None

    def plant(self):
        self.volume.mount_it()
        self.planted = reach.plant(self.volume.mount)
        self.volume.unmount()
        self.before = reach.Survivors(self.planted, reach.search(self.volume.image))
        self.volume.mount_it()

    def ours(self, removing=True):
        started = time.monotonic()
        self.run = reach.Run(reach.wipe_command(self.volume.mount, *self.case.wipe_options(),
                                                *(["--remove"] if removing else [])),
                             timeout=3600)
        os.sync()
        self.seconds = time.monotonic() - started
        self.kept = not removing
        if self.run.returncode != 0:
            self.note = f"exit {self.run.returncode} ({self.run.end.get('status', 'no end event')})"

    def ours_kept(self):
        """Without --remove: the fill files stay, and on XFS the image's free blocks are
        then what the run did not reach."""
        self.ours(removing=False)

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
        if self.case.kind == "xfs" and self.kept:
            block, _ = reach.xfs_geometry(self.volume.image)
            self.free_bytes = reach.xfs_free_blocks(self.volume.image) * block
            free = reach.inside(reach.xfs_free_extents(self.volume.image))
            self.outside = reach.Survivors(self.planted, offsets, keep=lambda o: not free(o))

    def close(self):
        """Unmounts, detaches and deletes the image (a wiped image holds the volume's
        whole size on the disk)."""
        self.volume.close()
        shutil.rmtree(os.path.dirname(self.volume.image), ignore_errors=True)


def measured(case, workdir, size_mib, way):
    measure = Measure(case, workdir, size_mib)
    try:
        measure.plant()
        way(measure)
        measure.finish()
        return measure
    finally:
        measure.close()


class Result:
    """One file system's measures: our run with the median seconds, dd's median seconds,
    and the items readable after the first round of each way."""

    def __init__(self, name, size_mib, rounds=(), reached=None, refused=""):
        self.name, self.size_mib, self.refused = name, size_mib, refused
        self.ours = self.plain = self.reached = None
        if not rounds:
            return
        # One run for the seconds, full_seconds and phases, so that they agree.
        by_seconds = sorted((pair[0] for pair in rounds), key=lambda ours: ours.seconds)
        self.ours = by_seconds[(len(by_seconds) - 1) // 2]
        self.ours_seconds = self.ours.seconds
        self.full_seconds = self.ours.run.end.get("full_seconds")
        self.dd_seconds = statistics.median(plain.seconds for _, plain in rounds)
        self.round_seconds = [(ours.seconds, plain.seconds) for ours, plain in rounds]
        self.plain = rounds[0][1]
        # What the run reached: on XFS the image wiped without --remove.
        self.reached = reached or rounds[0][0]

    def ratio(self):
        return self.ours_seconds / self.dd_seconds if self.dd_seconds else float("inf")


def measure_case(case, workdir, size_mib, rounds_wanted):
    size_mib = max(size_mib, SMALLEST_MIB.get(case.kind, 0))
    print(f"== {case.name}: {size_mib} MiB, vellumite-cli, then dd on a fresh image"
          + (f", {rounds_wanted} rounds" if rounds_wanted > 1 else ""), file=sys.stderr)
    try:
        reached = None
        if case.kind == "xfs":
            reached = measured(case, workdir, size_mib, Measure.ours_kept)
        rounds = []
        for round_number in range(rounds_wanted):
            # Alternating which goes first keeps drift on a shared machine from favouring
            # one.
            ways = [Measure.ours, Measure.baseline][::1 if round_number % 2 == 0 else -1]
            pair = {way: measured(case, workdir, size_mib, way) for way in ways}
            rounds.append((pair[Measure.ours], pair[Measure.baseline]))
    except reach.Refused as refusal:
        return Result(case.name, size_mib, refused=str(refusal))
    return Result(case.name, size_mib, rounds, reached)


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
            shutil.rmtree(os.path.dirname(volume.image), ignore_errors=True)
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


def print_table(results, arguments, large_skipped):
    print(f"The whole wipe (--all --remove, then sync) beside dd of zeros with direct I/O until "
          f"full, sync, rm, sync; images of {arguments.size} MiB (XFS at least 320), each "
          f"planted with {sum(reach.COUNTS.values())} items (exFAT: no links); seconds: median "
          f"of {arguments.rounds} round{'s' if arguments.rounds > 1 else ''}, the 16 GiB "
          f"images one round")
    if large_skipped:
        print(f"The 16 GiB cases ({', '.join(LARGE_CASES)}) are skipped ({large_skipped}).")
    print()
    print(f"{'file system':19}{'MiB':>6}{'planted':>8}{'before':>7}{'after':>6}{'ours s':>8}"
          f"{'full s':>7}{'dd after':>9}{'dd s':>8}{'/dd':>6}{'meta files/GiB':>15}  phases (s)")
    for result in results:
        if result.ours is None:
            print(f"{result.name:19}{result.size_mib:6d}  not measured: {result.refused}")
            continue
        ours, plain, reached = result.ours, result.plain, result.reached
        files = ours.run.end.get("metadata_files")
        per_gib = "-" if files is None else f"{files / (ours.size_mib * MIB / GIB):.0f}"
        full = "-" if result.full_seconds is None else f"{result.full_seconds:.2f}"
        print(f"{result.name:19}{result.size_mib:6d}{reached.planted.count():8d}"
              f"{reached.before.count():7d}{reached.after.count():6d}{result.ours_seconds:8.2f}"
              f"{full:>7}{plain.after.count():9d}{result.dd_seconds:8.2f}{result.ratio():6.2f}"
              f"{per_gib:>15}  {phase_text(ours.run)}")
    print("before/after: planted items readable on the unmounted image; full s: the run's "
          "full_seconds; dd after: the items readable after dd on its own freshly planted "
          "image; /dd: ours s over dd s; full s and phases: of our run with the median "
          "seconds; items readable: of the first round.")
    for result in results:
        if result.ours is None:
            continue
        ours, plain, reached, name = result.ours, result.plain, result.reached, result.name
        ways = (("ours", ours), ("dd", plain)) + \
            (((("ours without --remove" if reached.kept else "ours, first round"), reached),)
             if reached is not ours else ())
        for who, measure in ways:
            if measure.note:
                print(f"{name} {who}: {measure.note}")
        print(f"{name}: after: {reached.after.by_kind()}; dd: {plain.after.by_kind()}")
        if len(result.round_seconds) > 1:
            print(f"{name}: seconds by round, ours / dd: "
                  + ", ".join(f"{a:.2f} / {b:.2f}" for a, b in result.round_seconds))
        if reached.outside is not None:
            print(f"{name}: after and outside the free extents, wiped without --remove: "
                  f"{reached.outside.by_kind()}; {reached.free_bytes} bytes free on the image, "
                  f"unreached_bytes {reached.run.end.get('unreached_bytes', 'not told')}; "
                  f"the seconds are those of the runs with --remove")
        end = ours.run.end
        if "metadata_files" in end:
            print(f"{name}: metadata_files {end['metadata_files']}, metadata_limit "
                  f"{end.get('metadata_limit') or 'null'}, metadata_unreached_inodes "
                  f"{end.get('metadata_unreached_inodes', 'not told')}, journal "
                  f"{end.get('journal', {}).get('how', 'not told')}")
    print()


def print_targets(results):
    for result in results:
        name = result.name
        if result.ours is None:
            target(f"survivors on {name}", "not measured", "0", False)
            continue
        reached = result.reached
        if reached.kept:
            target(f"survivors outside the free extents on {name}", reached.outside.count(), "0",
                   reached.outside.count() == 0)
            told = reached.run.end.get("unreached_bytes")
            gap = None if told is None else abs(told - reached.free_bytes)
            target(f"unreached_bytes beside the image's free blocks on {name}",
                   "not told" if gap is None else f"{gap / MIB:.2f} MiB apart", "<= 1 MiB",
                   gap is not None and gap <= MIB)
        else:
            complete = reached.run.returncode == 0
            target(f"survivors on {name}", f"{reached.after.count()} of {reached.planted.count()}"
                   + ("" if complete else f", {reached.note}"), "0, run completed",
                   reached.after.count() == 0 and complete)
    for result in results:
        if result.ours is None:
            continue
        seconds = dict(result.ours.run.phases()).get("metadata")
        files = result.ours.run.end.get("metadata_files")
        if seconds is None:
            value = "not told (no metadata phase in the events)"
        else:
            value = f"{seconds:.1f} s" + ("" if files is None else f", {files} files")
        target(f"metadata phase on {result.name}, per GiB", value,
               f"<= {METADATA_SECONDS_PER_GIB} s on 1 GiB",
               seconds is not None and seconds / (result.size_mib * MIB / GIB)
               <= METADATA_SECONDS_PER_GIB)
    for result in results:
        if result.ours is not None and result.name in EXT4:
            target(f"whole wipe on {result.name} beside dd",
                   f"{result.ours_seconds:.2f} s, dd {result.dd_seconds:.2f} s", "no slower",
                   result.ours_seconds <= result.dd_seconds)
    for result in results:
        if result.name not in DD_RATIO:
            continue
        goal = f"<= {DD_RATIO[result.name]:g} x dd"
        if result.ours is None:
            target(f"whole wipe on {result.name} ({result.size_mib} MiB) over dd", "not measured",
                   goal, False)
            continue
        target(f"whole wipe on {result.name} ({result.size_mib} MiB) over dd",
               f"{result.ratio():.2f} x ({result.ours_seconds:.2f} s, dd "
               f"{result.dd_seconds:.2f} s)", goal, result.ratio() <= DD_RATIO[result.name])
    for result in results:
        if result.name not in LARGE_CASES:
            continue
        measured_here = result.ours is not None
        missing = "not told" if measured_here else "not measured"
        end = result.ours.run.end if measured_here else {}
        full = result.full_seconds if measured_here else None
        target(f"full_seconds on {result.name}", missing if full is None else f"{full:.2f} s",
               f"<= {FULL_SECONDS:g} s", full is not None and full <= FULL_SECONDS)
        seconds = dict(result.ours.run.phases()).get("metadata") if measured_here else None
        target(f"metadata phase on {result.name} with {sum(reach.COUNTS.values())} items "
               f"planted and deleted",
               missing if seconds is None else
               f"{seconds:.2f} s, {end.get('metadata_files', 'no')} files",
               f"<= {METADATA_SECONDS:g} s", seconds is not None and seconds <= METADATA_SECONDS)
        # metadata_limit is null when no bound ended the sweep; the inodes left are told
        # where the sweep follows ext4's records (as root).
        limit = end.get("metadata_limit")
        unreached = end.get("metadata_unreached_inodes")
        target(f"metadata sweep's bounds on {result.name}",
               "not measured" if not measured_here else
               f"metadata_limit {'null' if limit is None else limit}, metadata_unreached_inodes "
               f"{'not told' if unreached is None else unreached}",
               "no bound reached, 0 inodes unreached",
               measured_here and limit in (None, "none") and unreached == 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("workdir")
    parser.add_argument("--size", type=int, default=1024, help="MiB of each image")
    parser.add_argument("--cases", default=",".join(BENCH_CASES))
    parser.add_argument("--large", default=",".join(LARGE_CASES),
                        help="the 16 GiB cases, wiped once by each way")
    parser.add_argument("--no-large", action="store_true", help="leave the 16 GiB cases out")
    parser.add_argument("--rounds", type=int, default=1, help="freshly planted images per way")
    parser.add_argument("--growth", default="", help="MiB,MiB,...: the metadata phase on ext4 "
                        "of each size")
    arguments = parser.parse_args()
    names = [name for name in arguments.cases.split(",") if name]
    large = [] if arguments.no_large else [name for name in arguments.large.split(",") if name]
    if os.geteuid() != 0:
        print("target wipe reach: skipped (mounting images needs root)")
        return
    reach.PROGRAM = os.path.abspath(arguments.cli)
    workdir = tempfile.mkdtemp(prefix="wipe-reach-", dir=arguments.workdir)
    results = []
    try:
        for name in names:
            results.append(measure_case(reach.CASES[name], workdir, arguments.size,
                                        arguments.rounds))
        # One round: each image is 16 GiB written, then read back whole by the search.
        for name in large:
            case = LARGE_CASES[name]
            results.append(measure_case(case, workdir, case.size_mib, 1))
        if arguments.growth:
            metadata_growth(workdir, [int(size) for size in arguments.growth.split(",")])
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    skipped = "--no-large; scripts/bench --quick gives it" if arguments.no_large else ""
    print_table(results, arguments, skipped)
    print_targets(results)


if __name__ == "__main__":
    main()
