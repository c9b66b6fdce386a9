/*
 * Judges, from a snapshot of one connection and a set of limits, whether its handshake is still in
 * time and when it should be looked at again. `judge` gives the verdict. It asks `arriving`
 * whether a message is still coming in and `finishesInTime` whether that message has earned extra
 * room, which in turn rests on `timeToFinish` and `turnsRoom`. Nothing is kept between calls, so
 * the same limits and snapshot give the same answer.
 */
#include "NearbyShare/receiver/handshake_deadline.h"

#include <algorithm>
#include <cmath>

namespace quorveline::nearby {

bool HandshakeDeadline::arriving(const Limits& limits, const Seen& seen) {
    if (!seen.unfinished)
        return false;
    const Duration roundTrip =
        std::clamp(seen.roundTrip, Duration::zero(), limits.roundTripAllowance);
    // With a grace of 1 s and an allowance of 1.5 s, a measured round trip of 2 s counts as 1.5 s,
    // so the peer may be silent for just under 2.5 s.
    return seen.silence < limits.progressGrace + roundTrip;
}

HandshakeDeadline::Duration HandshakeDeadline::timeToFinish(const Limits& limits,
                                                            const Seen& seen) {
    // With no announced size or no byte arrived there is no pace to project from, and a size above
    // what the step allows can never be a message it owes.
    if (seen.announced == 0 || seen.announced > seen.stepLargest || seen.arrived == 0)
        return Duration::max();
    if (seen.arrived >= seen.announced)
        return Duration::zero();
    // The grace pads the time so that a first burst does not pass for a huge pace: 1000 bytes in
    // an instant count as 1000 bytes/s with a grace of 1 s. The floor below keeps the division
    // finite when both parts are zero.
    const double seconds = std::chrono::duration<double>(
                               std::max(seen.arrivingFor, Duration::zero()) + limits.progressGrace)
                               .count();
    const double pace = static_cast<double>(seen.arrived) / std::max(seconds, 1e-3);
    const double bytesLeft = static_cast<double>(seen.announced - seen.arrived);
    double left = bytesLeft / pace;
    // Over a long round trip TCP is still opening its window: what arrives
    // in a round trip doubles each one, so far from the pace it shows so far.
    const double roundTrip =
        std::chrono::duration<double>(
            std::clamp(seen.roundTrip, Duration::zero(), limits.roundTripAllowance))
            .count();
    if (roundTrip >= minGrowingRoundTrip) {
        // At 10000 bytes/s and 0.2 s a round trip brings 2000 bytes; 14000 bytes left are 7 such
        // loads, which doubling brings in log2(7 + 1) = 3 round trips: 0.6 s instead of 1.4 s.
        const double roundTrips = std::log2(bytesLeft / (pace * roundTrip) + 1.0);
        left = std::min(left, std::ceil(roundTrips) * roundTrip);
    }
    // Past a day it may as well never finish, and the cast stays in range.
    if (left > 86400.0)
        return Duration::max();
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(left));
}

HandshakeDeadline::Duration HandshakeDeadline::turnsRoom(const Limits& limits, const Seen& seen) {
    const Duration roundTrip =
        std::clamp(seen.roundTrip, Duration::zero(), limits.roundTripAllowance);
    return static_cast<Duration::rep>(std::min<std::size_t>(seen.turns, 7)) * roundTrip;
}

bool HandshakeDeadline::finishesInTime(const Limits& limits, const Seen& seen) {
    if (!arriving(limits, seen))
        return false;
    const Duration left = timeToFinish(limits, seen);
    if (left == Duration::max())
        return false;
    const Duration held = std::min(seen.heldByUs + seen.heldNow, limits.heldByUsCap);
    const Duration whole = seen.sinceStart - held;
    const Duration base = limits.handshake + turnsRoom(limits, seen);
    // Time spent before the base deadline costs no room. With a base of 10 s, 12 s spent and 3 s
    // left to go, 5 s of `roomCap` are needed.
    const Duration intoRoom = std::max(whole - base, Duration::zero());
    return intoRoom + left <= limits.roomCap;
}

HandshakeDeadline::Verdict HandshakeDeadline::judge(const Limits& limits, const Seen& seen) {
    const Duration zero = Duration::zero();
    const bool stillArriving = arriving(limits, seen);
    Duration next = Duration::max();
    if (limits.ceiling > zero) {
        // Compared with the plain time since the connection, held time included, and first, so
        // that neither room nor holding can stretch it.
        if (seen.sinceStart >= limits.ceiling)
            return {Kind::late, Duration::max(), Passed::ceiling, limits.ceiling};
        next = limits.ceiling - seen.sinceStart;
    }
    if (limits.handshake > zero) {
        const bool finishes = finishesInTime(limits, seen);
        // The current pause is credited only to a message that will finish; earlier ones count
        // either way, both under the one cap.
        const Duration held =
            std::min(seen.heldByUs + (finishes ? seen.heldNow : zero), limits.heldByUsCap);
        const Duration whole = seen.sinceStart - held;
        const Duration turns = limits.handshake + turnsRoom(limits, seen);
        const Duration limit = turns + (finishes ? limits.roomCap : zero);
        if (whole >= limit)
            return {Kind::late, Duration::max(), finishes ? Passed::room : Passed::handshake,
                    limit + held};
        next = std::min(next, limit - whole);
        // Within the room only while the message arrives at its pace, and
        // the held time counts only while it does: looked at again.
        if (whole >= turns || (seen.heldNow > zero && stillArriving))
            next = std::min(next, limits.progressGrace);
    }
    if (limits.step > zero) {
        // A step that overran is spared while its message arrives, but the checks above have
        // already had their say.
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
