// The lock a run holds on its own entries (its folder, its held-back file) for their whole
// life. Another run that can take it knows the entry's run is gone, whatever process
// identifiers say: containers share volumes, not process identifiers. The system lets
// the lock go with the process.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system_error.h"

namespace platform {

class EntryLock {
public:
    EntryLock() = default;
    ~EntryLock() { release(); }
    EntryLock(EntryLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    EntryLock& operator=(EntryLock&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = other.handle_;
            other.handle_ = -1;
        }
        return *this;
    }
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;

    // Takes the lock of the file or folder at `path` (POSIX: flock; Windows: the entry
    // held open, shared with nobody), without waiting; releases one held before. No where
    // another process holds it (lockHeldElsewhere), or the path is a link.
    Result take(const std::wstring& path);
    void release();
    bool held() const { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;
};

// Whether a lock was refused because another process holds it.
bool lockHeldElsewhere(SystemError error);

}  // namespace platform
