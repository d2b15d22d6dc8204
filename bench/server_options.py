#!/usr/bin/env python3
"""The server options of vellumite-cli, measured as a process, each ending with its
target line:

  trim   a sparse 1 GiB image with ext4 on a loop device, filled and emptied with
         --all --remove --trim: what the image file still holds (its allocated size),
         against the volume; goal <= 5 %. The same run's full_seconds, how long the
         volume had less than its working reserve free, beyond its metadata phase
         (which keeps the volume full on purpose); goal <= 1 s. Needs root
         (mount); skipped otherwise.
  rate   --rate 50 on a tmpfs (a mount of its own as root, /dev/shm otherwise): the
         run's MiB/s from its end event, the median of ROUNDS; goal within 5 % of 50.
         Beside it the fastest MiB/s a progress event showed; goal <= 56 (the cap, and
         a block ahead of it over the first 200 ms).
  window another program writing 4 KiB every 10 ms beside --all --remove --rate 4 on a
         16 MiB tmpfs: how far outside the full window the run's end event tells
         (full_from .. full_until) any of its writes was refused; goal <= 50 ms. Needs
         root (mount).
  kill   a --all --remove run with unnamed files, killed once two of them hold their
         space, on a 64 MiB tmpfs and ext4: how long after the kill the volume has all
         its free space back; goal <= 1 s. Needs root (mount).

Usage: server_options.py CLI WORKDIR ROUNDS RATE_MIB_PER_RUN
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1048576
VOLUME_MIB = 1024
RATE = 50


def target(name, value, goal_text, met):
    print(f"target {name}: {value} (goal {goal_text}) {'met' if met else 'missed'}")


def end_event(stdout):
    return [json.loads(line) for line in stdout.splitlines()][-1]


def allocated(path):
    os.sync()
    return os.stat(path).st_blocks * 512


def run_timing_phases(command, phase):
    """Runs command (JSON events on its standard output) and answers the completed process
    and the seconds from the beginning of `phase` to that of the next one (0 when
    none began), as the events arrived."""
    began, ended = None, None
    lines = []
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) as process:
        for line in process.stdout:
            lines.append(line)
            if '"event":"phase"' not in line.replace(" ", ""):
                continue
            now = time.monotonic()
            if began is not None and ended is None:
                ended = now
            if json.loads(line).get("phase") == phase:
                began = now
        errors = process.stderr.read()
        now = time.monotonic()
    done = subprocess.CompletedProcess(command, process.returncode, "".join(lines), errors)
    if began is None:
        return done, 0.0
    return done, (ended if ended is not None else now) - began


def measure_trim(cli, workdir):
    if os.geteuid() != 0:
        print("target trimmed image: skipped (mounting an image needs root)")
        return
    image, mount = os.path.join(workdir, "trim.img"), os.path.join(workdir, "trim")
    os.mkdir(mount)
    with open(image, "wb") as file:
        file.truncate(VOLUME_MIB * MIB)
    try:
        subprocess.run(["mkfs.ext4", "-q", image], check=True)
        mounted = subprocess.run(["mount", "-o", "loop", image, mount], capture_output=True, text=True)
        if mounted.returncode != 0:
            print(f"target trimmed image: skipped (cannot mount: {mounted.stderr.strip()})")
            return
        try:
            before = allocated(image)
            run, metadata_seconds = run_timing_phases(
                [cli, "--json", "--all", "--remove", "--trim", "-s", "256", "-p", "one",
                 os.path.join(mount, "fill")], "metadata")
            end = end_event(run.stdout)
            after = allocated(image)
        finally:
            subprocess.run(["umount", mount], check=False)
        share = after / (VOLUME_MIB * MIB)
        print(f"trim  {VOLUME_MIB} MiB ext4 image: {before / MIB:.1f} MiB allocated before, "
              f"{end['written_bytes'] / MIB:.0f} MiB written and removed, trimmed={end.get('trimmed')}"
              f"{' (' + end['trim_error'] + ')' if 'trim_error' in end else ''}, "
              f"{after / MIB:.1f} MiB allocated after")
        target("image allocated after --all --remove --trim, of the volume",
               f"{100 * share:.2f} %", "<= 5 %", run.returncode == 0 and share <= 0.05)
        # The same run: how long the volume had less than its working reserve free. The
        # metadata phase keeps it (nearly) full on purpose while it goes: the goal is for
        # the rest of that time.
        full = end.get("full_seconds")
        print(f"full  {full} s with less than the working reserve free, of which the "
              f"metadata phase {metadata_seconds:.3f} s")
        beyond = None if full is None else full - metadata_seconds
        target("full_seconds of --all --remove beyond its metadata phase",
               "unknown" if beyond is None else f"{beyond:.3f} s", "<= 1 s",
               beyond is not None and beyond <= 1.0)
    finally:
        os.remove(image)
        os.rmdir(mount)


def mounted_volume(workdir, kind, size_mib):
    """A tmpfs or a loop-mounted ext4 image of its own under workdir; answers its path,
    or None (and says why) where it cannot be mounted."""
    mount = tempfile.mkdtemp(prefix=f"{kind}-", dir=workdir)
    if kind == "tmpfs":
        command = ["mount", "-t", "tmpfs", "-o", f"size={size_mib}m", "tmpfs", mount]
    else:
        image = mount + ".img"
        with open(image, "wb") as file:
            file.truncate(size_mib * MIB)
        subprocess.run(["mkfs.ext4", "-q", "-m", "0", image], check=True)
        command = ["mount", "-o", "loop", image, mount]
    mounted = subprocess.run(command, capture_output=True, text=True)
    if mounted.returncode != 0:
        print(f"   cannot mount {kind}: {mounted.stderr.strip()}")
        unmount_volume(mount)
        return None
    return mount


def unmount_volume(mount):
    subprocess.run(["umount", "-l", mount], check=False, capture_output=True)
    if os.path.exists(mount + ".img"):
        os.remove(mount + ".img")
    os.rmdir(mount)


def free_bytes(path):
    status = os.statvfs(path)
    return status.f_bavail * status.f_frsize


APPENDER = """
import errno, os, sys, time
with open(sys.argv[1], "ab", buffering=0) as file:
    while True:
        try:
            file.write(b"\\1" * 4096)
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
            print(time.monotonic(), flush=True)
        time.sleep(0.01)
"""


def measure_full_window(cli, workdir):
    if os.geteuid() != 0:
        print("target refusals outside the full window: skipped (mounting a tmpfs needs root)")
        return
    volume = mounted_volume(workdir, "tmpfs", 16)
    if volume is None:
        print("target refusals outside the full window: skipped (no tmpfs)")
        return
    try:
        appender = subprocess.Popen([sys.executable, "-c", APPENDER,
                                     os.path.join(volume, "another program")],
                                    stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        try:
            time.sleep(0.1)
            process = subprocess.Popen(
                [cli, "--json", "--all", "--remove", "--rate", "4", "-s", "1", volume],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            first = process.stdout.readline()
            # The run's clock starts just after its start event was written.
            started = time.monotonic()
            rest, _ = process.communicate()
            time.sleep(0.1)
        finally:
            appender.terminate()
            refusals, _ = appender.communicate()
    finally:
        unmount_volume(volume)
    end = end_event((first + rest).decode())
    if "full_from" not in end:
        print(f"target refusals outside the full window: unknown (the run told no window: "
              f"{end.get('status')})")
        return
    times = [float(line) - started for line in refusals.decode().split()]
    outside = [max(end["full_from"] - at, at - end["full_until"], 0.0) for at in times]
    farthest = max(outside, default=0.0)
    print(f"window full {end['full_from']:.3f} .. {end['full_until']:.3f} s "
          f"({end['full_seconds']:.3f} s); another program refused {len(times)} times, "
          f"{sum(1 for at in outside if at > 0)} of them outside it")
    target("refusals of another writer outside the full window the run tells, farthest",
           f"{farthest * 1000:.0f} ms", "<= 50 ms", farthest <= 0.05)


def measure_space_back_after_kill(cli, workdir):
    if os.geteuid() != 0:
        print("target space back after a kill: skipped (mounting a volume needs root)")
        return
    seconds = {}
    for kind in ("tmpfs", "ext4"):
        volume = mounted_volume(workdir, kind, 64)
        if volume is None:
            continue
        try:
            before = free_bytes(volume)
            process = subprocess.Popen(
                [cli, "--json", "--all", "--remove", "--rate", "1", "-s", "1", volume],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            files = 0
            for line in process.stdout:
                files += json.loads(line)["event"] == "file"
                if files == 2:
                    break
            process.kill()
            killed = time.monotonic()
            process.wait()
            while free_bytes(volume) != before and time.monotonic() - killed < 60:
                time.sleep(0.001)
            seconds[kind] = time.monotonic() - killed if free_bytes(volume) == before else None
            process.stdout.close()
        finally:
            unmount_volume(volume)
    print("kill  --all --remove killed after its second file, the free space back after: " +
          ", ".join(f"{kind} {'never' if value is None else f'{value * 1000:.0f} ms'}"
                    for kind, value in seconds.items()))
    worst = None if not seconds or None in seconds.values() else max(seconds.values())
    target("free space back after a killed run, slowest volume",
           "unknown" if worst is None else f"{worst * 1000:.0f} ms", "<= 1 s",
           worst is not None and worst <= 1.0)


def measure_rate(cli, workdir, rounds, run_mib):
    mount = os.path.join(workdir, "rate")
    os.mkdir(mount)
    own_mount = os.geteuid() == 0 and subprocess.run(
        ["mount", "-t", "tmpfs", "-o", f"size={run_mib + 64}m", "tmpfs", mount]).returncode == 0
    directory = mount if own_mount else tempfile.mkdtemp(prefix="vellumite-rate-", dir="/dev/shm")
    try:
        rates, fastest = [], 0.0
        for _ in range(rounds):
            run = subprocess.run([cli, "--json", "--remove", "--rate", str(RATE), "-n", "1", "-s",
                                  str(run_mib), directory], capture_output=True, text=True)
            events = [json.loads(line) for line in run.stdout.splitlines()]
            end = events[-1]
            rates.append(end["written_bytes"] / MIB / end["seconds"])
            fastest = max([fastest] + [event["bytes_per_second"] / MIB for event in events
                                       if event["event"] == "progress"])
        median = statistics.median(rates)
        print(f"rate  --rate {RATE}, {run_mib} MiB on tmpfs, {rounds} rounds: "
              + ", ".join(f"{rate:.2f}" for rate in rates) + f" MiB/s; fastest progress "
              f"event {fastest:.2f} MiB/s")
        target(f"--rate {RATE}, MiB/s (median)", f"{median:.2f}", f"{RATE} +- 5 %",
               abs(median - RATE) <= 0.05 * RATE)
        target(f"--rate {RATE}, fastest progress event, MiB/s", f"{fastest:.2f}",
               f"<= {RATE + 6}", fastest <= RATE + 6)
    finally:
        if own_mount:
            subprocess.run(["umount", mount], check=False)
        else:
            subprocess.run(["rm", "-rf", directory], check=False)
        os.rmdir(mount)


def main():
    cli, workdir, rounds, run_mib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    workdir = tempfile.mkdtemp(prefix="server-options-", dir=workdir)
    try:
        measure_trim(cli, workdir)
        measure_rate(cli, workdir, rounds, run_mib)
        measure_full_window(cli, workdir)
        measure_space_back_after_kill(cli, workdir)
    finally:
        os.rmdir(workdir)


if __name__ == "__main__":
    main()
