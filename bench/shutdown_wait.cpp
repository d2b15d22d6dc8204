// How long the end of the program waits for the block write in progress: a fill run
// in a child process, ended at a random moment the way the window's shutdown ends it
// (the wait for the block write, then the end of the process). Afterwards every fill
// file must hold whole blocks. Prints one line of key=value figures for scripts/bench.
//
//   vellumite_shutdown_bench --dir DIR [--ends N] [--pattern zero|one|random]
//
// wait: the wait for the block write alone; end: from the start of that wait until
// this program has seen the child process gone.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/block_write_guard.h"
#include "engine/fill_job.h"
#include "engine/fill_worker.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Report {
    std::int64_t waitStartNs = 0;  // steady clock, the same in both processes
    std::int64_t waitNs = 0;
    int waitedInTime = 0;
};

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The child: a long run, ended after `runFor` as the window's shutdown ends it.
[[noreturn]] void runAndEnd(const std::string& directory, FillType pattern,
                            std::chrono::microseconds runFor, int reportPipe) {
    static FillJob job;  // lives until the process ends, as the program's
    {
        const std::lock_guard hold(job.jobLock);
        job.sizePerFileMiB = 64;
        job.fileCount = 100000;
        job.fillType = pattern;
        job.outputDirectory = std::filesystem::path(directory).wstring() + platform::pathSeparator();
    }
    if (!startFillWorker(job, [] {})) std::_Exit(2);
    std::this_thread::sleep_for(runFor);
    Report report;
    report.waitStartNs = nowNs();
    report.waitedInTime = waitForBlockWriteInProgress() ? 1 : 0;
    report.waitNs = nowNs() - report.waitStartNs;
    if (::write(reportPipe, &report, sizeof report) != sizeof report) std::_Exit(3);
    platform::endProcess(0);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string directory;
    std::string patternName = "zero";
    int ends = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--dir") directory = argv[i + 1];
        else if (key == "--ends") ends = std::atoi(argv[i + 1]);
        else if (key == "--pattern") patternName = argv[i + 1];
    }
    if (directory.empty() || ends <= 0 ||
        (patternName != "zero" && patternName != "one" && patternName != "random")) {
        std::fprintf(stderr, "usage: %s --dir DIR [--ends N] [--pattern zero|one|random]\n", argv[0]);
        return 2;
    }
    const FillType pattern = patternName == "zero"  ? FillType::AllZero
                             : patternName == "one" ? FillType::AllOne
                                                    : FillType::Random;
    std::mt19937 random(std::random_device{}());
    std::vector<double> waits, endings;
    int cutFiles = 0, late = 0;
    for (int end = 0; end < ends; ++end) {
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        int report[2];
        if (::pipe(report) != 0) return 1;
        const auto runFor = std::chrono::microseconds(
            std::uniform_int_distribution<int>(20000, 120000)(random));
        const pid_t child = ::fork();
        if (child < 0) return 1;
        if (child == 0) {
            ::close(report[0]);
            runAndEnd(directory, pattern, runFor, report[1]);
        }
        ::close(report[1]);
        Report received;
        const bool reported = ::read(report[0], &received, sizeof received) == sizeof received;
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::int64_t goneNs = nowNs();
        ::close(report[0]);
        if (!reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "vellumite_shutdown_bench: the run did not end normally\n");
            return 1;
        }
        waits.push_back(static_cast<double>(received.waitNs) / 1e6);
        endings.push_back(static_cast<double>(goneNs - received.waitStartNs) / 1e6);
        late += received.waitedInTime ? 0 : 1;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (entry.file_size() % fillBlockSize != 0) ++cutFiles;
        }
    }
    std::filesystem::remove_all(directory);
    std::printf(
        "ends=%d wait_median_ms=%.3f wait_max_ms=%.3f end_median_ms=%.3f end_max_ms=%.3f "
        "late=%d cut_files=%d\n",
        ends, median(waits), *std::max_element(waits.begin(), waits.end()), median(endings),
        *std::max_element(endings.begin(), endings.end()), late, cutFiles);
    return 0;
}
