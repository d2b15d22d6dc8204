#include "engine/audit_phase.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/aligned_bytes.h"
#include "engine/audit_reads.h"
#include "engine/pattern_source.h"
#include "platform/device_reader.h"
#include "platform/text.h"
#include "platform/volume_accounting.h"

using platform::DeviceRange;

namespace {

// Reads of 4 MiB, four at a time: while one is compared, the others are with the device,
// large enough for the system to split them into requests the device serves side by
// side. Free extents less than 256 KiB apart are read in one request with the used
// blocks between them: a device reads a small gap faster than it begins a new read.
constexpr std::int64_t readBytes = 4 * 1048576;
constexpr std::int64_t bridgeBytes = 256 * 1024;
constexpr int readerThreads = 4;
// Reads finished ahead of those the run's thread has taken in, at most.
constexpr std::int64_t readsAhead = 2 * readerThreads;

// One read of the audit: of the free space or of the journal.
struct Job {
    AuditRead read;
    bool journal = false;
};

// What a reader made of a read.
struct Finished {
    Job job;
    AuditCounts counts;
    std::optional<platform::SystemError> error;  // the first read that failed in it
};

// The reads in order: the free space, then the journal.
class Jobs {
public:
    Jobs(std::vector<DeviceRange> free, std::vector<DeviceRange> journal)
        : free_(std::move(free), readBytes, bridgeBytes), journal_(std::move(journal), readBytes, 0) {}

    std::int64_t totalBytes() const { return free_.freeBytes() + journal_.freeBytes(); }

    std::optional<Job> next() {
        if (std::optional<AuditRead> read = free_.next()) return Job{std::move(*read), false};
        if (std::optional<AuditRead> read = journal_.next()) return Job{std::move(*read), true};
        return std::nullopt;
    }

private:
    AuditReads free_;
    AuditReads journal_;
};

// Reads `part` into `into`; where the device refuses, the part again in halves, down to
// `unit`, so that only the blocks it cannot read count as unreadable (in order).
void readNarrowing(const platform::DeviceReader& device, DeviceRange part, unsigned char* into,
                   std::int64_t unit, std::vector<DeviceRange>& unreadable,
                   std::optional<platform::SystemError>& error) {
    const platform::DeviceReader::Read read = device.readAt(part.offset, into, static_cast<std::size_t>(part.bytes));
    if (read.bytes >= part.bytes) return;
    const std::int64_t good = read.bytes / unit * unit;
    const DeviceRange rest{part.offset + good, part.bytes - good};
    if (rest.bytes <= unit) {
        // A device that ends early fails the read as surely as one that refuses it.
        if (!error) error = read.error.code != 0 ? read.error : platform::SystemError{EIO};
        if (!unreadable.empty() && unreadable.back().end() == rest.offset) {
            unreadable.back().bytes += rest.bytes;
        } else {
            unreadable.push_back(rest);
        }
        return;
    }
    const std::int64_t half = std::max(unit, rest.bytes / 2 / unit * unit);
    readNarrowing(device, {rest.offset, half}, into + good, unit, unreadable, error);
    readNarrowing(device, {rest.offset + half, rest.bytes - half}, into + good + half, unit, unreadable, error);
}

// The audit's readers: threads that take the reads in order, read and compare them, and
// hand each over by its number. The run's thread takes them in that order, so that the
// ranges come in device order and a stop is looked for between reads.
class Readers {
public:
    Readers(Jobs& jobs, const platform::DeviceReader& device, const AuditExpectation& expected,
            std::int64_t blockBytes)
        : jobs_(jobs), device_(device), expected_(expected), blockBytes_(blockBytes),
          unit_(std::max(blockBytes, device.alignment())) {}
    ~Readers() { stop(); }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    // Obtains the buffers and starts the threads; false when there is no memory to read
    // into. Without threads, each read is made when it is taken.
    bool start() {
        for (AlignedBytes& buffer : buffers_) {
            buffer = obtainAlignedBytes(static_cast<std::size_t>(readBytes));
            if (!buffer) return false;
        }
        for (int i = 0; i < readerThreads; ++i) {
            try {
                threads_.emplace_back([this, i] { work(buffers_[i].get()); });
            } catch (const std::system_error&) {
                break;
            }
        }
        return true;
    }

    // Read `number` (from 0), once read and compared; nullopt when there is none.
    std::optional<Finished> take(std::int64_t number) {
        std::unique_lock hold(lock_);
        if (threads_.empty()) {
            std::optional<Job> job = jobs_.next();
            if (!job) return std::nullopt;
            return finish(std::move(*job), buffers_[0].get());
        }
        taken_ = number;
        changed_.notify_all();
        changed_.wait(hold, [&] { return finished_.count(number) > 0 || (noMore_ && number >= given_); });
        const auto found = finished_.find(number);
        if (found == finished_.end()) return std::nullopt;
        Finished done = std::move(found->second);
        finished_.erase(found);
        return done;
    }

    // Ends the reading: the reads begun end, no other begins.
    void stop() {
        {
            const std::lock_guard hold(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

private:
    Finished finish(Job job, unsigned char* buffer) const {
        Finished done;
        std::vector<DeviceRange> unreadable;
        const DeviceRange& range = job.read.range;
        const platform::DeviceReader::Read whole =
            device_.readAt(range.offset, buffer, static_cast<std::size_t>(range.bytes));
        if (whole.bytes < range.bytes) {
            // Again free part by free part: a bridged gap the device cannot read is
            // nothing of the audit's.
            for (const DeviceRange& part : job.read.free) {
                readNarrowing(device_, part, buffer + (part.offset - range.offset), unit_, unreadable, done.error);
            }
        }
        if (job.journal) {
            AuditExpectation::compareJournal(buffer, range, unreadable, blockBytes_, done.counts);
        } else {
            expected_.compare(buffer, range, job.read.free, unreadable, blockBytes_, done.counts);
        }
        done.job = std::move(job);
        return done;
    }

    void work(unsigned char* buffer) {
        for (;;) {
            Job job;
            std::int64_t number = 0;
            {
                std::unique_lock hold(lock_);
                changed_.wait(hold, [&] { return quit_ || noMore_ || given_ < taken_ + readsAhead; });
                if (quit_ || noMore_) return;
                std::optional<Job> next = jobs_.next();
                if (!next) {
                    noMore_ = true;
                    changed_.notify_all();
                    return;
                }
                job = std::move(*next);
                number = given_++;
            }
            Finished done = finish(std::move(job), buffer);
            {
                const std::lock_guard hold(lock_);
                finished_.emplace(number, std::move(done));
            }
            changed_.notify_all();
        }
    }

    Jobs& jobs_;
    const platform::DeviceReader& device_;
    const AuditExpectation& expected_;
    const std::int64_t blockBytes_;
    const std::int64_t unit_;
    AlignedBytes buffers_[readerThreads];
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::int64_t given_ = 0;  // reads handed to a thread
    std::int64_t taken_ = 0;  // the read the run's thread waits for
    bool noMore_ = false;
    bool quit_ = false;
    std::map<std::int64_t, Finished> finished_;
};

std::int64_t bytesOf(const std::vector<DeviceRange>& ranges) {
    std::int64_t bytes = 0;
    for (const DeviceRange& range : ranges) bytes += range.bytes;
    return bytes;
}

std::string cannotRead(const std::wstring& device, platform::SystemError error) {
    return "cannot read " + platform::wideToUtf8(device) + ": " + platform::systemErrorText(error) +
           " (the audit reads the device itself, as root)";
}

}  // namespace

std::string whyNoAudit(const std::wstring& path) {
    platform::VolumeMap map;
    if (const platform::SystemAnswer opened = map.open(path); !opened) return opened.reason;
    platform::DeviceReader device;
    if (const platform::Result readable = device.open(map.device()); !readable) {
        return cannotRead(map.device(), readable.error());
    }
    return {};
}

platform::SystemAnswer AuditPhase::openMap(const std::wstring& directory) {
    if (map_.isOpen()) return platform::SystemAnswer::yes();
    return map_.open(directory);
}

void AuditPhase::prepare(RunContext& run) {
    if (run.plan.extent == RunExtent::NoFiles) return;
    run.beforeRemoval.push_back([this, &run] { learnRun(run); });
}

void AuditPhase::learnRun(RunContext& run) {
    // After a stop or a failure no audit follows.
    if (run.end != RunEnd::Completed || !openMap(run.plan.directory)) return;
    // What the run freed before (the held-back file) counts as free once committed.
    static_cast<void>(platform::flushVolume(run.plan.directory));
    const std::optional<std::vector<DeviceRange>> free = map_.freeRanges();
    if (!free) return;  // without it the run's records cannot be told: all is compared
    RunLayout layout;
    layout.leftFree = *free;
    for (const CreatedFile& file : run.files.created()) {
        const std::optional<std::vector<platform::FileExtent>> extents =
            file.kept.isOpen() ? platform::fileExtents(file.kept) : platform::fileExtents(file.path);
        if (!extents) continue;
        const std::uint64_t seed = fileStreamSeed(run.files.runSeed(), file.index);
        for (const platform::FileExtent& extent : *extents) {
            layout.written.push_back({extent.device, extent.fileOffset, file.bytes, seed});
        }
    }
    layout_ = std::move(layout);
}

bool AuditPhase::readMap(const std::wstring& directory, platform::DeviceReader& device,
                         std::vector<DeviceRange>& free, std::vector<DeviceRange>& journal) {
    if (const platform::SystemAnswer opened = openMap(directory); !opened) {
        outcome_.error = opened.reason;
        return false;
    }
    outcome_.device = map_.device();
    outcome_.fileSystem = map_.fileSystem();
    outcome_.blockBytes = map_.blockBytes();
    if (const platform::Result readable = device.open(map_.device()); !readable) {
        outcome_.error = cannotRead(map_.device(), readable.error());
        return false;
    }
    // What the run freed last is committed first: only then does the map list it as free.
    static_cast<void>(platform::flushVolume(directory));
    std::optional<std::vector<DeviceRange>> listed = map_.freeRanges();
    if (!listed) {
        outcome_.error = "cannot read the map of free blocks: " + platform::systemErrorText(map_.error());
        return false;
    }
    free = std::move(*listed);
    journal = map_.journal();
    outcome_.freeBytes = bytesOf(free);
    outcome_.journalListedBytes = bytesOf(journal);
    return true;
}

PhaseEnd AuditPhase::run(RunContext& run) {
    outcome_ = AuditOutcome{};
    outcome_.afterRun = layout_.has_value();
    platform::DeviceReader device;
    std::vector<DeviceRange> free;
    std::vector<DeviceRange> journal;
    if (!readMap(run.plan.directory, device, free, journal)) return {};

    const AuditExpectation expected(run.plan.fillType, layout_);
    Jobs jobs(std::move(free), std::move(journal));
    const std::int64_t total = jobs.totalBytes();
    Readers readers(jobs, device, expected, std::max<std::int64_t>(map_.blockBytes(), device.alignment()));
    if (!readers.start()) {
        outcome_.error = "no memory to read the device into";
        return {};
    }
    // The audit's time is its reading's: what it reads in, it reads at that speed.
    const auto began = std::chrono::steady_clock::now();
    const auto secondsSince = [began] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    AuditCounts& counts = outcome_.counts;
    run.observer.audited({0, total, 0});
    for (std::int64_t number = 0;; ++number) {
        std::optional<Finished> done = readers.take(number);
        if (!done) break;
        if (done->counts.differingBytes > 0) {
            // Blocks a file took while the audit read them are no longer free space.
            if (const std::optional<std::vector<DeviceRange>> stillFree = map_.freeRanges(done->job.read.range)) {
                setAsideBecameUsed(done->counts, *stillFree);
            }
        }
        addAuditCounts(counts, done->counts);
        if (done->error && !outcome_.readError) outcome_.readError = done->error;
        run.observer.audited({counts.readBytes + counts.journalBytes, total, secondsSince()});
        if (run.observer.stopRequested()) {
            outcome_.stopped = true;
            break;
        }
    }
    readers.stop();
    outcome_.done = true;
    outcome_.seconds = secondsSince();
    if (outcome_.stopped) {
        run.observer.takeStopRequest();  // answered here
        return {RunEnd::Stopped};
    }
    if (outcome_.readError) {
        return {RunEnd::Failed, RunFailure{RunOperation::Audit, *outcome_.readError, outcome_.device}};
    }
    return {};
}
