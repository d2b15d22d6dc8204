// What a fill file holds, byte for byte: the writer takes its blocks from here and the
// read back its expected bytes, so the two can never disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/fill_type.h"
#include "engine/random_bytes.h"

// The seed of file `index`'s stream in a run whose own seed is `runSeed`.
std::uint64_t fileStreamSeed(std::uint64_t runSeed, std::int64_t index);

// The contents of one file from its first byte on: the pattern byte (zero, one), or for
// random fill the pseudo-random stream of the file's seed.
class PatternSource {
public:
    PatternSource(FillType fillType, std::uint64_t fileSeed);

    // The next `size` bytes of the file's contents. Sizes that are multiples of 64
    // keep the random stream unbroken (blocks, pieces and steps all are).
    void fill(unsigned char* into, std::size_t size);

    // Passes over the next `bytes` bytes (a multiple of 64), fast at any distance: the
    // source then gives the file's contents from that offset on.
    void skip(std::uint64_t bytes);

    // Whether every byte is the same: a buffer filled once then serves every block.
    bool isConstant() const { return !stream_.has_value(); }

private:
    unsigned char byte_ = 0x00;
    std::optional<RandomBytesGenerator> stream_;
};
