#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quorveline {

// The time sources a service reads. Wall time stamps messages and records;
// uptime measures intervals and keeps counting while the machine sleeps
// (CLOCK_BOOTTIME), so a gap after sleep is visible to the heartbeat.
class Clock {
  public:
    using WallTime = std::chrono::system_clock::time_point;
    using Uptime = std::chrono::nanoseconds;

    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    virtual Uptime uptime() const = 0;
};

class SystemClock final : public Clock {
  public:
    WallTime now() const override;
    Uptime uptime() const override;
    // The process-wide instance.
    static std::shared_ptr<SystemClock> shared();
};

// Virtual time for tests: it moves only when told to.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(WallTime start = WallTime{std::chrono::seconds{1'700'000'000}})
        : wall_(start) {}

    WallTime now() const override;
    Uptime uptime() const override;
    void advance(std::chrono::nanoseconds by);
    void setNow(WallTime t);

  private:
    mutable std::mutex mutex_;
    WallTime wall_;
    Uptime uptime_{std::chrono::seconds{1000}};
};

// Whole milliseconds since 1970, truncated toward zero.
std::int64_t epochMillis(Clock::WallTime t);
Clock::WallTime fromEpochMillis(std::int64_t ms);

}  // namespace quorveline
