#!/usr/bin/env python3
"""Turns the figures that scripts/bench gathered into its one table.

Arguments: results file (key=value lines of vellumite_fill_bench and
vellumite_shutdown_bench, some behind a tag, with round= and cached_bytes= added), the
generator's Google Benchmark CSV, files, size in MiB, rounds, directory, its file
system and device.
"""
import csv
import os
import platform
import statistics
import sys

MIB = 1048576.0
GIB = 1073741824.0
PATTERNS = [("zero", "ALL ZERO"), ("one", "ALL ONE"), ("random", "RANDOM")]
THROTTLE_BYTES_PER_SECOND = 20e6


def read_runs(path):
    """The figures of every kind of run, by the tag that scripts/bench put first: none
    for the rounds, "stop", "end WHERE", "throttle" (followed by its description),
    "slow" and "slowstop"."""
    runs, stops, ends, slow, slow_stops, throttle = [], [], {}, [], [], "none"
    with open(path) as results:
        for line in results:
            words = line.split()
            if not words:
                continue
            tag = "" if "=" in words[0] else words[0]
            if tag == "throttle":
                throttle = " ".join(words[1:])
                continue
            if tag == "end":
                ends[words[1]] = dict(word.split("=", 1) for word in words[2:])
                continue
            figures = dict(word.split("=", 1) for word in words[1 if tag else 0:])
            if tag == "":
                runs.append(figures)
            elif tag == "stop":
                stops.append(figures)
            elif tag == "slow":
                slow.append(figures)
            elif tag == "slowstop":
                slow_stops.append(figures)
    return runs, stops, ends, slow, slow_stops, throttle


def read_generator(path):
    """bytes per second of each benchmark's median, by name."""
    figures = {}
    with open(path) as text:
        lines = [line for line in text if line.strip()]
    start = next((i for i, line in enumerate(lines) if line.startswith("name,")), None)
    if start is None:
        return figures
    for row in csv.DictReader(lines[start:]):
        name = row["name"]
        if name.endswith("_median") and row.get("bytes_per_second"):
            figures[name[: -len("_median")]] = float(row["bytes_per_second"])
    return figures


def machine():
    model = "unknown processor"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    memory = 0
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemTotal:"):
                memory = int(line.split()[1]) / 1024 / 1024
    return f"{model}, {os.cpu_count()} cores, {memory:.1f} GiB RAM, Linux {platform.release()}"


def main():
    results, generator_csv, files, size, rounds, directory, filesystem, device = sys.argv[1:9]
    runs, stops, ends, slow, slow_stops, throttle = read_runs(results)
    generator = read_generator(generator_csv)

    def of(writer, pattern):
        return {int(run["round"]): run for run in runs
                if run["writer"] == writer and run["pattern"] == pattern}

    def med(values):
        return statistics.median(values) if values else float("nan")

    def same_round_ratio(mine, reference):
        return med([float(mine[r]["mibps"]) / float(reference[r]["mibps"])
                    for r in sorted(set(mine) & set(reference))])

    print(f"Vellumite fill engine against dd and fio: {files} files x {size} MiB per run, "
          f"median of {rounds} rounds")
    print(f"machine: {machine()}")
    print(f"volume:  {directory} ({filesystem} on {device})")
    print("references: dd if=/dev/zero bs=1M count=%s conv=fdatasync, one per file;" % size)
    print("            fio --rw=write --bs=1M --ioengine=libaio --iodepth=32 --direct=1 --end_fsync=1,")
    print("            the files one after the other; its own figure (bytes over its runtime)")
    print()
    print(f"{'':<9} {'MiB/s':^23} {'ratio':^17} {'CPU s/GiB':^15} {'dirty+writeback MiB':^21} "
          f"{'cached after MiB':^21}")
    header = (f"{'pattern':<9} {'ours':>7} {'dd':>7} {'fio':>7} {'ours/dd':>8} {'ours/fio':>8} "
              f"{'ours':>7} {'dd':>7} {'ours (max)':>14} {'dd':>6} {'ours (max)':>14} {'dd':>6}")
    print(header)
    print("-" * len(header))
    ratios, fio_ratios, worst_peak, worst_cached, worst_files = {}, {}, 0.0, 0.0, 0.0
    files_peaks = {"ours": [], "dd": []}
    for pattern, label in PATTERNS:
        ours, dd, fio = of("ours", pattern), of("dd", pattern), of("fio", pattern)
        ratios[pattern] = same_round_ratio(ours, dd)
        fio_ratios[pattern] = same_round_ratio(ours, fio)
        peaks = [float(run["peak_over_baseline_mib"]) for run in ours.values()]
        cached = [int(run["cached_bytes"]) / MIB for run in ours.values()]
        worst_peak = max([worst_peak] + peaks)
        worst_cached = max([worst_cached] + cached)
        for writer, writer_runs in (("ours", ours), ("dd", dd)):
            files_peaks[writer] += [float(r["files_peak_mib"]) for r in writer_runs.values()]
        worst_files = max([worst_files] + files_peaks["ours"])
        peak_text = f"{med(peaks):.1f} ({max(peaks, default=0):.1f})"
        cached_text = f"{med(cached):.1f} ({max(cached, default=0):.1f})"
        print(f"{label:<9} {med([float(r['mibps']) for r in ours.values()]):>7.0f} "
              f"{med([float(r['mibps']) for r in dd.values()]):>7.0f} "
              f"{med([float(r['mibps']) for r in fio.values()]):>7.0f} "
              f"{ratios[pattern]:>8.2f} {fio_ratios[pattern]:>8.2f} "
              f"{med([float(r['cpu_per_gib']) for r in ours.values()]):>7.3f} "
              f"{med([float(r['cpu_per_gib']) for r in dd.values()]):>7.3f} "
              f"{peak_text:>14} "
              f"{med([float(r['peak_over_baseline_mib']) for r in dd.values()]):>6.0f} "
              f"{cached_text:>14} "
              f"{med([int(r['cached_bytes']) / MIB for r in dd.values()]):>6.0f}")
    print("MiB/s and CPU: medians; ratios: medians of the ratios of the same round. "
          "dirty+writeback: peak of\nDirty + Writeback in /proc/meminfo during a run, above "
          "the idle baseline; cached after: fincore of\nthe run's files when it has ended.")

    print(f"fill data in the page cache during a run (mincore of the run's files every 10 ms), "
          f"peak: ours {worst_files:.1f} MiB, dd {max(files_peaks['dd'], default=0):.0f} MiB")

    slow_ratios, slow_files, slow_stop_ms, slow_stop_max_ms = {}, 0.0, float("nan"), float("nan")
    print()
    if slow:
        slow_mib = slow[0]["mib"]
        print(f"slow device: this benchmark's writes throttled to 20 MB/s ({throttle}), "
              f"1 file x {slow_mib} MiB")
        slow_header = (f"{'pattern':<9} {'MiB/s':>7} {'of 20 MB/s':>11} {'fill data in cache, peak MiB':>29} "
                       f"{'dirty+writeback MiB':>20} {'cached after MiB':>17}")
        print(slow_header)
        print("-" * len(slow_header))
        for pattern, label in PATTERNS:
            for run in (r for r in slow if r["pattern"] == pattern):
                ratio = float(run["mibps"]) * MIB / THROTTLE_BYTES_PER_SECOND
                slow_ratios[pattern] = ratio
                slow_files = max(slow_files, float(run["files_peak_mib"]))
                worst_peak = max(worst_peak, float(run["peak_over_baseline_mib"]))
                worst_cached = max(worst_cached, int(run["cached_bytes"]) / MIB)
                print(f"{label:<9} {float(run['mibps']):>7.1f} {ratio:>11.2f} "
                      f"{float(run['files_peak_mib']):>29.1f} "
                      f"{float(run['peak_over_baseline_mib']):>20.1f} "
                      f"{int(run['cached_bytes']) / MIB:>17.1f}")
        stop_ms = sorted(float(run["stop_seconds"]) * 1000 for run in slow_stops)
        if stop_ms:
            slow_stop_ms, slow_stop_max_ms = med(stop_ms), max(stop_ms)
            print(f"stop at {len(stop_ms)} random moments of a run: the run ended "
                  f"{', '.join(f'{value:.0f}' for value in stop_ms)} ms after the request "
                  f"(median {slow_stop_ms:.0f} ms)")
    else:
        print(f"slow device: skipped, no cgroup block-I/O throttle here ({throttle})")

    zero, random = of("ours", "zero"), of("ours", "random")
    random_vs_zero = med([float(random[r]["mibps"]) / float(zero[r]["mibps"])
                          for r in sorted(set(zero) & set(random))])
    print()
    print(f"RANDOM / ALL ZERO, ours, same round: {random_vs_zero:.2f}")

    filler = generator.get("BM_FillRandomBytes", float("nan"))
    memset = generator.get("BM_Memset", float("nan"))
    urandom = generator.get("BM_DevUrandom", float("nan"))
    codes = ", ".join(f"{name} {generator[key] / GIB:.1f}" for name, key in
                      [("portable", "BM_RandomBytesCode/0"), ("avx2", "BM_RandomBytesCode/1")]
                      if key in generator)
    print(f"generator, 1 MiB block, one core: {filler / GIB:.1f} GiB/s (codes: {codes}); "
          f"memset {memset / GIB:.1f} GiB/s; /dev/urandom {urandom / GIB:.2f} GiB/s")
    if stops:
        stop = stops[-1]
        print(f"stop in the middle of a file: the run ended {float(stop['stop_seconds']) * 1000:.0f} ms "
              f"after the request")
    for where, end in ends.items():
        print(f"end of the program during a run ({where}, {end['ends']} times): the wait for the "
              f"block write in progress {float(end['wait_median_ms']):.2f} ms median, "
              f"{float(end['wait_max_ms']):.2f} ms max; process gone {float(end['end_max_ms']):.1f} "
              f"ms after, at most; files cut: {end['cut_files']}")
    print()

    def target(name, value, goal_text, met, unit=""):
        print(f"target {name}: {value}{unit} (goal {goal_text}) {'met' if met else 'missed'}")

    target("ALL ZERO vs dd", f"{ratios['zero']:.2f}", ">= 0.95", ratios["zero"] >= 0.95)
    target("ALL ONE vs dd", f"{ratios['one']:.2f}", ">= 0.95", ratios["one"] >= 0.95)
    for pattern, label in PATTERNS:
        target(f"{label} vs fio", f"{fio_ratios[pattern]:.2f}", ">= 0.95",
               fio_ratios[pattern] >= 0.95)
    target("RANDOM vs ALL ZERO", f"{random_vs_zero:.2f}", ">= 0.90", random_vs_zero >= 0.90)
    target("generator vs memset", f"{filler / memset:.2f}", ">= 0.10", filler / memset >= 0.10)
    target("generator vs /dev/urandom", f"{filler / urandom:.1f}", ">= 10", filler / urandom >= 10)
    target("dirty data waiting, peak, every device", f"{worst_peak:.1f}", "<= 64 MiB",
           worst_peak <= 64, " MiB")
    if slow:
        slowest = min(slow_ratios.values())
        target("20 MB/s device, slowest pattern vs the throttle", f"{slowest:.2f}", ">= 0.95",
               slowest >= 0.95)
        target("20 MB/s device, stop (median of random moments)",
               f"{slow_stop_ms:.0f} ms (longest {slow_stop_max_ms:.0f} ms)", "<= 100 ms",
               slow_stop_ms <= 100)
        # The write-behind window follows the medium's pace: on a slow one little more
        # than the block being written waits in memory.
        target("20 MB/s device, fill data in memory during a run, peak", f"{slow_files:.1f}",
               "<= 2 MiB", slow_files <= 2, " MiB")
    else:
        print("target 20 MB/s device vs the throttle: skipped (no throttle)")
        print("target 20 MB/s device, stop: skipped (no throttle)")
        print("target 20 MB/s device, fill data in memory: skipped (no throttle)")
    every_device = max(worst_files, slow_files)
    target("fill data in memory during a run, peak, every device", f"{every_device:.1f}",
           "<= 64 MiB", every_device <= 64, " MiB")
    target("fill files cached after a run, every device", f"{worst_cached:.1f}", "<= 64 MiB",
           worst_cached <= 64, " MiB")
    if ends:
        cut = sum(int(end["cut_files"]) for end in ends.values())
        target("fill files cut by the end of the program", f"{cut}", "0", cut == 0)


if __name__ == "__main__":
    main()
