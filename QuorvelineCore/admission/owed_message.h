#pragma once

#include <cstddef>
#include <string_view>

namespace quorveline {

// What a connection in admission owes at one step of its handshake, and who
// owes it. Each listener keeps one table of these, its steps in order, and
// reads it wherever it judges a link: only bytes of the owed message move the
// link's stall clock (AdmissionGate::heard), a whole one moves the link to
// its next step (AdmissionGate::progress), and a step the person owes never
// ages (AdmissionGate::awaitingUs). Of the owed message, no more bytes count
// than an honest peer's has at most (largest): a stranger pacing a message
// far larger, just above the honest pace, stalls from there. Pings, pongs,
// keep-alives and messages of any other kind are owed at no step: they never
// count.
struct OwedMessage {
    enum class Bytes {
        handshakeFlight,  // a flight of the secure channel's own handshake
        frame,            // a frame of the kind the step waits for
        none,             // nothing of the peer's: the person answers
    };
    // The step, as log lines name it.
    std::string_view step;
    // The message owed, for the reader.
    std::string_view message;
    // Which bytes on their way count as that message's.
    Bytes counted;
    // Whether the person, not the peer, owes the next move: the link does
    // not age while it waits.
    bool byPerson = false;
    // The most bytes of it that count as progress: what an honest peer's
    // message of this step has at most, with room to spare.
    std::size_t largest = static_cast<std::size_t>(-1);
};

}  // namespace quorveline
