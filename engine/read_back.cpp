#include "engine/read_back.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/aligned_bytes.h"
#include "platform/files.h"

namespace {

// Pieces of 4 MiB, read by three threads into five slots: while one piece is compared,
// several reads are with the device, each large enough for the system to split it into
// requests that the device serves side by side. With reads in flight the device keeps
// working while a thread waits for a processor on a busy machine.
constexpr std::size_t pieceBytes = 4 * 1048576;
constexpr int pieceSlots = 5;
constexpr int readerThreads = 3;
static_assert(pageAlignment == std::align_val_t{platform::ReadBackFile::alignment},
              "pieces are read straight into their buffers");

std::int64_t roundUpToAlignment(std::int64_t bytes) {
    constexpr auto alignment = static_cast<std::int64_t>(platform::ReadBackFile::alignment);
    return (bytes + alignment - 1) / alignment * alignment;
}

// One piece of the file in memory: which one (-1: the slot is free), whether its read
// has ended, and how many bytes it gave (-1: it failed, and why).
struct Piece {
    AlignedBytes bytes;
    std::int64_t number = -1;
    bool read = false;
    std::int64_t got = 0;
    platform::SystemError error;
};

// Reads the file's pieces ahead of the comparison, on threads of their own, piece n into
// slot n % pieceSlots; without a thread, each piece is read when it is asked for.
class ReadAhead {
public:
    ReadAhead(platform::ReadBackFile& file, std::int64_t bytes)
        : file_(file), bytes_(bytes), pieceCount_(bytes == 0 ? 0 : (bytes - 1) / pieceSize + 1) {}
    ~ReadAhead() { finish(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Obtains the buffers and starts reading; false when there is no memory for them.
    bool start() {
        for (Piece& piece : pieces_) {
            piece.bytes = obtainAlignedBytes(pieceBytes);
            if (!piece.bytes) return false;
        }
        for (std::thread& reader : readers_) {
            try {
                reader = std::thread([this] { readPieces(); });
            } catch (const std::system_error&) {
                break;  // fewer threads, or none: reading in turn is slower, but reads
            }
        }
        return true;
    }

    // Waits for piece `number` (counted from 0) and answers it.
    const Piece& piece(std::int64_t number) {
        Piece& piece = pieces_[number % pieceSlots];
        if (!readers_[0].joinable()) {
            piece.got = read(piece.bytes.get(), number);
            piece.error = piece.got < 0 ? file_.lastError() : platform::SystemError{};
            piece.number = number;
            piece.read = true;
            return piece;
        }
        std::unique_lock hold(lock_);
        changed_.wait(hold, [&] { return piece.number == number && piece.read; });
        return piece;
    }

    // The piece has been compared: its slot may take a later one.
    void release(std::int64_t number) {
        {
            const std::lock_guard hold(lock_);
            Piece& piece = pieces_[number % pieceSlots];
            piece.number = -1;
            piece.read = false;
        }
        changed_.notify_all();
    }

    // Ends the reading early, or waits for its end.
    void finish() {
        {
            const std::lock_guard hold(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        for (std::thread& reader : readers_) {
            if (reader.joinable()) reader.join();
        }
    }

private:
    static constexpr auto pieceSize = static_cast<std::int64_t>(pieceBytes);

    std::int64_t read(unsigned char* into, std::int64_t number) {
        const std::int64_t offset = number * pieceSize;
        const std::int64_t request = std::min(pieceSize, roundUpToAlignment(bytes_ - offset));
        return file_.readAt(offset, into, static_cast<std::size_t>(request));
    }

    // On a reading thread: takes the next piece once its slot is free, reads it, hands it
    // over. After a piece that came back short (a failure; the file ended early) nothing
    // more is taken: the comparison ends there.
    void readPieces() {
        for (;;) {
            std::int64_t number = 0;
            {
                std::unique_lock hold(lock_);
                changed_.wait(hold, [&] {
                    return quit_ || nextPiece_ >= pieceCount_ ||
                           pieces_[nextPiece_ % pieceSlots].number < 0;
                });
                if (quit_ || nextPiece_ >= pieceCount_) return;
                number = nextPiece_++;
                pieces_[number % pieceSlots].number = number;  // taken, not read yet
            }
            Piece& piece = pieces_[number % pieceSlots];
            // The slot's bytes belong to this thread until the read is handed over.
            const std::int64_t got = read(piece.bytes.get(), number);
            const platform::SystemError error = got < 0 ? file_.lastError() : platform::SystemError{};
            {
                const std::lock_guard hold(lock_);
                piece.got = got;
                piece.error = error;
                piece.read = true;
                const std::int64_t wanted = std::min(pieceSize, bytes_ - number * pieceSize);
                if (got < wanted) nextPiece_ = pieceCount_;
            }
            changed_.notify_all();
        }
    }

    platform::ReadBackFile& file_;
    const std::int64_t bytes_;
    const std::int64_t pieceCount_;
    Piece pieces_[pieceSlots];
    std::int64_t nextPiece_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    bool quit_ = false;
    std::thread readers_[readerThreads];
};

// What the file should hold, made in steps small enough to stay in the processor's
// cache while they are compared.
class ExpectedBytes {
public:
    explicit ExpectedBytes(PatternSource source) : source_(std::move(source)) {
        if (source_.isConstant()) source_.fill(step_, stepBytes);
    }

    // Compares the next `size` bytes of the file with `data`: the offset in `data` of
    // the first byte that differs, or -1.
    std::int64_t firstDifference(const unsigned char* data, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const std::size_t step = std::min(stepBytes, size - done);
            if (!source_.isConstant()) source_.fill(step_, step);
            if (std::memcmp(data + done, step_, step) != 0) {
                const auto first = std::mismatch(data + done, data + done + step, step_);
                return static_cast<std::int64_t>(first.first - data);
            }
            done += step;
        }
        return -1;
    }

private:
    // A multiple of 64 bytes a step, so that the random stream runs on unbroken.
    static constexpr std::size_t stepBytes = 64 * 1024;
    alignas(64) unsigned char step_[stepBytes];
    PatternSource source_;
};

ReadBackResult differsAt(std::int64_t offset) { return {ReadBackVerdict::Differs, offset, {}}; }

ReadBackResult readFailedAt(std::int64_t offset, platform::SystemError error) {
    return {ReadBackVerdict::ReadFailed, offset, error};
}

}  // namespace

ReadBackResult readBackAndCompare(const std::wstring& path, std::int64_t bytes,
                                  PatternSource expected,
                                  const std::function<bool()>& stopRequested,
                                  const std::function<void(std::int64_t)>& progress) {
    return readBackAndCompare([&path](platform::ReadBackFile& file) { return file.open(path); },
                              bytes, std::move(expected), stopRequested, progress);
}

ReadBackResult readBackAndCompare(const std::function<platform::Result(platform::ReadBackFile&)>& open,
                                  std::int64_t bytes, PatternSource expected,
                                  const std::function<bool()>& stopRequested,
                                  const std::function<void(std::int64_t)>& progress) {
    platform::ReadBackFile file;
    if (const platform::Result opened = open(file); !opened) {
        return readFailedAt(0, opened.error());
    }
    ReadAhead ahead(file, bytes);
    const std::unique_ptr<ExpectedBytes> expectedBytes(
        new (std::nothrow) ExpectedBytes(std::move(expected)));
    if (!expectedBytes || !ahead.start()) return {};  // no memory to read into

    std::int64_t offset = 0;
    for (std::int64_t number = 0; offset < bytes; ++number) {
        if (stopRequested && stopRequested()) return {ReadBackVerdict::Stopped, -1, {}};
        const Piece& piece = ahead.piece(number);
        const auto wanted = static_cast<std::size_t>(
            std::min(static_cast<std::int64_t>(pieceBytes), bytes - offset));
        if (piece.got < 0) return readFailedAt(offset, piece.error);
        const std::size_t compared = std::min(static_cast<std::size_t>(piece.got), wanted);
        const std::int64_t difference = expectedBytes->firstDifference(piece.bytes.get(), compared);
        if (difference >= 0) return differsAt(offset + difference);
        if (compared < wanted) return differsAt(offset + static_cast<std::int64_t>(compared));
        ahead.release(number);
        offset += static_cast<std::int64_t>(wanted);
        if (progress) progress(offset);
    }
    return {ReadBackVerdict::Same, -1, {}};
}
