// Reading a closed fill file back from the medium and comparing it with what was
// written: the same pattern source that gave the writer its blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/pattern_source.h"
#include "platform/files.h"
#include "platform/system_error.h"

enum class ReadBackVerdict {
    NotRead,     // not read back: not asked for, a stop came first, or no memory to read into
    Same,        // every byte read back as written
    Differs,     // a byte was read back otherwise, or the file ended early
    ReadFailed,  // the medium or the system refused to read (readError tells why)
    Stopped,     // a stop request ended the reading part-way
};

struct ReadBackResult {
    ReadBackVerdict verdict = ReadBackVerdict::NotRead;
    // Differs, ReadFailed: the offset of the first byte that was not read back as
    // written, or could not be read.
    std::int64_t differenceOffset = -1;
    platform::SystemError readError;  // ReadFailed
};

// Reads the first `bytes` bytes of the closed file at `path` back from the medium and
// compares them with `expected`, a source at the file's first byte. `stopRequested` is asked between reads (a yes ends
// the reading, verdict Stopped); `progress` is told the bytes compared so far. Reads
// go ahead of the comparison on a thread of their own, in large aligned pieces, so that
// the medium is kept busy.
ReadBackResult readBackAndCompare(const std::wstring& path, std::int64_t bytes,
                                  PatternSource expected,
                                  const std::function<bool()>& stopRequested,
                                  const std::function<void(std::int64_t)>& progress);

// As above, the file opened by `open` (a file without a name has no path to open).
ReadBackResult readBackAndCompare(const std::function<platform::Result(platform::ReadBackFile&)>& open,
                                  std::int64_t bytes,
                                  PatternSource expected,
                                  const std::function<bool()>& stopRequested,
                                  const std::function<void(std::int64_t)>& progress);
