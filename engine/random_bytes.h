// Fast pseudo-random bytes (not of cryptographic strength), a stream per seed.
#pragma once

#include <cstddef>
#include <cstdint>

// The machine code the generator can run. The build uses no processor-specific
// options: the fill takes the fastest code this processor can run, chosen when the
// program runs. Every code gives the same bytes from the same seed.
enum class RandomBytesCode {
    Portable,  // any processor (on x86-64: SSE2, which every x86-64 has)
    Avx2,      // x86-64 processors with AVX2
};

bool randomBytesCodeAvailable(RandomBytesCode code);
RandomBytesCode chosenRandomBytesCode();

// A generator with a state of its own: the same seed gives the same stream, whatever
// the code and however the stream is cut into pieces of 64 bytes.
class RandomBytesGenerator {
public:
    explicit RandomBytesGenerator(std::uint64_t seed);
    // Fills `size` bytes with the given code, which must be available.
    void fill(RandomBytesCode code, unsigned char* buffer, std::size_t size);
    // Moves the stream `steps` steps of 64 bytes on, as if that many had been made and
    // dropped, in a few matrix products rather than the steps themselves: the audit
    // reaches the bytes at any offset of a fill file this way.
    void skip(std::uint64_t steps);

    static constexpr int laneCount = 8;

private:
    // Eight independent xoshiro256** generators, word k of lane i at state_[k][i].
    std::uint64_t state_[4][laneCount];
};
