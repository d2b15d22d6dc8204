#!/usr/bin/env python3
"""vellumite-cli beside the engine run headless: the command line adds options, a
progress loop and JSON lines around the same fill, and should write as fast.

Usage: cli_speed.py CLI FILL_BENCH DIR FILES SIZE_MIB ROUNDS
Rounds alternate which goes first; per pattern the median of the rounds' ratios
(the command line's run MiB/s, as its end event tells, over the engine's MiB/s, each
from the same round) is reported, and beside it the MiB/s of the whole process.
"""
import json
import shutil
import statistics
import subprocess
import sys
import time


def cli_mibps(cli, directory, pattern, files, size):
    """MiB/s of the run as the program reports it, and of the whole process (start-up,
    the directory check and exit included)."""
    started = time.monotonic()
    result = subprocess.run([cli, "--json", "-q", "-n", str(files), "-s", str(size), "-p", pattern,
                             directory], capture_output=True, check=True)
    process_seconds = time.monotonic() - started
    end = json.loads(result.stdout.decode().splitlines()[-1])
    mib = end["written_bytes"] / 1048576.0
    return mib / end["seconds"], mib / process_seconds


def engine_mibps(fill_bench, directory, pattern, files, size):
    result = subprocess.run([fill_bench, "--writer", "ours", "--pattern", pattern, "--files",
                             str(files), "--size", str(size), "--dir", directory],
                            capture_output=True, check=True, text=True)
    figures = dict(word.split("=", 1) for word in result.stdout.split())
    return float(figures["mibps"])


def main():
    cli, fill_bench, directory, files, size, rounds = sys.argv[1:7]
    files, size, rounds = int(files), int(size), int(rounds)
    ratios = {}
    print(f"\nThe command line beside the engine ({rounds} rounds, {files} files x {size} MiB)")
    print(f"{'pattern':8} {'vellumite-cli MiB/s':>20} {'(whole process)':>16} {'engine MiB/s':>14} "
          f"{'ratio':>7}")
    for pattern in ("zero", "random"):
        cli_speeds, process_speeds, engine_speeds, pattern_ratios = [], [], [], []
        for round_number in range(rounds):
            runs = [("cli", cli_mibps, cli), ("engine", engine_mibps, fill_bench)]
            if round_number % 2:
                runs.reverse()
            speeds = {}
            for name, measure, program in runs:
                target = f"{directory}/{name}"
                speeds[name] = measure(program, target, pattern, files, size)
                shutil.rmtree(target, ignore_errors=True)
                subprocess.run(["sync", "-f", directory], check=False)
            speeds["cli"], process_speed = speeds["cli"]
            cli_speeds.append(speeds["cli"])
            process_speeds.append(process_speed)
            engine_speeds.append(speeds["engine"])
            pattern_ratios.append(speeds["cli"] / speeds["engine"])
        ratios[pattern] = statistics.median(pattern_ratios)
        print(f"{pattern:8} {statistics.median(cli_speeds):20.1f} "
              f"{statistics.median(process_speeds):16.1f} "
              f"{statistics.median(engine_speeds):14.1f} {ratios[pattern]:7.2f}")
    worst = min(ratios.values())
    print(f"target command line / engine: {worst:.2f} (goal >= 0.95) "
          f"{'met' if worst >= 0.95 else 'missed'}")


if __name__ == "__main__":
    main()
