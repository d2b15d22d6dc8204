// The two measurements of the whole wipe, each printing one line of key=value figures
// for scripts/bench:
//
//   vellumite_wipe_bench read-back --dir DIR --size MIB --pattern zero|random
//     writes DIR/read-back.PATTERN (SIZE MiB through the program's fill file, flushed
//     and closed as a run closes it) unless it is there already, then times the
//     engine's reading back and comparing of it. The file stays, for fio and the next
//     rounds.
//   vellumite_wipe_bench fill-volume --dir DIR --size MIB --reserve BYTES
//     fills the free space of DIR's volume with the engine's own run (as --all does) and
//     counts how often, and how long, it asked for the free space. The files stay.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "bench/bench_support.h"
#include "engine/pattern_source.h"
#include "engine/read_back.h"
#include "engine/run.h"
#include "platform/files.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string mode;
    std::string directory;
    std::string pattern = "zero";
    long long sizeMiB = 1024;
    long long reserveBytes = 0;
};

bool parseOptions(int argc, char** argv, Options& options) {
    if (argc < 2) return false;
    options.mode = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--dir") options.directory = value;
        else if (key == "--pattern") options.pattern = value;
        else if (key == "--size") options.sizeMiB = std::atoll(value.c_str());
        else if (key == "--reserve") options.reserveBytes = std::atoll(value.c_str());
        else return false;
    }
    return (argc % 2) == 0 && !options.directory.empty() && options.sizeMiB > 0 &&
           (options.mode == "read-back" || options.mode == "fill-volume") &&
           (options.pattern == "zero" || options.pattern == "random");
}

int readBack(const Options& options) {
    const std::filesystem::path file =
        std::filesystem::path(options.directory) / ("read-back." + options.pattern);
    const FillType fillType = options.pattern == "random" ? FillType::Random : FillType::AllZero;
    const std::uint64_t seed = fileStreamSeed(0x5EED, 0);
    alignas(4096) static unsigned char block[fillBlockSize];  // aligned as the run's block
    PatternSource source(fillType, seed);
    const auto bytes = static_cast<std::int64_t>(options.sizeMiB) * fillBlockSize;
    std::error_code error;
    if (std::filesystem::file_size(file, error) != static_cast<std::uintmax_t>(bytes)) {
        platform::FillFile fill;
        if (!fill.createOrEmpty(file.wstring())) return 1;
        for (long long written = 0; written < options.sizeMiB; ++written) {
            source.fill(block, fillBlockSize);
            if (!fill.write(block, fillBlockSize)) return 1;
        }
    }  // flushed and closed, its pages dropped from the cache, as a run closes a file

    platform::ReadBackFile probe;
    const bool direct = probe.open(file.wstring()) && probe.isDirect();
    probe.close();

    const double cpuBefore = bench::processCpuSeconds();
    const auto start = Clock::now();
    const ReadBackResult result = readBackAndCompare(file.wstring(), bytes, PatternSource(fillType, seed), {}, {});
    const double seconds = bench::secondsSince(start);
    const double cpuSeconds = bench::processCpuSeconds() - cpuBefore;
    if (result.verdict != ReadBackVerdict::Same) {
        std::fprintf(stderr, "vellumite_wipe_bench: %s did not read back as written\n",
                     file.c_str());
        return 1;
    }
    std::printf("read_back pattern=%s mib=%lld seconds=%.4f mibps=%.1f cpu_seconds=%.4f direct=%d "
                "file=%s\n",
                options.pattern.c_str(), options.sizeMiB, seconds, options.sizeMiB / seconds,
                cpuSeconds, direct ? 1 : 0, file.c_str());
    return 0;
}

int fillVolume(const Options& options) {
    const std::wstring directory =
        std::filesystem::path(options.directory).wstring() + platform::pathSeparator();
    // One question for the free space, alone, for scale.
    const int samples = 2000;
    const auto sampleStart = Clock::now();
    for (int i = 0; i < samples; ++i) {
        if (!platform::volumeSpace(directory)) return 1;
    }
    const double oneQuestion = bench::secondsSince(sampleStart) / samples;

    RunPlan plan;
    plan.directory = directory;
    plan.sizePerFileMiB = options.sizeMiB;
    plan.fillType = FillType::AllZero;
    plan.extent = RunExtent::FreeSpace;
    plan.reserveBytes = options.reserveBytes;
    plan.strictness = RunStrictness::Strict;
    long long questions = 0;
    double askingSeconds = 0;
    const FreeSpaceReader countedReader = [&] {
        const auto asked = Clock::now();
        const auto space = platform::volumeSpace(directory);
        askingSeconds += bench::secondsSince(asked);
        ++questions;
        return space;
    };
    const auto freeBefore = platform::volumeSpace(directory);
    const auto start = Clock::now();
    bench::QuietObserver observer;
    const RunOutcome outcome = runFill(plan, observer, countedReader);
    const double seconds = bench::secondsSince(start);
    const auto freeAfter = platform::volumeSpace(directory);
    if (outcome.end != RunEnd::Completed || !freeBefore || !freeAfter) {
        std::fprintf(stderr, "vellumite_wipe_bench: the fill of %s did not complete\n",
                     options.directory.c_str());
        return 1;
    }
    std::printf("fill_volume reserve=%lld mib=%.1f seconds=%.4f mibps=%.1f questions=%lld "
                "asking_seconds=%.6f one_question_us=%.2f free_before=%lld free_after=%lld "
                "unit=%lld files=%lld\n",
                options.reserveBytes, outcome.writtenBytes / bench::mib, seconds,
                outcome.writtenBytes / bench::mib / seconds, questions, askingSeconds,
                oneQuestion * 1e6, static_cast<long long>(freeBefore->freeBytes),
                static_cast<long long>(freeAfter->freeBytes),
                static_cast<long long>(freeAfter->blockBytes),
                static_cast<long long>(outcome.filesClosed));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s read-back --dir DIR --size MIB --pattern zero|random\n"
                     "       %s fill-volume --dir DIR --size MIB --reserve BYTES\n",
                     argv[0], argv[0]);
        return 2;
    }
    std::filesystem::create_directories(options.directory);
    return options.mode == "read-back" ? readBack(options) : fillVolume(options);
}
