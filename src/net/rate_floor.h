#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace zandrel::net {

// Whether a body arrives at a minimum rate: fewer than bytesPerSecond on average over the last
// window is too slow. The first window counts from the first question on (the connection), so a
// slow start is not a trickle; then it slides. 0 bytes a second never fails.
class RateFloor {
public:
    using Clock = std::chrono::steady_clock;

    RateFloor(int bytesPerSecond, int windowMs);

    // bytes: all that has arrived so far, never less than at the last question.
    bool tooSlow(Clock::time_point now, std::int64_t bytes);

private:
    static constexpr auto kSampleEvery = std::chrono::milliseconds(100);
    struct Sample {
        Clock::time_point at;
        std::int64_t bytes;
    };
    std::int64_t floor_;  // bytes a window must bring
    std::chrono::milliseconds window_;
    std::deque<Sample> samples_;
};

}  // namespace zandrel::net
