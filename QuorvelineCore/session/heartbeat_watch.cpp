/*
 * Turns uptime readings supplied by the caller into a verdict on the link at each heartbeat tick;
 * no clock is read here. A tick first checks whether it came late itself, and only an on-time tick
 * measures the peer's silence.
 */
#include "QuorvelineCore/session/heartbeat_watch.h"

namespace quorveline {

namespace {
std::int64_t wholeSeconds(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}
}  // namespace

void HeartbeatWatch::restart(std::chrono::nanoseconds now) {
    lastSignAt_ = now;
    lastTickAt_ = now;
}

void HeartbeatWatch::tolerateSilence(std::chrono::nanoseconds now,
                                     std::chrono::nanoseconds duration) {
    const auto until = now + duration;
    if (!silenceToleratedUntil_ || until > *silenceToleratedUntil_)
        silenceToleratedUntil_ = until;
}

HeartbeatWatch::TickOutcome HeartbeatWatch::tick(std::chrono::nanoseconds now,
                                                 bool peerDoesNotRead) {
    TickOutcome outcome;
    const auto gap = now - lastTickAt_;
    lastTickAt_ = now;
    // With the default 5 s interval, a 12 s gap exceeds 10 s: sleptSeconds becomes 12 and the last
    // sign moves to now. A gap of exactly 10 s still counts as on time.
    if (gap > 2 * heartbeat_.interval) {
        outcome.sleptSeconds = wholeSeconds(gap);
        lastSignAt_ = now;
    } else {
        const auto silence = now - lastSignAt_;
        const bool tolerated = silenceToleratedUntil_ && now < *silenceToleratedUntil_;
        if (silence > heartbeat_.timeout && !tolerated) {
            outcome.silentSeconds = wholeSeconds(silence);
            return outcome;
        }
    }
    outcome.sendPing = !peerDoesNotRead;
    return outcome;
}

}  // namespace quorveline
