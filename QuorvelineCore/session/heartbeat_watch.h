#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorveline {

// Heartbeat timing of one channel: how often it ticks and the longest silence
// it accepts from the peer.
struct Heartbeat {
    std::chrono::nanoseconds interval = std::chrono::seconds{5};
    std::chrono::nanoseconds timeout = std::chrono::seconds{30};

    friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};

// The bookkeeping behind a channel's heartbeat, free of timers and sockets.
// Every time value is an uptime reading (CLOCK_BOOTTIME), so a machine that
// slept shows up as one long gap between two ticks rather than as silence.
class HeartbeatWatch {
  public:
    struct TickOutcome {
        // Set when the tick itself came late (the machine slept): the whole
        // seconds of the gap. The peer's silence was forgiven.
        std::optional<std::int64_t> sleptSeconds;
        // Set when the peer has been silent too long: the whole seconds of silence.
        std::optional<std::int64_t> silentSeconds;
        bool sendPing = false;
    };

    HeartbeatWatch(Heartbeat heartbeat, std::chrono::nanoseconds now)
        : heartbeat_(heartbeat), lastSignAt_(now), lastTickAt_(now) {}

    // Starts counting afresh from now (the link just became ready).
    void restart(std::chrono::nanoseconds now);
    // Any frame from the peer, or a bulk frame the peer accepted.
    void markSign(std::chrono::nanoseconds now) { lastSignAt_ = now; }
    // Silence does not end the link before now + duration; never moves earlier.
    void tolerateSilence(std::chrono::nanoseconds now, std::chrono::nanoseconds duration);
    TickOutcome tick(std::chrono::nanoseconds now, bool peerDoesNotRead);

    const Heartbeat& heartbeat() const { return heartbeat_; }
    std::chrono::nanoseconds lastSignAt() const { return lastSignAt_; }
    std::optional<std::chrono::nanoseconds> silenceToleratedUntil() const {
        return silenceToleratedUntil_;
    }

  private:
    Heartbeat heartbeat_;
    std::chrono::nanoseconds lastSignAt_;
    std::chrono::nanoseconds lastTickAt_;
    std::optional<std::chrono::nanoseconds> silenceToleratedUntil_;
};

}  // namespace quorveline
