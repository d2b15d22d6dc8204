#include "engine/pattern_source.h"

#include <cstring>

#include "platform/splitmix64.h"

std::uint64_t fileStreamSeed(std::uint64_t runSeed, std::int64_t index) {
    // The generator spreads its seed itself; distinct values are all it needs, and
    // splitmix64's odd step multiplied by distinct indexes gives them.
    return runSeed ^ (platform::splitMix64Gamma * (static_cast<std::uint64_t>(index) + 1));
}

PatternSource::PatternSource(FillType fillType, std::uint64_t fileSeed) {
    if (fillType == FillType::Random) {
        stream_.emplace(fileSeed);
    } else {
        byte_ = fillType == FillType::AllOne ? 0xFF : 0x00;
    }
}

void PatternSource::fill(unsigned char* into, std::size_t size) {
    if (stream_) {
        stream_->fill(chosenRandomBytesCode(), into, size);
    } else {
        std::memset(into, byte_, size);
    }
}

void PatternSource::skip(std::uint64_t bytes) {
    if (stream_) stream_->skip(bytes / 64);
}
