#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorveline {

// Who gets a place among the connections of a listener whose handshake is not
// over, and who waits for one. The listener tells it what happens (a
// newcomer, a whole message that moves a handshake on, an end) with the time
// it happened; it answers with what the listener is to do. No sockets, no
// clock of its own: the same rules serve every listener and run over virtual
// time in tests.
//
// - A connection's age is how long it has been its peer's turn: since it got
//   its place or since its peer's last whole message that moved its handshake
//   on. Bytes of an unfinished message, keep-alives and pings are not
//   progress. Time the listener kept the peer's reading paused counts too: a
//   peer that stalls a message this side cannot take whole stalls all the
//   same. A connection waiting on this side (a person's answer) does not age.
// - With every place taken, a waiter takes the place of a connection older
//   than `makeWayAfter`: one from the address holding the most places, and of
//   those the oldest. Nobody younger is ever closed for a newcomer, so an
//   honest peer answering within a round trip keeps its place.
// - An address holds `placesPerAddress` at most: its newcomer beyond that
//   takes the place of one of the address's own connections past the
//   minimum, or waits.
// - Waiters are served first come, first served: those whose first message is
//   whole before those that sent none yet, and those from an address holding
//   no place before those from one that does.
// - The line holds `waitingLine` at most. Past it a waiter is closed unread:
//   first one that sent nothing whole for `firstBytesGrace`, then one of an
//   address that has more than its places' worth (one silent, the oldest,
//   or else the newest), then the newest.
//   While none of the first two kinds waits, the listener stops accepting
//   (mayAccept()), and newcomers wait in the system's queue in their order.
// - An end is an end: nothing is remembered of a connection that left.
class AdmissionPolicy {
  public:
    using Time = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;
    using Id = std::uint64_t;

    struct Limits {
        std::size_t places = 64;
        std::size_t placesPerAddress = 8;
        std::size_t waitingLine = 96;
        // Above an honest peer's round trip over a slow wireless network.
        Duration makeWayAfter = std::chrono::seconds{1};
        // How long a waiter may take for its first message to arrive whole
        // before it counts as silent: a peer sends it as soon as it is
        // connected, so it travels right behind the connection's own.
        Duration firstBytesGrace = std::chrono::milliseconds{100};
    };

    // What the listener does, in the order given.
    struct Action {
        enum class Kind {
            place,     // the waiter `id` gets its place: start its handshake
            makeWay,   // the placed `id` closes, its place going to a waiter
            turnAway,  // the waiter `id` closes unread: the line is full
        };
        Kind kind;
        Id id;
        Duration age{};  // makeWay: the closed connection's age
        friend bool operator==(const Action&, const Action&) = default;
    };

    explicit AdmissionPolicy(Limits limits);

    const Limits& limits() const { return limits_; }

    // A newcomer, unread; `wholeFirstMessage`: its first message already
    // arrived whole. Its own place, if it gets one, is among the actions.
    std::vector<Action> arrive(Id id, const std::string& address, bool wholeFirstMessage, Time now);
    // A waiter's first message arrived whole.
    void heardWhole(Id id);
    // A whole message of a placed connection moved its handshake on: its
    // peer's turn begins anew.
    void progress(Id id, Time now);
    // The placed connection waits on this side; it ages again from its next
    // progress.
    void awaitingUs(Id id);
    // The connection, placed or waiting, is gone or out of admission (its
    // handshake is over); unknown ids are ignored.
    void leave(Id id);
    // Places for the waiters that may have one now, in line order.
    std::vector<Action> serve(Time now);

    // Whether the listener may take one more newcomer now without closing a
    // waiter it should serve.
    bool mayAccept(Time now) const;
    // When serve() or mayAccept() may answer otherwise with nothing else
    // happening: a placed connection passing the minimum age while some wait,
    // a waiter's grace ending while the line is full. None: not by time alone.
    std::optional<Time> nextCheck(Time now) const;

    std::size_t placedCount() const { return placed_.size(); }
    std::size_t waitingCount() const { return lineIndex_.size(); }
    bool isPlaced(Id id) const { return placed_.count(id) != 0; }
    bool isWaiting(Id id) const { return lineIndex_.count(id) != 0; }
    // Waiters whose first message is not whole yet (the listener looks at
    // them again from time to time).
    std::vector<Id> waitersNotHeard() const;
    // Its age, while placed.
    std::optional<Duration> age(Id id, Time now) const;

  private:
    struct Placed {
        std::string address;
        std::uint64_t order = 0;
        std::optional<Time> turnBegan;  // none: waiting on this side
    };
    struct Waiter {
        Id id = 0;
        std::string address;
        bool whole = false;
        Time arrived{};
    };
    struct AddressCount {
        std::size_t placed = 0;
        std::size_t waiting = 0;
    };

    struct Victim {
        Id id;
        Duration age;
    };
    // The placed connection past the minimum that makes way, from `address`
    // only when given.
    std::optional<Victim> victim(Time now, const std::string* address) const;
    void place(std::uint64_t order, Time now, std::vector<Action>& actions);
    void makeWay(const Victim& victim, std::vector<Action>& actions);
    // The waiter closed when the line is too long.
    std::uint64_t overflowVictim(Time now) const;
    bool silent(const Waiter& waiter, Time now) const;
    bool overAddressShare(const std::string& address) const;
    void forgetWaiter(std::uint64_t order);
    Waiter* waiterAt(std::uint64_t order);
    template <typename F>
    void forEachWaiter(F visit) const {
        for (const auto& [order, waiter] : heard_)
            visit(order, waiter);
        for (const auto& [order, waiter] : unheard_)
            visit(order, waiter);
    }
    void count(const std::string& address, std::ptrdiff_t placed, std::ptrdiff_t waiting);

    Limits limits_;
    std::uint64_t nextOrder_ = 0;
    std::map<Id, Placed> placed_;
    // Waiters by arrival: those whose first message is whole, and the rest.
    std::map<std::uint64_t, Waiter> heard_;
    std::map<std::uint64_t, Waiter> unheard_;
    std::map<Id, std::uint64_t> lineIndex_;
    std::map<std::string, AddressCount> addresses_;
};

}  // namespace quorveline
