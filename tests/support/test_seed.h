// The seed of a test that draws random values: printed, so that a failure can be
// replayed with VELLUMITE_TEST_SEED=<n>.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace testsupport {

inline std::uint64_t testSeed() {
    static const std::uint64_t seed = [] {
        std::uint64_t chosen = 0;
        if (const char* given = std::getenv("VELLUMITE_TEST_SEED"); given && *given) {
            chosen = std::strtoull(given, nullptr, 10);
        } else {
            std::random_device entropy;
            chosen = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
        }
        std::fprintf(stderr, "VELLUMITE_TEST_SEED=%llu\n", static_cast<unsigned long long>(chosen));
        return chosen;
    }();
    return seed;
}

}  // namespace testsupport
