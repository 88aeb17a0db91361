/*
 * Samples the running byte count at most every 100 ms and fails when, since the newest sample at
 * least a window old, fewer bytes arrived than the window's quota.
 */
#include "net/rate_floor.h"

namespace zandrel::net {

// The quota is the rate scaled to the window: 1024 bytes a second over 30000 ms gives 30720 bytes.
RateFloor::RateFloor(int bytesPerSecond, int windowMs)
    : floor_(static_cast<std::int64_t>(bytesPerSecond) * windowMs / 1000), window_(windowMs) {}

bool RateFloor::tooSlow(Clock::time_point now, std::int64_t bytes) {
    if (floor_ <= 0) return false;
    if (samples_.empty() || now - samples_.back().at >= kSampleEvery)
        samples_.push_back({now, bytes});
    while (samples_.size() >= 2 && samples_[1].at <= now - window_) samples_.pop_front();
    return now - samples_.front().at >= window_ && bytes - samples_.front().bytes < floor_;
}

}  // namespace zandrel::net
