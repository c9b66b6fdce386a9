#include "NearbyShare/receiver/handshake_deadline.h"

#include <algorithm>

namespace quorveline::nearby {

bool HandshakeDeadline::arriving(const Limits& limits, const Seen& seen) {
    if (!seen.unfinished)
        return false;
    const Duration roundTrip =
        std::clamp(seen.roundTrip, Duration::zero(), limits.roundTripAllowance);
    return seen.silence < limits.progressGrace + roundTrip;
}

HandshakeDeadline::Duration HandshakeDeadline::room(const Limits& limits, const Seen& seen) {
    if (!arriving(limits, seen) || seen.announced == 0 || seen.announced > seen.stepLargest)
        return Duration::zero();
    const auto needs = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(
        static_cast<double>(seen.announced) /
        static_cast<double>(std::max<std::size_t>(limits.honestPace, 1))));
    return std::min(needs, limits.roomCap);
}

HandshakeDeadline::Duration HandshakeDeadline::turnsRoom(const Limits& limits, const Seen& seen) {
    const Duration roundTrip =
        std::clamp(seen.roundTrip, Duration::zero(), limits.roundTripAllowance);
    return static_cast<Duration::rep>(std::min<std::size_t>(seen.turns, 7)) * roundTrip;
}

HandshakeDeadline::Verdict HandshakeDeadline::judge(const Limits& limits, const Seen& seen) {
    const Duration zero = Duration::zero();
    const bool stillArriving = arriving(limits, seen);
    Duration next = Duration::max();
    if (limits.handshake > zero) {
        const Duration whole = seen.sinceStart - std::min(seen.heldByUs, limits.heldByUsCap);
        const Duration turns = limits.handshake + turnsRoom(limits, seen);
        const Duration limit = turns + room(limits, seen);
        if (whole >= limit)
            return {Kind::late};
        next = limit - whole;
        // Within the room only while the message arrives: looked at again.
        if (whole >= turns)
            next = std::min(next, limits.progressGrace);
    }
    if (limits.step > zero) {
        if (seen.stepSoFar < limits.step)
            next = std::min(next, limits.step - seen.stepSoFar);
        else if (stillArriving)
            next = std::min(next, limits.progressGrace);
        else
            return {Kind::stepLate};
    }
    return {Kind::onTime, next};
}

}  // namespace quorveline::nearby
