// Reading a closed fill file back from the medium and comparing it with what was
// written: the pattern byte, or for random fill the file's own pseudo-random stream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/fill_job.h"

// What a fill file holds: its pattern byte, or for FillType::Random the stream that
// RandomBytesGenerator(seed) gives, from its first byte on.
struct FillContents {
    FillType fillType = FillType::AllZero;
    std::uint64_t seed = 0;
};

// The seed of the stream of file `index` of a run whose own seed is `runSeed`.
std::uint64_t fileStreamSeed(std::uint64_t runSeed, std::int64_t index);

enum class ReadBackVerdict {
    NotRead,  // not read back: not asked for, a stop came first, or no memory to read into
    Same,     // every byte read back as written
    Differs,  // a byte was read back otherwise, or could not be read back at all
    Stopped,  // a stop request ended the reading part-way
};

struct ReadBackResult {
    ReadBackVerdict verdict = ReadBackVerdict::NotRead;
    // Differs: the offset of the first byte that was not read back as written.
    std::int64_t differenceOffset = -1;
    // Differs: from that offset on, the medium or the system refused to read (rather
    // than giving other bytes, or ending early).
    bool readFailed = false;
};

// Reads the first `bytes` bytes of the closed file at `path` back from the medium and
// compares them with `contents`. `stopRequested` is asked between reads (a yes ends
// the reading, verdict Stopped); `progress` is told the bytes compared so far. Reads
// go ahead of the comparison on a thread of their own, in large aligned pieces, so that
// the medium is kept busy.
ReadBackResult readBackAndCompare(const std::wstring& path, std::int64_t bytes,
                                  const FillContents& contents,
                                  const std::function<bool()>& stopRequested,
                                  const std::function<void(std::int64_t)>& progress);
