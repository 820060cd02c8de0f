#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace dataplane {

// A token bucket for the creation of table entries: up to `burst` at once, then `perSecond`. Time is
// passed in by the caller, so the bucket holds no clock of its own.
class CreationRate {
public:
    using Clock = std::chrono::steady_clock;

    CreationRate(double perSecond, double burst) : perSecond_(perSecond), burst_(burst), tokens_(burst) {}

    // Whether one more entry may be created now; counts it when so.
    bool take(Clock::time_point now) {
        refill(now);
        if (tokens_ < 1.0)
            return false;
        tokens_ -= 1.0;
        return true;
    }

    // Whether the bucket is back at its full burst: such a bucket can be forgotten and made anew
    // without giving anyone more than a fresh one would.
    bool full(Clock::time_point now) const {
        const double elapsed = last_ == Clock::time_point{} || now <= last_
                                   ? 0.0
                                   : std::chrono::duration<double>(now - last_).count();
        return tokens_ + elapsed * perSecond_ >= burst_;
    }

private:
    void refill(Clock::time_point now) {
        if (last_ != Clock::time_point{} && now > last_)
            tokens_ =
                std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * perSecond_);
        last_ = now;
    }

    double perSecond_;
    double burst_;
    double tokens_;
    Clock::time_point last_{};
};

} // namespace dataplane
