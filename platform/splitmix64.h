// splitmix64: a 64-bit value spread over one that looks unrelated to its neighbours, as
// the seed of a generator wants it. Plain arithmetic, for any layer.
#pragma once

#include <cstdint>

namespace platform {

// The sequence's step: 2^64 divided by the golden ratio, odd, so that its multiples
// by different numbers below 2^64 all differ.
inline constexpr std::uint64_t splitMix64Gamma = 0x9E3779B97F4A7C15ULL;

// Advances the sequence's `state` by one step and answers that step's value.
constexpr std::uint64_t splitMix64(std::uint64_t& state) {
    std::uint64_t z = (state += splitMix64Gamma);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace platform
