// The pace of --rate on a clock of the test's own: the bytes let through by any time
// stay within the rate times that time and one write, a pause is made up for by at most
// one second's worth, and a stop request cuts a wait short.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "engine/write_pacer.h"

namespace {

using Clock = WritePacer::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::int64_t mib = 1048576;

// A clock that moves only when the pacer sleeps or the test lets time pass.
struct FakeTime {
    Clock::time_point now{seconds(1000)};
    Clock::duration slept{0};
    int sleeps = 0;

    WritePacer pacer(std::int64_t bytesPerSecond) {
        return WritePacer(
            bytesPerSecond, [this] { return now; },
            [this](Clock::duration span) {
                now += span;
                slept += span;
                ++sleeps;
            });
    }
    double secondsSince(Clock::time_point start) const {
        return std::chrono::duration<double>(now - start).count();
    }
};

TEST(WritePacer, WithoutARateNothingWaits) {
    FakeTime time;
    for (const std::int64_t rate : {std::int64_t{0}, std::int64_t{-5}}) {
        WritePacer pacer = time.pacer(rate);
        EXPECT_FALSE(pacer.paces());
        for (int block = 0; block < 1000; ++block) pacer.beforeWrite(mib);
    }
    EXPECT_EQ(time.sleeps, 0);
}

TEST(WritePacer, TheBytesByAnyTimeStayWithinTheRateAndOneWrite) {
    struct Case {
        std::int64_t rate, write;
        Clock::duration eachWriteTakes;  // the medium's own time for a write
    };
    const Case cases[] = {
        {50 * mib, mib, Clock::duration(0)},
        {50 * mib, mib, milliseconds(5)},  // a medium faster than the rate
        {3 * mib, mib, milliseconds(1)},   // a block takes a third of a second
        {1000, mib, Clock::duration(0)},   // far below a block a second: long waits
        {7 * mib + 3, 4096, Clock::duration(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " B/s, writes of " << c.write);
        FakeTime time;
        const Clock::time_point start = time.now;
        WritePacer pacer = time.pacer(c.rate);
        std::int64_t written = 0;
        const int writes = c.rate < c.write ? 5 : 200;
        for (int at = 0; at < writes; ++at) {
            pacer.beforeWrite(c.write);
            // Written once let through: the bound holds at the moment of each write.
            written += c.write;
            EXPECT_LE(static_cast<double>(written),
                      static_cast<double>(c.rate) * time.secondsSince(start) + c.write + 1)
                << "write " << at;
            time.now += c.eachWriteTakes;
        }
        // And over the run the average is the rate: no write waits longer than needed.
        const double average = static_cast<double>(written - c.write) / time.secondsSince(start);
        EXPECT_NEAR(average, static_cast<double>(c.rate), static_cast<double>(c.rate) * 0.01);
    }
}

TEST(WritePacer, AMediumSlowerThanTheRateIsNeverWaitedFor) {
    FakeTime time;
    WritePacer pacer = time.pacer(10 * mib);
    for (int block = 0; block < 100; ++block) {
        pacer.beforeWrite(mib);
        time.now += milliseconds(150);  // under 7 MiB/s
    }
    EXPECT_EQ(time.sleeps, 0);
}

TEST(WritePacer, APauseIsMadeUpForByAtMostOneSecondsWorth) {
    // A file read back for ten seconds: afterwards a burst of one second's worth goes
    // through at once, then the rate holds again.
    FakeTime time;
    WritePacer pacer = time.pacer(8 * mib);
    for (int block = 0; block < 16; ++block) pacer.beforeWrite(mib);
    time.now += seconds(10);
    const Clock::time_point resumed = time.now;
    int atOnce = 0;
    while (time.now == resumed) {
        pacer.beforeWrite(mib);
        if (time.now == resumed) ++atOnce;
        ASSERT_LT(atOnce, 100) << "the burst has no bound";
    }
    EXPECT_EQ(atOnce, 9);  // one second's worth, and the write that takes it below zero
    for (int block = 0; block < 80; ++block) pacer.beforeWrite(mib);
    EXPECT_NEAR(time.secondsSince(resumed), 80.0 / 8 + 1.0 / 8, 0.02);
}

TEST(WritePacer, AStopRequestCutsTheWaitShort) {
    // At one byte a second the second write would wait twelve days.
    FakeTime time;
    WritePacer pacer = time.pacer(1);
    pacer.beforeWrite(mib);
    int asked = 0;
    pacer.beforeWrite(mib, [&asked] { return ++asked == 3; });
    EXPECT_EQ(asked, 3);
    // Asked before each slice of the wait, and no slice is longer than waitSlice.
    EXPECT_EQ(time.sleeps, 2);
    EXPECT_LE(time.slept, 2 * WritePacer::waitSlice);
}

}  // namespace
