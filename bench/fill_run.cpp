// One measured fill run: either the program's own fill worker (the same engine and
// file layer as the program, started the same way, headless), or a reference of the
// same shape: one `dd if=/dev/zero bs=1M count=SIZE conv=fdatasync` per file, or fio
// writing the files one after the other with 1 MiB direct writes 32 deep (the
// device's sequential write limit; its figure is fio's own, bytes over its runtime).
// Prints one line of key=value figures for scripts/bench.
//
//   vellumite_fill_bench --writer ours|dd|fio --pattern zero|one|random
//                        --files N --size MIB --dir DIR [--stop-at MIB [--stop-jitter-ms N]]
//
// --stop-at requests a stop once that many MiB of the run are reported, as the STOP
// button does, and reports how long the run then took to end (ours only);
// --stop-jitter-ms makes the request a random 0 to N ms later, so that it comes at
// any moment of a block's way to the medium.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/fill_job.h"
#include "engine/fill_worker.h"
#include "platform/files.h"

extern char** environ;

namespace {

struct Options {
    std::string writer = "ours";
    std::string pattern = "zero";
    int files = 8;
    int sizeMiB = 256;
    std::string directory;
    int stopAtMiB = 0;
    int stopJitterMs = 0;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--writer") options.writer = value;
        else if (key == "--pattern") options.pattern = value;
        else if (key == "--files") options.files = std::atoi(value.c_str());
        else if (key == "--size") options.sizeMiB = std::atoi(value.c_str());
        else if (key == "--dir") options.directory = value;
        else if (key == "--stop-at") options.stopAtMiB = std::atoi(value.c_str());
        else if (key == "--stop-jitter-ms") options.stopJitterMs = std::atoi(value.c_str());
        else return false;
    }
    return (argc % 2) == 1 && !options.directory.empty() && options.files > 0 &&
           options.sizeMiB > 0 &&
           (options.writer == "ours" || options.writer == "dd" || options.writer == "fio") &&
           (options.pattern == "zero" || options.pattern == "one" || options.pattern == "random");
}

struct Outcome {
    double seconds = 0;
    double cpuSeconds = 0;
    double stopSeconds = -1;
    bool ok = true;
};

// The fill worker on its own detached thread, as startRun starts it; the run has
// ended when it signals, as its last act, what would set the button to "GO".
Outcome runOurs(const Options& options) {
    FillJob job;
    {
        const std::lock_guard hold(job.jobLock);
        job.sizePerFileMiB = options.sizeMiB;
        job.fileCount = options.files;
        job.fillType = options.pattern == "zero"  ? FillType::AllZero
                       : options.pattern == "one" ? FillType::AllOne
                                                  : FillType::Random;
        job.outputDirectory =
            std::filesystem::path(options.directory).wstring() + platform::pathSeparator();
    }
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;
    std::chrono::steady_clock::time_point endedAt;

    Outcome outcome;
    const double cpuBefore = bench::processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!startFillWorker(job, [&] {
            const std::lock_guard hold(mutex);
            endedAt = std::chrono::steady_clock::now();
            ended = true;
            endedChanged.notify_all();
        })) {
        outcome.ok = false;
        return outcome;
    }
    if (options.stopAtMiB > 0) {
        std::mt19937 random(std::random_device{}());
        const auto jitter = std::chrono::microseconds(
            std::uniform_int_distribution<int>(0, options.stopJitterMs * 1000)(random));
        std::optional<std::chrono::steady_clock::time_point> requestAt;
        // Polls the progress as the status line does, only more often.
        for (;;) {
            const FillProgress progress = readProgress(job);
            const std::int64_t reported =
                static_cast<std::int64_t>(progress.currentFile > 0 ? progress.currentFile - 1 : 0) *
                    options.sizeMiB +
                progress.filledMiB;
            {
                const std::lock_guard hold(mutex);
                if (ended) break;
            }
            if (reported >= options.stopAtMiB && !requestAt) {
                requestAt = std::chrono::steady_clock::now() + jitter;
            }
            if (requestAt && std::chrono::steady_clock::now() >= *requestAt) {
                const auto requested = std::chrono::steady_clock::now();
                requestStop(job);
                std::unique_lock hold(mutex);
                endedChanged.wait(hold, [&] { return ended; });
                outcome.stopSeconds = std::chrono::duration<double>(endedAt - requested).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::unique_lock hold(mutex);
    endedChanged.wait(hold, [&] { return ended; });
    outcome.seconds = std::chrono::duration<double>(endedAt - start).count();
    outcome.cpuSeconds = bench::processCpuSeconds() - cpuBefore;
    return outcome;
}

// One dd per file, one after the other; their CPU time comes from wait4.
Outcome runDd(const Options& options) {
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    for (int index = 0; index < options.files; ++index) {
        const std::string output = "of=" + options.directory + "/dd" + std::to_string(index);
        const std::string count = "count=" + std::to_string(options.sizeMiB);
        const char* arguments[] = {"dd",       "if=/dev/zero",     output.c_str(), "bs=1M",
                                   count.c_str(), "conv=fdatasync", "status=none", nullptr};
        pid_t child = 0;
        if (posix_spawnp(&child, "dd", nullptr, nullptr, const_cast<char**>(arguments),
                         environ) != 0) {
            outcome.ok = false;
            return outcome;
        }
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            outcome.ok = false;
        }
        outcome.cpuSeconds += bench::toSeconds(usage.ru_utime) + bench::toSeconds(usage.ru_stime);
    }
    outcome.seconds = bench::secondsSince(start);
    return outcome;
}

// The number after `"key" :` in the object `"section" : {` of fio's JSON report; -1
// if there is none.
double numberAfter(const std::string& json, const std::string& section, const std::string& key) {
    const std::size_t sectionAt = json.find("\"" + section + "\" : {");
    if (sectionAt == std::string::npos) return -1;
    const std::size_t keyAt = json.find("\"" + key + "\"", sectionAt);
    if (keyAt == std::string::npos) return -1;
    const std::size_t colon = json.find(':', keyAt);
    return colon == std::string::npos ? -1 : std::strtod(json.c_str() + colon + 1, nullptr);
}

// fio as the reference: the files of the run, one after the other, each written with
// 1 MiB direct writes 32 deep and made durable at the end.
Outcome runFio(const Options& options) {
    Outcome outcome;
    const std::string report = options.directory + ".fio.json";
    const std::vector<std::string> words = {
        "fio", "--name=reference", "--directory=" + options.directory, "--rw=write", "--bs=1M",
        "--ioengine=libaio", "--iodepth=32", "--direct=1", "--end_fsync=1",
        "--nrfiles=" + std::to_string(options.files),
        "--filesize=" + std::to_string(options.sizeMiB) + "M", "--file_service_type=sequential",
        "--output-format=json", "--output=" + report};
    std::vector<char*> arguments;
    for (const std::string& word : words) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "fio", nullptr, nullptr, arguments.data(), environ) != 0) {
        outcome.ok = false;
        return outcome;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.ok = false;
    }
    outcome.cpuSeconds = bench::toSeconds(usage.ru_utime) + bench::toSeconds(usage.ru_stime);
    std::ifstream in(report);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(report);
    const double bytes = numberAfter(json, "write", "io_bytes");
    const double runtimeMs = numberAfter(json, "write", "runtime");
    const double expected = static_cast<double>(options.files) * options.sizeMiB * bench::mib;
    if (bytes != expected || runtimeMs <= 0) {
        outcome.ok = false;
        return outcome;
    }
    outcome.seconds = runtimeMs / 1000.0;
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --writer ours|dd|fio --pattern zero|one|random --files N --size MIB "
                     "--dir DIR [--stop-at MIB [--stop-jitter-ms N]]\n",
                     argv[0]);
        return 2;
    }
    std::filesystem::create_directories(options.directory);

    bench::MemorySampler sampler(options.directory);
    Outcome outcome = options.writer == "ours" ? runOurs(options)
                      : options.writer == "dd" ? runDd(options)
                                               : runFio(options);
    sampler.stop();
    if (options.writer == "ours") outcome.cpuSeconds -= sampler.ownCpuSeconds();
    if (!outcome.ok) {
        std::fprintf(stderr, "vellumite_fill_bench: the %s run failed\n", options.writer.c_str());
        return 1;
    }

    const double totalMiB = static_cast<double>(options.files) * options.sizeMiB;
    std::printf(
        "writer=%s pattern=%s mib=%.0f seconds=%.4f mibps=%.1f cpu_seconds=%.4f "
        "cpu_per_gib=%.4f baseline_mib=%.1f peak_mib=%.1f peak_over_baseline_mib=%.1f "
        "files_peak_mib=%.1f samples=%d stop_seconds=%.4f\n",
        options.writer.c_str(), options.pattern.c_str(), totalMiB, outcome.seconds,
        totalMiB / outcome.seconds, outcome.cpuSeconds, outcome.cpuSeconds / (totalMiB / 1024.0),
        sampler.baselineMiB(), sampler.peakMiB(), sampler.peakOverBaselineMiB(),
        sampler.filesPeakMiB(), sampler.samples(),
        outcome.stopSeconds);
    return 0;
}
