#!/usr/bin/env python3
"""The whole wipe's figures from scripts/bench: reading back (--verify) beside fio, and
what an --all run spends asking for the free space. Ends with one line per target.

Arguments: results file (key=value lines of vellumite_wipe_bench, and "fio mibps=..."
lines), rounds, directory, its file system and device.
"""
import statistics
import sys

MIB = 1048576.0


def read_lines(path):
    lines = []
    with open(path) as results:
        for line in results:
            words = line.split()
            if words:
                lines.append((words[0], dict(word.split("=", 1) for word in words[1:])))
    return lines


def main():
    results, rounds, directory, filesystem, device = sys.argv[1:6]
    lines = read_lines(results)
    reads = [figures for kind, figures in lines if kind == "read_back"]
    fills = [figures for kind, figures in lines if kind == "fill_volume"]
    skipped = [figures for kind, figures in lines if kind == "fill_volume_skipped"]

    fio_by_round = {(figures["pattern"], figures["round"]): float(figures["mibps"])
                    for kind, figures in lines if kind == "fio"}
    direct = all(figures["direct"] == "1" for figures in reads)
    size = reads[0]["mib"] if reads else "?"
    print(f"Reading back (--verify) beside fio --rw=read --direct=1 --bs=1M --iodepth=32 "
          f"--ioengine=libaio on the same file, {rounds} rounds")
    print(f"file: {size} MiB in {directory} ({filesystem} on {device}); "
          f"read with direct I/O: {'yes' if direct else 'no, the cached pages dropped'}")
    print()
    print(f"{'':12}{'MiB/s':>8}{'fio MiB/s':>11}{'vs fio':>9}{'CPU s/GiB':>11}")
    ratios = {}
    for pattern, label in (("zero", "ALL ZERO"), ("random", "RANDOM")):
        runs = [figures for figures in reads if figures["pattern"] == pattern]
        speed = statistics.median(float(figures["mibps"]) for figures in runs)
        fio_speed = statistics.median(fio_by_round[(pattern, figures["round"])] for figures in runs)
        cpu = statistics.median(float(figures["cpu_seconds"]) / (float(figures["mib"]) / 1024)
                                for figures in runs)
        ratios[label] = statistics.median(
            float(figures["mibps"]) / fio_by_round[(pattern, figures["round"])] for figures in runs)
        print(f"{label:12}{speed:8.0f}{fio_speed:11.0f}{ratios[label]:9.2f}{cpu:11.3f}")
    print("MiB/s and CPU: medians; vs fio: median of the ratios of the same round and file.")
    print()

    share = None
    if fills:
        first = fills[0]
        print(f"--all on an ext4 image on a loop device, {float(first['free_before']) / MIB:.0f} MiB "
              f"free, files of 64 MiB; one question for the free space alone: "
              f"{float(first['one_question_us']):.1f} us")
        print(f"{'reserve':>10}{'written MiB':>13}{'s':>8}{'MiB/s':>8}{'questions':>11}"
              f"{'asking ms':>11}{'share':>9}{'free after':>12}")
        shares = []
        for figures in fills:
            asking = float(figures["asking_seconds"])
            seconds = float(figures["seconds"])
            shares.append(asking / seconds)
            reserve = int(figures["reserve"])
            print(f"{reserve / MIB:>6.0f} MiB{float(figures['mib']):13.1f}{seconds:8.2f}"
                  f"{float(figures['mibps']):8.0f}{int(figures['questions']):11d}"
                  f"{asking * 1000:11.2f}{100 * asking / seconds:8.3f}%"
                  f"{int(figures['free_after']):>10d} B")
        share = max(shares)
    elif skipped:
        print(f"--all: not measured ({skipped[0].get('reason', 'skipped')})")
    print()

    def target(name, value, goal_text, met):
        print(f"target {name}: {value} (goal {goal_text}) {'met' if met else 'missed'}")

    worst = min(ratios.values())
    target("read-back vs fio, the slower pattern", f"{worst:.2f}", ">= 0.90", worst >= 0.90)
    if share is not None:
        target("--all time asking for the free space", f"{100 * share:.3f}%", "<= 1%",
               share <= 0.01)


if __name__ == "__main__":
    main()
