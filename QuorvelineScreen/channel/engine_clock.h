#pragma once

// The one clock of the extra-display engine: nanoseconds of CLOCK_MONOTONIC,
// which stands still while the computer sleeps, so every screen time (reads,
// write completions, pings, deadlines) is on the same scale. Not the control
// heartbeat's clock, which must see sleep.

#include <cstdint>
#include <memory>

namespace quorveline {

class EngineClock {
  public:
    virtual ~EngineClock() = default;
    virtual std::int64_t nanos() const = 0;
};

class MonotonicEngineClock final : public EngineClock {
  public:
    std::int64_t nanos() const override;
    static std::shared_ptr<const EngineClock> shared();
};

}  // namespace quorveline
