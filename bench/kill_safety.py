#!/usr/bin/env python3
"""What a full wipe (`vellumite-cli --all --remove`) costs other programs on the volume,
and how soon a killed one gives the volume back, each ending with its target line:

  held   on sparse ext4 images of 1 GiB and 16 GiB: held_back_seconds of the end event
         (how long ext4's reserved clusters were released), the median of ROUNDS on
         1 GiB; goal <= 0.5 s on 1 GiB. Beside it the longest moment with no free
         inode, as another process saw it polling statvfs's f_favail every 2 ms.
  back   on 1 GiB images of ext4 (4 KiB and 1 KiB blocks), XFS and btrfs: the run
         killed (SIGKILL) at each moment of tests/cli/kill_tests.py's table, and the
         seconds from the end of its process until the volume has the free inodes and
         free blocks it had before (within a block; more counts too), polled every
         millisecond without a sync; the median of ROUNDS (at most 3) per moment;
         goal <= 1 s, the slowest.

Needs root (mounts). Usage: kill_safety.py CLI WORKDIR ROUNDS [--sizes MIB,...]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cli"))
import kill_tests as kills  # noqa: E402
import wipe_reach_tests as reach  # noqa: E402

BACK_LIMIT_SECONDS = 120

# Polls statvfs's f_favail every 2 ms until its standard input closes; then prints the
# longest stretch in seconds during which it read 0, and how many reads it made.
NO_FREE_INODE = """
import os, sys, threading, time
path, longest, since, reads = sys.argv[1], 0.0, None, 0
ended = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), ended.set()), daemon=True).start()
while not ended.is_set():
    now = time.monotonic()
    none = os.statvfs(path).f_favail == 0
    reads += 1
    if none and since is None:
        since = now
    elif not none and since is not None:
        longest, since = max(longest, now - since), None
    time.sleep(0.002)
if since is not None:
    longest = max(longest, time.monotonic() - since)
print(longest, reads)
"""


def target(name, value, goal_text, met):
    print(f"target {name}: {value} (goal {goal_text}) {'met' if met else 'missed'}")


def counts(mount):
    status = os.statvfs(mount)
    return status.f_ffree, status.f_bfree, status.f_bavail


def counts_back(now, before):
    # More free than before is back too: XFS frees the files deleted before the run in
    # the background, and may finish only while the run works.
    return now[0] >= before[0] and now[1] >= before[1] - 1 and now[2] >= before[2] - 1


def mounted(name, workdir, size_mib):
    volume = reach.Volume(reach.CASES[name], workdir, size_mib)
    try:
        volume.mount_it()
    except BaseException:
        volume.close()
        raise
    os.sync()
    return volume


def held_back_round(cli, workdir, size_mib):
    """One full wipe on a fresh ext4 image: (held_back_seconds, longest moment with no
    free inode, the run's seconds), or a note why not."""
    volume = mounted("ext4_4k", workdir, size_mib)
    try:
        poller = subprocess.Popen([sys.executable, "-c", NO_FREE_INODE, volume.mount],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        run = reach.Run(reach.wipe_command(volume.mount, "--remove"), timeout=7200)
        longest, _ = poller.communicate(input="")[0].split()
        if run.returncode != 0 or "held_back_seconds" not in run.end:
            return f"exit {run.returncode}, {run.end.get('status', 'no end event')}"
        return run.end["held_back_seconds"], float(longest), run.seconds
    finally:
        volume.close()
        shutil.rmtree(os.path.dirname(volume.image), ignore_errors=True)


def measure_held_back(cli, workdir, rounds, sizes_mib):
    print("The held-back space and the free inodes during --all --remove (ext4, 4 KiB "
          "blocks, sparse images):")
    print(f"{'size MiB':>9}{'rounds':>7}{'held back s':>13}{'no free inode s':>17}"
          f"{'run s':>8}")
    first = None
    for size_mib in sizes_mib:
        # The larger images once: each writes all its size.
        results = [held_back_round(cli, workdir, size_mib)
                   for _ in range(rounds if size_mib == sizes_mib[0] else 1)]
        measured = [result for result in results if isinstance(result, tuple)]
        for note in (result for result in results if isinstance(result, str)):
            print(f"{size_mib:>9}  {note}")
        if not measured:
            continue
        held, empty, seconds = (statistics.median(values) for values in zip(*measured))
        print(f"{size_mib:>9}{len(measured):>7}{held:>13.3f}{empty:>17.3f}{seconds:>8.1f}")
        if first is None:
            first = (size_mib, held)
    if first:
        target(f"held_back_seconds on {first[0]} MiB (median)", f"{first[1]:.3f} s", "<= 0.5 s",
               first[1] <= 0.5)


class BackAfterKill:
    """Once the killed run's process has ended (reaped): the seconds until the volume's
    counts are back."""

    def __init__(self, before):
        self.before, self.seconds, self.ended = before, None, None

    def __call__(self, killer, process):
        process.wait()
        self.ended = time.monotonic()
        deadline = self.ended + BACK_LIMIT_SECONDS
        while not counts_back(counts(killer.volume.mount), self.before):
            if time.monotonic() > deadline:
                return
            time.sleep(0.001)
        self.seconds = time.monotonic() - self.ended


def back_after_kill(cli, workdir, name, point, size_mib):
    volume = mounted(name, workdir, size_mib)
    try:
        kills.plant_once_used_inodes(volume)
        timing = BackAfterKill(counts(volume.mount))
        killer = kills.Killer(volume, point, after_kill=timing)
        reach.Run(reach.wipe_command(volume.mount, "--remove"), on_event=killer, timeout=3600)
        if killer.moment is None:
            return "never reached"
        return timing.seconds if timing.seconds is not None else \
            f"not back after {BACK_LIMIT_SECONDS} s"
    finally:
        volume.close()
        shutil.rmtree(os.path.dirname(volume.image), ignore_errors=True)


def measure_back_after_kill(cli, workdir, size_mib, rounds):
    print(f"\nSeconds from a killed run's end until its volume's free inodes and blocks are "
          f"back ({size_mib} MiB images; the guardian undoes what the run named):")
    points = list(kills.KILL_POINTS)
    print(f"{'':>9}" + "".join(f"{point:>11}" for point in points))
    slowest = 0.0
    missed = []
    for name in kills.FILE_SYSTEMS:
        cells = []
        for point in points:
            if not kills.kill_point_applies(name, point):
                cells.append(f"{'-':>11}")
                continue
            results = [back_after_kill(cli, workdir, name, point, size_mib)
                       for _ in range(rounds)]
            seconds = [result for result in results if isinstance(result, float)]
            missed += [f"{name} {point}: {result}" for result in results if result not in seconds]
            if seconds:
                median = statistics.median(seconds)
                slowest = max(slowest, median)
                cells.append(f"{median:>11.3f}")
            else:
                cells.append(f"{'?':>11}")
        print(f"{name:>9}" + "".join(cells))
    for line in missed:
        print("  " + line)
    target("volume back after a SIGKILL, slowest moment (median)", f"{slowest:.3f} s", "<= 1 s",
           slowest <= 1.0 and not missed)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("cli")
    parser.add_argument("workdir")
    parser.add_argument("rounds", type=int)
    parser.add_argument("--sizes", default="1024,16384",
                        help="image sizes in MiB for the held-back figures, the first "
                             "measured ROUNDS times")
    arguments = parser.parse_args()
    if os.geteuid() != 0:
        print("kill safety skipped: mounting images needs root")
        return
    kills.processes.PROGRAM = reach.PROGRAM = os.path.abspath(arguments.cli)
    sizes = [int(size) for size in arguments.sizes.split(",")]
    measure_held_back(arguments.cli, arguments.workdir, max(arguments.rounds, 1), sizes)
    measure_back_after_kill(arguments.cli, arguments.workdir, sizes[0],
                            min(max(arguments.rounds, 1), 3))


if __name__ == "__main__":
    main()
