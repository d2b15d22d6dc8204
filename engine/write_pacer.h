// Holds a run's writes to a rate: a token bucket that fills at the rate and holds at
// most one second of it, so that a pause (a file read back, a slow medium) is made
// up for by at most one second's worth of faster writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

class WritePacer {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Sleep = std::function<void(Clock::duration)>;

    // `bytesPerSecond` 0 or less: no pace, nothing ever waits. The bucket begins
    // empty when the pacer is made: by any time t after that, the bytes let through
    // exceed the rate times t by at most the last write.
    explicit WritePacer(std::int64_t bytesPerSecond, Now now = Clock::now, Sleep sleep = {});

    // Before a write of `bytes`: waits while the writes let through so far are ahead
    // of the rate, then counts these. The wait is cut short when `giveUp` answers yes
    // (a stop request), asked at least every waitSlice.
    void beforeWrite(std::int64_t bytes, const std::function<bool()>& giveUp = {});

    bool paces() const { return bytesPerSecond_ > 0; }

    static constexpr std::chrono::milliseconds waitSlice{100};

private:
    // Adds what the time since the last look brings, up to one second's worth.
    void refill();

    const std::int64_t bytesPerSecond_;
    Now now_;
    Sleep sleep_;
    Clock::time_point last_;
    // Bytes that may still go through now; below zero while the writes are ahead.
    double tokens_ = 0;
};
