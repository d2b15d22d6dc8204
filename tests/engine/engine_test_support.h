// Small helpers of the engine tests: a fresh directory per test, file contents,
// and a run-ended signal that can be waited for.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/fill_job.h"
#include "engine/fill_worker.h"
#include "engine/run.h"
#include "platform/files.h"

namespace enginetest {

namespace fs = std::filesystem;

inline constexpr std::int64_t mib = 1048576;

// A directory of its own under the system's temporary directory (or under `base`),
// removed afterwards.
class TemporaryDirectory {
public:
    TemporaryDirectory() : TemporaryDirectory(fs::temp_directory_path()) {}
    explicit TemporaryDirectory(const fs::path& base) {
        std::random_device entropy;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate =
                base / ("vellumite-engine-" + std::to_string(entropy()) + "-" +
                        std::to_string(attempt));
            std::error_code error;
            if (fs::create_directory(candidate, error)) {
                path_ = candidate;
                return;
            }
        }
    }
    ~TemporaryDirectory() {
        std::error_code error;
        if (!path_.empty()) fs::remove_all(path_, error);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const fs::path& path() const { return path_; }
    bool valid() const { return !path_.empty(); }

private:
    fs::path path_;
};

// The directory as the program holds it: ending with the path separator.
inline std::wstring asOutputDirectory(const fs::path& directory) {
    return directory.wstring() + platform::pathSeparator();
}

inline std::vector<unsigned char> readBytes(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(stream),
                                      std::istreambuf_iterator<char>());
}

inline void writeBytes(const fs::path& file, const std::vector<unsigned char>& bytes) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
}

// The names in a directory, sorted.
inline std::vector<std::string> namesIn(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline bool allBytesAre(const std::vector<unsigned char>& bytes, unsigned char value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](unsigned char b) { return b == value; });
}

// Polls until `state` holds: false only once a generous limit has passed, which only a
// hung test reaches.
template <typename State>
bool pollUntil(State state, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!state()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Counts the worker's run-ended signals and lets a test wait for the first one.
class RunEndedRecorder {
public:
    std::function<void()> signal() {
        return [this] {
            const std::lock_guard hold(mutex_);
            ++calls_;
            changed_.notify_all();
        };
    }
    int calls() {
        const std::lock_guard hold(mutex_);
        return calls_;
    }
    // Generous: only a hung worker ever reaches the deadline.
    bool waitForEnd(std::chrono::seconds deadline = std::chrono::seconds(120)) {
        std::unique_lock hold(mutex_);
        return changed_.wait_for(hold, deadline, [this] { return calls_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
};

// Sets the settings as startRun would, under jobLock.
inline void setJob(FillJob& job, std::int32_t sizePerFileMiB, std::int32_t fileCount,
                   FillType fillType, const std::wstring& outputDirectory) {
    const std::lock_guard hold(job.jobLock);
    job.sizePerFileMiB = sizePerFileMiB;
    job.fileCount = fileCount;
    job.fillType = fillType;
    job.outputDirectory = outputDirectory;
}

inline std::int32_t stopRequestedOf(FillJob& job) {
    const std::lock_guard hold(job.jobLock);
    return job.stopRequested;
}

// A plan of `fileCount` files of `sizeMiB` in `directory`, under the command line's rules.
inline RunPlan strictPlan(const fs::path& directory, std::int64_t sizeMiB, std::int64_t fileCount,
                          FillType fillType = FillType::AllZero) {
    RunPlan plan;
    plan.directory = asOutputDirectory(directory);
    plan.fillType = fillType;
    plan.sizePerFileMiB = sizeMiB;
    plan.fileCount = fileCount;
    plan.strictness = RunStrictness::Strict;
    return plan;
}

// Hears everything a run tells and keeps it; a stop can be asked for before the run
// (requestStop) or from a hook while it goes.
class RecordingObserver : public RunObserver {
public:
    void phaseBegan(RunPhase phase) override {
        phases.push_back(phase);
        if (onPhase) onPhase(phase);
    }
    void sweptFiles(std::int64_t files) override {
        swept.push_back(files);
        if (whileSweeping) whileSweeping(files);
    }
    BlockVerdict blockWritten(const WrittenBlock& block) override {
        if (takeStopRequest()) return BlockVerdict::StopHere;
        blocks.push_back(block);
        if (afterBlock) afterBlock(static_cast<std::int64_t>(blocks.size()));
        return BlockVerdict::GoOn;
    }
    void readingBack(std::int64_t, std::int64_t comparedBytes) override {
        compared.push_back(comparedBytes);
        if (whileReadingBack) whileReadingBack();
    }
    void fileClosed(const ClosedFile& file) override { closed.push_back(file); }
    void leftoverFound(const Leftover& leftover) override {
        if (onLeftover) onLeftover(leftover);
    }
    void runEnded(const RunOutcome&) override { ++ends; }
    bool takeStopRequest() override { return stop.exchange(false); }
    bool stopRequested() override { return stop.load(); }

    void requestStop() { stop.store(true); }

    std::vector<RunPhase> phases;
    std::vector<WrittenBlock> blocks;
    std::vector<std::int64_t> compared;
    std::vector<ClosedFile> closed;
    int ends = 0;
    std::function<void(std::int64_t blocksSoFar)> afterBlock;
    std::function<void()> whileReadingBack;
    std::vector<std::int64_t> swept;
    std::function<void(RunPhase)> onPhase;
    std::function<void(std::int64_t filesSoFar)> whileSweeping;
    std::function<void(const Leftover&)> onLeftover;
    std::atomic<bool> stop{false};
};

}  // namespace enginetest
