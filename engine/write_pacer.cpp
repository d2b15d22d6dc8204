/*
 * Implements the token bucket. refill adds the elapsed time times the rate, capped at one second's
 * worth. beforeWrite sleeps in bounded slices while the balance is negative, then charges the
 * write, which may push the balance below zero.
 */
#include "engine/write_pacer.h"

#include <algorithm>
#include <thread>
#include <utility>

WritePacer::WritePacer(std::int64_t bytesPerSecond, Now now, Sleep sleep)
    : bytesPerSecond_(bytesPerSecond),
      now_(std::move(now)),
      sleep_(sleep ? std::move(sleep) : Sleep([](Clock::duration span) {
          std::this_thread::sleep_for(span);
      })) {
    if (paces()) last_ = now_();
}

void WritePacer::refill() {
    const Clock::time_point now = now_();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    if (seconds <= 0) return;
    const double rate = static_cast<double>(bytesPerSecond_);
    tokens_ = std::min(tokens_ + seconds * rate, rate);
}

void WritePacer::beforeWrite(std::int64_t bytes, const std::function<bool()>& giveUp) {
    if (!paces()) return;
    refill();
    while (tokens_ < 0) {
        if (giveUp && giveUp()) break;
        const auto ahead = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(-tokens_ / static_cast<double>(bytesPerSecond_)));
        // At least a tick, so that a clock that moves in steps still gets there.
        sleep_(std::clamp<Clock::duration>(ahead, Clock::duration(1), waitSlice));
        refill();
    }
    // Charging after the wait lets one write overdraw: at 1 MiB/s, a 4 MiB write leaves about -4
    // MiB, so the next write waits about four seconds.
    tokens_ -= static_cast<double>(bytes);
}
