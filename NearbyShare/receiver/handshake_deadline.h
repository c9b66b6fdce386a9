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
// - The whole's deadline then has room for what the message announced
//   needs at the honest pace (each byte 1/honestPace s), never more than
//   `roomCap`; a message announced larger than the step's has at most from
//   an honest peer is not the one owed, and earns none. So a large
//   offer crosses a slow link, and a stranger pacing a large message keeps
//   its place at most that much longer, sending its bytes all that time.
// - Each of the peer's turns so far takes a round trip before its first byte
//   can arrive: the whole's deadline has that much more for each, the round
//   trip as the system measured it, up to `roundTripAllowance` (at most seven
//   turns: its connection request to its introduction).
// - Time this side held the peer's reading while bytes of the message owed
//   already waited for it (the holding budget's pauses) is the budget's, not
//   the peer's: it does not count against the whole either, up to
//   `heldByUsCap` in all. A stranger that gets itself held that way (the
//   total full, its message within what its step owes) gains that much at
//   most; what it sends past the step's message earns none of it.
// - A round trip the system never sees (a relay in user space between) earns
//   no tolerance: such a link's gaps longer than the grace end its message.
struct HandshakeDeadline {
    using Duration = std::chrono::steady_clock::duration;

    struct Limits {
        Duration handshake{};  // zero: none
        Duration step{};       // zero: none but the whole's
        Duration progressGrace = std::chrono::seconds{1};
        Duration roundTripAllowance = std::chrono::milliseconds{1500};
        std::size_t honestPace = 2048;
        Duration roomCap{};
        Duration heldByUsCap{};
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
        Duration heldByUs{};          // its reading held while its bytes waited
    };

    enum class Kind { onTime, stepLate, late };
    struct Verdict {
        Kind kind = Kind::onTime;
        // onTime: when to look again (Duration::max(): never).
        Duration next = Duration::max();
        friend bool operator==(const Verdict&, const Verdict&) = default;
    };

    static bool arriving(const Limits& limits, const Seen& seen);
    // The room the whole's deadline has now on top of `handshake` for the
    // message still arriving, and for the turns' round trips.
    static Duration room(const Limits& limits, const Seen& seen);
    static Duration turnsRoom(const Limits& limits, const Seen& seen);
    static Verdict judge(const Limits& limits, const Seen& seen);
};

}  // namespace quorveline::nearby
