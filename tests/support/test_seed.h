// The seed of a test's random choices, so that a failure can be replayed: drawn anew
// for each process and printed, or taken from VELLUMITE_TEST_SEED (decimal) when that
// is set, as in `VELLUMITE_TEST_SEED=1234 ctest -R <the case>`.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace testsupport {

// The same seed for every call in one process; printed to stderr, as
// VELLUMITE_TEST_SEED=<n>, the first time.
inline std::uint64_t testSeed() {
    static const std::uint64_t seed = [] {
        std::uint64_t chosen = 0;
        if (const char* given = std::getenv("VELLUMITE_TEST_SEED")) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long parsed = std::strtoull(given, &end, 10);
            if (*given < '0' || *given > '9' || end == given || *end != '\0' || errno == ERANGE) {
                // A seed that was asked for and cannot be had must not pass for another.
                std::fprintf(stderr, "VELLUMITE_TEST_SEED=%s is no decimal number below 2^64\n", given);
                std::exit(2);
            }
            chosen = parsed;
        } else {
            std::random_device entropy;
            chosen = (std::uint64_t{entropy()} << 32) ^ entropy();
        }
        std::fprintf(stderr, "VELLUMITE_TEST_SEED=%llu\n", static_cast<unsigned long long>(chosen));
        std::fflush(stderr);
        return chosen;
    }();
    return seed;
}

}  // namespace testsupport
