#!/usr/bin/env python3
"""The audit of vellumite-cli, measured as a process, each part ending with its target
line. Needs root (it mounts an image); skipped otherwise.

  speed  an ext4 image with VOLUME_MIB MiB of free space, on a loop device that reads
         its image file straight (--direct-io=on, so that no cache answers in its
         place): `vellumite-cli --audit` alone (its end event's bytes per second)
         against fio reading the same number of bytes of the same device sequentially,
         direct, 1 MiB requests, 32 in flight. The median of ROUNDS ratios, each from
         one round, the two taking turns to go first; goal >= 0.9.
  wipe   the same volume wiped with --all --remove --audit: the seconds of its audit
         phase, from the run's phase event to its end event as they arrive (the median
         of ROUNDS), of which its reading takes what it tells (its seconds); the rest is
         what it does besides (the volume flushed, the free map read, the journal
         found); goal <= 1 s. Beside it the whole wipe without --audit, for scale.

Usage: audit_speed.py CLI WORKDIR ROUNDS VOLUME_MIB
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1048576


def target(name, value, goal_text, met):
    print(f"target {name}: {value} (goal {goal_text}) {'met' if met else 'missed'}")


def run(*command, check=True):
    return subprocess.run(list(command), capture_output=True, text=True, check=check,
                          stdin=subprocess.DEVNULL)


def end_event(stdout):
    return [json.loads(line) for line in stdout.splitlines()][-1]


class Volume:
    """An ext4 image in WORKDIR with about `free_mib` MiB free, on a loop device that
    reads straight from the image file, mounted; close() undoes it all."""

    def __init__(self, workdir, free_mib):
        self.directory = tempfile.mkdtemp(prefix="audit-bench-", dir=workdir)
        self.image = os.path.join(self.directory, "volume.img")
        self.mount = os.path.join(self.directory, "mnt")
        self.device = None
        self.mounted = False
        os.mkdir(self.mount)
        # Written whole, not sparse: a hole of the image file would be read as zeros
        # without the disk. ext4's own metadata and journal take a few percent.
        run("dd", "if=/dev/zero", f"of={self.image}", "bs=4M",
            f"count={(free_mib + free_mib // 16 + 64) // 4}", "oflag=direct", "conv=fsync")
        run("mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", self.image)
        self.device = run("losetup", "--find", "--show", "--direct-io=on", self.image).stdout.strip()
        self.direct = run("losetup", "--noheadings", "--output", "DIO", self.device).stdout.strip() == "1"
        run("mount", "-t", "ext4", self.device, self.mount)
        self.mounted = True

    def close(self):
        if self.mounted:
            run("umount", self.mount, check=False)
        if self.device:
            run("losetup", "-d", self.device, check=False)
        shutil.rmtree(self.directory, ignore_errors=True)


def audit_mibps(cli, volume):
    result = run(cli, "--json", "-q", "--audit", volume.mount, check=False)
    end = end_event(result.stdout)
    if result.returncode != 0 or "audit" not in end or end["audit"].get("error"):
        raise RuntimeError(f"the audit failed: exit {result.returncode}: {result.stderr.strip()}")
    audit = end["audit"]
    return audit["read_bytes"] + audit["journal_bytes"], audit["bytes_per_second"] / MIB


def fio_mibps(device, size):
    result = run("fio", "--name=audit", f"--filename={device}", "--readonly", "--rw=read", "--direct=1",
                 "--bs=1M", "--iodepth=32", "--ioengine=libaio", f"--size={size}", "--output-format=json")
    return json.loads(result.stdout)["jobs"][0]["read"]["bw_bytes"] / MIB


def wipe(cli, volume, *options):
    """A whole wipe: its seconds, and with --audit the seconds from its audit phase's
    event to its end event, as they arrived, and the audit's own."""
    fill = os.path.join(volume.mount, "fill")
    audit_began = None
    with subprocess.Popen([cli, "--json", "-q", "--all", "--remove", *options, fill], text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
        for line in process.stdout:
            event = json.loads(line)
            if event["event"] == "phase" and event["phase"] == "audit":
                audit_began = time.monotonic()
            end = event
        ended = time.monotonic()
        errors = process.stderr.read()
    shutil.rmtree(fill, ignore_errors=True)
    if process.returncode != 0:
        raise RuntimeError(f"the wipe failed: exit {process.returncode}: {errors.strip()}")
    phase = ended - audit_began if audit_began is not None else 0.0
    return end["seconds"], phase, end.get("audit", {}).get("seconds", 0.0)


def main():
    cli, workdir, rounds, volume_mib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    print(f"\nThe audit ({rounds} rounds, an ext4 image with {volume_mib} MiB free)")
    if os.geteuid() != 0:
        print("target audit / fio sequential direct reads: skipped (mounting an image needs root)")
        print("target seconds the audit adds to a whole wipe: skipped (mounting an image needs root)")
        return
    if not shutil.which("fio"):
        print("target audit / fio sequential direct reads: skipped (fio is missing: scripts/deps)")
        return
    volume = Volume(workdir, volume_mib)
    try:
        if not volume.direct:
            print("   the loop device could not read its image straight: the cache may answer reads")
        ratios, ours, theirs = [], [], []
        for round_number in range(rounds):
            # Alternating which goes first keeps drift on a shared machine from favouring one.
            order = ["ours", "fio"] if round_number % 2 == 0 else ["fio", "ours"]
            speeds = {}
            for who in order:
                if who == "ours":
                    read, speeds["ours"] = audit_mibps(cli, volume)
                else:
                    speeds["fio"] = fio_mibps(volume.device, read if "ours" in speeds else volume_mib * MIB)
            ours.append(speeds["ours"])
            theirs.append(speeds["fio"])
            ratios.append(speeds["ours"] / speeds["fio"])
        print(f"{'':24} {'MiB/s':>10}")
        print(f"{'vellumite-cli --audit':24} {statistics.median(ours):10.1f}")
        print(f"{'fio, direct, 1 MiB x 32':24} {statistics.median(theirs):10.1f}")
        ratio = statistics.median(ratios)
        target("audit / fio sequential direct reads", f"{ratio:.2f}", ">= 0.90", ratio >= 0.9)

        plain, audited, phases, reading = [], [], [], []
        for round_number in range(rounds):
            runs = [(), ("--audit",)] if round_number % 2 == 0 else [("--audit",), ()]
            for options in runs:
                whole, phase, read = wipe(cli, volume, *options)
                if options:
                    audited.append(whole)
                    phases.append(phase)
                    reading.append(read)
                else:
                    plain.append(whole)
        phase, read = statistics.median(phases), statistics.median(reading)
        besides = statistics.median(p - r for p, r in zip(phases, reading))
        print(f"whole wipe: {statistics.median(plain):.2f} s without the audit, {statistics.median(audited):.2f} s "
              f"with it; its phase {phase:.2f} s, of which its reading {read:.2f} s "
              f"({volume_mib / read if read else 0:.1f} MiB/s)")
        target("seconds of the audit phase on a whole wipe beyond its reading", f"{besides:.2f}", "<= 1.00",
               besides <= 1.0)
    finally:
        volume.close()


if __name__ == "__main__":
    main()
