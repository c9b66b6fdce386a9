#pragma once

#include <chrono>
#include <cstddef>

namespace quorveline::nearby {

// When a receiving connection's handshake is late, from what was seen of it:
// no clock of its own, so that the same rule runs over virtual time in tests.
//
// - Each step of the handshake has `step` from the moment it is the peer's
//   turn, leaving out the time this side kept its reading paused; the whole
//   handshake has `handshake`, from the connection.
// - A message still arriving is not cut by either. It is arriving while a
//   frame or a byte payload is begun and not whole and the peer's last bytes
//   came within `progressGrace` plus its round trip as the system measured
//   it (up to `roundTripAllowance`): over a long round trip TCP brings a
//   window's worth once a round trip, and nothing between. A step still
//   arriving is looked at again after the grace, up to the whole's deadline.
// - Each of the peer's turns so far takes a round trip before its first byte
//   can arrive: the whole's deadline has that much more for each, the round
//   trip as the system measured it, up to `roundTripAllowance` (at most seven
//   turns: its connection request to its introduction).
// - Only bytes that arrived buy time. The whole's deadline has `roomCap` more
//   for a message still arriving, within what its step owes, that would be
//   whole within that room at the pace its bytes have arrived so far (those
//   waiting for us in the system included, over the time since its first
//   byte less the time we held it, and the grace: held, a sender waits on
//   us, not on its link); looked at again each
//   grace, it loses the room once its pace no longer gets it there. Over a
//   round trip the system measured at `minGrowingRoundTrip` or longer, the
//   pace is taken to double each round trip, as TCP's window opens. What it
//   announced alone earns nothing: a stranger pacing a large message far
//   slower than it would finish is cut where the deadline would cut a
//   silent one.
// - Time this side held the peer's reading while bytes of the message owed
//   already waited for it (the holding budget's pauses) is the budget's, not
//   the peer's: it does not count against the whole either, up to
//   `heldByUsCap` in all, but only for messages that went on to be whole or
//   would be within the room at their pace; a stranger held with a message it
//   never finishes gains nothing from it.
// - Whatever the above add up to, no handshake outlives `ceiling` from its
//   connection: the worst a stranger can hold a place, however it paces,
//   waits or is held. It is what the slowest honest phone served needs.
// - A round trip the system never sees (a relay in user space between) earns
//   no tolerance: such a link's gaps longer than the grace end its message.
struct HandshakeDeadline {
    using Duration = std::chrono::steady_clock::duration;

    // Round trips from which TCP's opening window shows in a message's pace.
    static constexpr double minGrowingRoundTrip = 0.1;  // seconds

    struct Limits {
        Duration handshake{};  // zero: none
        Duration step{};       // zero: none but the whole's
        Duration progressGrace = std::chrono::seconds{1};
        Duration roundTripAllowance = std::chrono::milliseconds{1500};
        Duration roomCap{};
        Duration heldByUsCap{};
        Duration ceiling{};  // zero: none past the others
    };

    // What was seen of the connection at the moment it is judged.
    struct Seen {
        Duration sinceStart{};        // wall clock since the connection
        Duration stepSoFar{};         // since its step began, less paused reading
        Duration silence{};           // since its last bytes, less paused reading
        Duration roundTrip{};         // the system's measure of it, if any
        std::size_t turns = 1;        // of the peer's, this one included
        bool unfinished = false;      // a frame or byte payload begun, not whole
        std::size_t announced = 0;    // what the unfinished message announced
        std::size_t stepLargest = 0;  // what the step's message has at most
        std::size_t arrived = 0;      // of the unfinished message, waiting ones included
        Duration arrivingFor{};       // since its first byte, less the time we held it
        Duration heldByUs{};          // reading held while bytes of messages since whole waited
        Duration heldNow{};           // the same, for the message still arriving
    };

    enum class Kind { onTime, stepLate, late };
    // Which of the whole's deadlines a late handshake passed.
    enum class Passed {
        handshake,  // `handshake` and its turns' round trips, no message earning room
        room,       // those and the room of a message still arriving at its pace
        ceiling,    // `ceiling`
    };
    struct Verdict {
        Kind kind = Kind::onTime;
        // onTime: when to look again (Duration::max(): never).
        Duration next = Duration::max();
        // late: the deadline passed, and what it came to with the time held
        // by us left out.
        Passed passed = Passed::handshake;
        Duration limit{};
        friend bool operator==(const Verdict&, const Verdict&) = default;
    };

    static bool arriving(const Limits& limits, const Seen& seen);
    // How long the unfinished message still takes at the pace its bytes came;
    // Duration::max() when it can never be one its step owes.
    static Duration timeToFinish(const Limits& limits, const Seen& seen);
    // Whether the message still arriving would be whole within the room the
    // whole's deadline gives it, at its pace; the time held by us counted as
    // the budget's.
    static bool finishesInTime(const Limits& limits, const Seen& seen);
    static Duration turnsRoom(const Limits& limits, const Seen& seen);
    static Verdict judge(const Limits& limits, const Seen& seen);
};

}  // namespace quorveline::nearby
