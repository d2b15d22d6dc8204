#include "engine/block_write_guard.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Never destroyed: a worker may still reach for them while the process ends.
std::timed_mutex& blockWriteLock() {
    static std::timed_mutex* const lock = new std::timed_mutex;
    return *lock;
}
std::atomic<bool> endOfProcessBegun{false};

}  // namespace

BlockWriteGuard::BlockWriteGuard() {
    // Once the end has begun no further block write starts; the lock alone would not
    // see to that, since a thread that has just let go of it may take it again first.
    while (endOfProcessBegun.load()) std::this_thread::sleep_for(std::chrono::hours(1));
    blockWriteLock().lock();
}

BlockWriteGuard::~BlockWriteGuard() { blockWriteLock().unlock(); }

bool waitForBlockWriteInProgress() {
    endOfProcessBegun.store(true);
    // Taken and kept: the process ends while it is held.
    return blockWriteLock().try_lock_for(blockWriteWaitLimit);
}
