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


def measure_rate(cli, workdir, rounds, run_mib):
    mount = os.path.join(workdir, "rate")
    os.mkdir(mount)
    own_mount = os.geteuid() == 0 and subprocess.run(
        ["mount", "-t", "tmpfs", "-o", f"size={run_mib + 64}m", "tmpfs", mount]).returncode == 0
    directory = mount if own_mount else tempfile.mkdtemp(prefix="vellumite-rate-", dir="/dev/shm")
    try:
        rates = []
        for _ in range(rounds):
            run = subprocess.run([cli, "--json", "--remove", "--rate", str(RATE), "-n", "1", "-s",
                                  str(run_mib), directory], capture_output=True, text=True)
            end = end_event(run.stdout)
            rates.append(end["written_bytes"] / MIB / end["seconds"])
        median = statistics.median(rates)
        print(f"rate  --rate {RATE}, {run_mib} MiB on tmpfs, {rounds} rounds: "
              + ", ".join(f"{rate:.2f}" for rate in rates) + " MiB/s")
        target(f"--rate {RATE}, MiB/s (median)", f"{median:.2f}", f"{RATE} +- 5 %",
               abs(median - RATE) <= 0.05 * RATE)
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
    finally:
        os.rmdir(workdir)


if __name__ == "__main__":
    main()
