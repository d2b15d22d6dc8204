// Block writes and the end of the process. The fill worker holds a BlockWriteGuard
// while it writes one block; the end of the process first waits for that write, so
// that ending the process never cuts a block in two (a memory file system carries a
// write out page by page, and a process ended meanwhile leaves part of the block).
#pragma once

#include <chrono>

// The longest the end of the process waits for a block write: a write that never ends
// (a pipe nobody reads, a medium that hangs) must not keep the program from ending.
inline constexpr std::chrono::milliseconds blockWriteWaitLimit{2000};

// Held around one block write, and around nothing else: no waiting for writeback, no
// flush, no lock of the job.
class BlockWriteGuard {
public:
    BlockWriteGuard();
    ~BlockWriteGuard();
    BlockWriteGuard(const BlockWriteGuard&) = delete;
    BlockWriteGuard& operator=(const BlockWriteGuard&) = delete;
};

// For the end of the process, right before it: waits until the block write in
// progress, if any, is complete (at most blockWriteWaitLimit), and keeps any further
// one from starting until the process has ended. Answers whether no write was left in
// progress.
bool waitForBlockWriteInProgress();
