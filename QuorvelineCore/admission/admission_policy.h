#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorveline {

// Who gets a place among the connections of a listener whose handshake is not
// over, and who waits for one. The listener tells it what happens (a
// newcomer, bytes of a message on their way, a whole message that moves a
// handshake on, an end) with the time it happened; it answers with what the
// listener is to do. No sockets, no clock of its own: the same rules serve
// every listener and run over virtual time in tests.
//
// - A connection is stalled for as long as its peer owes it a message and
//   sends it slower than an honest link would: its stall clock starts when
//   its peer's turn begins (its place, or its last whole message that moved
//   its handshake on) and each byte of the message still arriving moves the
//   clock on by 1/honestPace s, never past the present. A message arriving
//   at any real link's pace keeps the clock at the present; a trickle barely
//   moves it; keep-alives, pings and other whole messages that move nothing
//   on are not bytes of that message. Nor are bytes past the largest the
//   owed message has from an honest peer (its turn's owedAtMost): a peer
//   pacing a message far larger than any honest one, just above the honest
//   pace, ages from there as one that sends nothing. A connection waiting
//   on this side (a person's answer) is not stalled and never makes way, so
//   the listener that lets one wait bounds that state with a count and a
//   deadline of its own: one connection for each peer identity, no more in
//   all than the person is asked at once, each until the question expires
//   (the control server's pairingsAwaitingPerson). Nor is one whose
//   reading this side paused while bytes of that message already wait for
//   it (the system holds them): its clock stands still until reading goes
//   on. That too has the listener's bound: Quick Share reports such a pause
//   only while the held frame is no larger than the message its step owes,
//   and its handshake's deadline leaves such pauses out only up to
//   heldByUsAllowance (10 s) in all, so a stranger that gets itself held
//   keeps its place that much longer at most; its holding budget lets the
//   message closest to done read first, so an honest sender's pause is short.
//   A paused link whose bytes are not here yet stalls as any other.
//   Nor, once in each of its peer's turns, is one whose peer's bytes already
//   wait here unread while its reading goes on, at the moment it would make
//   way (the listener answers when asked: unreadHere()): those bytes wait
//   for this side, busy elsewhere, not for the peer. It keeps its place
//   until they are read, or for makeWayAfter at most, and then stalls from
//   where its clock stands. Only a new turn (a whole message that moves its
//   handshake on) earns that again, so a stranger that keeps bytes, junk or
//   not, in the system's queue keeps its place makeWayAfter longer at most
//   for each step of its handshake it really takes.
// - A stalled connection may make way for a waiter once its stall passes
//   its grace (makeWayAfter on its first turn, answerGrace on those that
//   answer ours) plus its round trip (up to roundTripAllowance): a turn
//   takes the peer a round trip before its first byte can arrive, and a slow
//   network's round trip is no stall. The round trip is the longest of the
//   system's measure of the link and what the peer's own turns took to their
//   first byte: its first message after it connected (a one-way trip from
//   when the listener took it, or from the connection itself where the
//   listener tells how long before that was (connectedAgo); for bytes that
//   came before it was taken, only as the system saw them: the time they
//   then waited in its queue is this side's, not the link's), its answers
//   after ours. The allowance is earned: a link shows
//   its round trip or has none, so a flood of whole first messages that
//   waited in the system's queue gets nothing for free, while a relay shows
//   its own in its first bytes' delay and its answers (one whose own
//   connection waited in the system's queue longer than that delay shows
//   nothing until it answers, and has no allowance on that first turn). A
//   peer can make its round trip look longer, up to the allowance; the
//   listener's step deadlines stay the bound of a turn.
// - A connection whose message, at the pace its bytes arrive, would not be
//   whole within finishWithin of its turn's start may make way too, from the
//   same moment as a stalled one (its grace plus its round trip into its
//   turn): its pace is what arrived of the message since its first byte this
//   turn, judged as its bytes come, and what it still owes is the message's
//   announced size less what arrived, or, unannounced, the most it may still
//   owe (owedAtMost). A message announced larger than owedAtMost, or one that
//   sent that much and is not whole, can never finish: it is judged so at
//   once. An announced size alone buys nothing: with no bytes of its turn a
//   connection is judged by its stall alone. Nor does one make way by its
//   pace while its peer's bytes wait unread (unreadHere()): that pace is
//   this side's.
// - With every place taken, a waiter takes the place of a connection that
//   may make way: from the address holding the most places, and of those the
//   one furthest past what it is allowed: a stalled one by how long its
//   stall is past its allowance, one whose message cannot be whole in time
//   by how long past finishWithin of its turn's start it would be whole at
//   the pace it shows now (for ever, when it never can). A phone whose round
//   trip is longer than the allowance, stalled a little past it, stays while
//   a stranger pacing a message it could finish only minutes later goes.
//   Nobody within its allowance is ever closed for a newcomer, so an honest
//   peer keeps its place, and the nearer it is to done the later it goes.
//   While others wait, a stranger keeps a place for one turn of its peer no
//   longer than finishWithin and its allowance, 32.5 s, however it paces it;
//   its listener's step deadlines end it sooner.
// - An address holds `placesPerAddress` at most: its newcomer beyond that
//   takes the place of one of the address's own connections that may make
//   way, or waits.
// - Waiters are served first come, first served: those from an address the
//   listener knows (a peer it trusts finished its handshake from there
//   lately) first, then those whose first message is whole before those that
//   sent none yet, and those from an address holding no place before those
//   from one that does. However many strangers wait in the line, a trusted
//   phone coming back from an address it used waits only for those of known
//   addresses (past a full line it waits in the system's queue, in its
//   order); its address is still held to its places.
// - A waiter is silent once its first message's stall clock (from its
//   arrival, moved on by its bytes as above) is firstBytesGrace behind.
// - The line holds `waitingLine` at most. Past it a waiter is closed unread:
//   first the one silent longest, then one of an address that has more than
//   its places' worth (of those the one silent longest, or else the newest),
//   then the newest. While none of the first two kinds waits, the listener
//   stops accepting (mayAccept()), and newcomers wait in the system's queue
//   in their order.
// - An end is an end: nothing is remembered of a connection that left.
//
// Every decision looks only where it can act: the connections that may make
// way are kept in order of that moment, the waiters in one queue per class.
class AdmissionPolicy {
  public:
    using Time = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;
    using Id = std::uint64_t;

    // What a listener of this program keeps unless it says otherwise: enough
    // places, a descriptor and little memory each, to outlast a crowd of a
    // thousand stalled strangers, and a line that holds what the system's
    // accept queue would (fitted to the descriptors there are:
    // fitToDescriptors()).
    struct Limits {
        std::size_t places = 2048;
        std::size_t placesPerAddress = 8;
        std::size_t waitingLine = 4096;
        // A peer's own work on its first turn (its first message after it
        // connected, and this side's reading it), and slack, beyond its
        // round trip; and how long a link whose peer's bytes wait unread
        // keeps its place once a turn.
        Duration makeWayAfter = std::chrono::seconds{1};
        // The same for each later turn, from the moment this side's answer
        // went out: the peer's own work on its reply, and slack. A listener
        // whose places turn over a flood of strangers answered and gone
        // silent may make it shorter than makeWayAfter: each such stranger
        // holds its place this and its round trip.
        Duration answerGrace = std::chrono::seconds{1};
        // The longest round trip that a turn is allowed on top: a slow
        // wireless network or a relay far away, not a peer that holds back.
        Duration roundTripAllowance = std::chrono::milliseconds{1500};
        // The slowest a message of an honest link arrives, in bytes a
        // second: 16 kbit/s, below any real network's, far above a trickle
        // of a byte a second.
        std::size_t honestPace = 2048;
        // The longest an honest peer's message takes to arrive whole from
        // the start of its turn: the largest one, an offer of 1,600 files,
        // through a link's first round trips behind a 2-s round trip and
        // 512 kbit/s, and slack.
        Duration finishWithin = std::chrono::seconds{30};
        // How long a waiter's first message may lag behind before it counts
        // as silent: a peer sends it as soon as it is connected, so it
        // arrives a one-way trip after the connection, half a round trip of
        // the slowest network allowed, and slack.
        Duration firstBytesGrace = std::chrono::seconds{1};
        // Whether a link whose first bytes were already here when it was
        // taken, with nothing measured of how long they took, is allowed the
        // whole round trip until it answers one of ours: for a listener whose
        // honest peers would lose their places otherwise, at the cost of a
        // flood of whole first messages holding them that much longer.
        bool allowUnseen = false;
    };

    // What the listener does, in the order given.
    struct Action {
        enum class Kind {
            place,     // the waiter `id` gets its place: start its handshake
            makeWay,   // the placed `id` closes, its place going to a waiter
            turnAway,  // the waiter `id` closes unread: the line is full
        };
        // makeWay: the rule that made it the one to go.
        enum class Why {
            stalled,   // its stall passed its allowance
            tooSlow,   // at its pace its message is not whole within finishWithin
            tooLarge,  // its message is larger than an honest one: never whole
        };
        Kind kind;
        Id id;
        Duration age{};  // makeWay: how long the closed connection was stalled
        Why why = Why::stalled;
        friend bool operator==(const Action&, const Action&) = default;
    };

    // A newcomer as it arrives.
    struct Arrival {
        // Its first message arrived whole already.
        bool whole = false;
        // Bytes of it that arrived already.
        std::size_t bytes = 0;
        // The system's measure of the link's round trip, if it has one.
        Duration roundTrip{};
        // How long after the connection its first bytes came, as the system
        // saw it, when they came before the listener took the link.
        Duration openingTrip{};
        // Its address is one a peer the listener trusts finished its
        // handshake from lately.
        bool known = false;
        // How long the system held the connection before the listener took
        // it, if the listener says: a first message that comes later is
        // timed from the connection, so a link taken late in its opening
        // trip shows the whole trip. Bytes already here are timed by
        // openingTrip alone.
        Duration connectedAgo{};
    };

    explicit AdmissionPolicy(Limits limits);
    AdmissionPolicy(const AdmissionPolicy&) = delete;
    AdmissionPolicy& operator=(const AdmissionPolicy&) = delete;
    AdmissionPolicy(AdmissionPolicy&&) = default;
    AdmissionPolicy& operator=(AdmissionPolicy&&) = default;

    const Limits& limits() const { return limits_; }

    static constexpr std::size_t anySize = static_cast<std::size_t>(-1);

    // A newcomer, unread. Its own place, if it gets one, is among the actions.
    std::vector<Action> arrive(Id id, const std::string& address, Arrival arrival, Time now);
    // More bytes of a message still arriving: a waiter's first message, or the
    // message a placed connection's peer owes, with that message's size as
    // its peer announced it when known (anySize: not known).
    void heard(Id id, std::size_t bytes, Time now, std::size_t announced = anySize);
    // A waiter's first message arrived whole.
    void heardWhole(Id id, Time now);
    // A whole message of a placed connection moved its handshake on: its
    // peer's turn begins anew, owing a message of owedAtMost bytes at most
    // from an honest peer; bytes past those are no progress.
    void progress(Id id, Time now, std::size_t owedAtMost = anySize);
    // The placed connection waits on this side; it is stalled again from its
    // next progress.
    void awaitingUs(Id id);
    // This side paused the placed connection's reading while bytes of the
    // message its peer owes already wait for it: until resumedByUs(), its
    // stall clock stands still and it never makes way.
    void pausedByUs(Id id, Time now);
    // Its reading goes on: its stall clock takes up where it stood.
    void resumedByUs(Id id, Time now);
    // The system measured the link's round trip again.
    void measuredRoundTrip(Id id, Duration roundTrip);
    // How the listener tells whether bytes of the placed connection's peer
    // already wait for it unread, its reading going on: asked of a
    // connection about to make way, once in each of its peer's turns. None:
    // no connection is spared that way.
    void unreadHere(std::function<bool(Id)> unread) { unread_ = std::move(unread); }
    // The connection, placed or waiting, is gone or out of admission (its
    // handshake is over); unknown ids are ignored.
    void leave(Id id);
    // Places for the waiters that may have one now, in line order.
    std::vector<Action> serve(Time now);

    // Whether the listener may take one more newcomer now without closing a
    // waiter it should serve.
    bool mayAccept(Time now) const;
    // When serve() or mayAccept() may answer otherwise with nothing else
    // happening: a placed connection passing its allowance while some wait, a
    // waiter falling silent while the line is full. None: not by time alone.
    std::optional<Time> nextCheck(Time now) const;

    std::size_t placedCount() const { return placed_; }
    std::size_t waitingCount() const { return line_.size(); }
    bool isPlaced(Id id) const;
    bool isWaiting(Id id) const;
    // Whether the waiter's first message arrived whole.
    bool isWhole(Id id) const;
    // Whether the placed connection may make way for a waiter now.
    bool mayMakeWay(Id id, Time now) const;
    // How long it has been stalled, while placed.
    std::optional<Duration> stalled(Id id, Time now) const;
    // The round trip it is allowed, while placed or waiting.
    std::optional<Duration> roundTripAllowed(Id id) const;
    // Whether its peer's bytes waiting unread kept it in its place this turn,
    // and they are not read yet.
    bool isSpared(Id id) const;

  private:
    struct Address;
    // The queues of waiters whose address is below its cap.
    enum Queue { knownFirst, wholeFree, wholeHolding, unheardFree, unheardHolding, queues };

    struct Connection {
        Id id = 0;
        Address* address = nullptr;
        std::uint64_t order = 0;
        bool placed = false;
        bool whole = false;  // waiting: its first message is whole
        bool known = false;  // from an address the listener knows
        Time arrived{};
        Time connected{};  // when the system made the connection
        // The stall clock, and when the current turn of its peer began.
        Time clock{};
        Time turnBegan{};
        bool heardThisTurn = false;
        std::size_t owedLeft = anySize;  // bytes of this turn that may still count
        std::size_t owedAtMost = anySize;
        // The owed message's bytes this turn, from its first at firstByte,
        // and its size as announced.
        std::size_t turnBytes = 0;
        Time firstByte{};
        std::size_t announced = anySize;
        // At the pace it showed at its last bytes, its message is not whole
        // within finishWithin of its turn's start.
        bool late = false;
        bool opening = true;  // the peer speaks first on this turn
        bool awaitingUs = false;
        std::optional<Time> pausedByUs;  // since when this side holds its bytes
        // Its peer's bytes waited unread when it was to make way this turn:
        // it keeps its place until they are read or until then.
        bool sparedThisTurn = false;
        std::optional<Time> sparedUntil;
        Duration systemRoundTrip{};
        Duration openingTrip{};  // to its first bytes after it connected
        bool unseen = false;     // its first bytes came before it was taken, untimed
        bool answered = false;   // it answered one of ours
        Duration longestAnswer{};
        // Its keys in the indexes it is in.
        std::optional<Time> stallKey;
        std::optional<Time> silentKey;
    };

    struct Address {
        std::string name;
        std::size_t placed = 0;
        std::size_t waiting = 0;
        std::uint64_t serial = 0;  // orders addresses alike in every index
        // Its placed connections by the moment they may make way.
        std::set<std::pair<Time, Id>> stalls;
        // Its waiters by arrival, and those whose first message is not whole
        // by their stall clock.
        std::set<std::uint64_t> waiters;
        std::set<std::pair<Time, std::uint64_t>> unheard;
        // Its waiters while it holds its cap, whole first.
        std::set<std::uint64_t> cappedWhole;
        std::set<std::uint64_t> cappedUnheard;
        std::optional<std::pair<std::size_t, Time>> levelKey;
        std::optional<std::size_t> shareKey;
    };

    Connection* find(Id id);
    const Connection* find(Id id) const;
    Address& addressNamed(const std::string& name);
    void dropAddressIfEmpty(Address& address);

    Duration roundTrip(const Connection& c) const;
    // When its owed message would be whole at the pace it shows at `now`;
    // Time::max(): never, or nothing of it came this turn.
    Time finishAt(const Connection& c, Time now) const;
    // Its peer's turn begins: nothing of its message came yet.
    static void newTurn(Connection& c);
    // Whether its message can be whole within finishWithin of its turn's
    // start at the pace its bytes show now.
    void judgePace(Connection& c, Time now);
    Time makeWayAt(const Connection& c) const;
    // A peer's own work on its turn, beyond its round trip.
    Duration grace(const Connection& c) const;
    // When its stall passes its allowance.
    Time stalledPast(const Connection& c) const;
    bool capped(const Address& address) const;
    Queue queueOf(const Connection& waiter) const;

    // Index upkeep.
    void indexStall(Connection& c);
    void unindexStall(Connection& c);
    void indexSilent(Connection& c);
    void unindexSilent(Connection& c);
    void reindexLevel(Address& address);
    void reindexShare(Address& address);
    void enqueue(Connection& waiter);
    void dequeue(Connection& waiter);
    // Moves an address's waiters to where its placed count puts them now.
    void requeueAddress(Address& address, bool wasHolding, bool wasCapped);
    void countPlaced(Address& address, int delta);
    void noteFirstBytes(Connection& c, Time now);
    void advanceClock(Connection& c, std::size_t bytes, Time now);

    // The placed connection that may make way now, from `address` only when
    // given: the one due furthest from done whose peer's bytes do not wait
    // unread.
    Connection* victim(Time now, Address* address);
    Connection* furthestDue(Time now, Address* address, const std::vector<Id>& passed) const;
    // How far past what it is allowed it is, due at `now`.
    Duration overdue(const Connection& c, Time now) const;
    // Whether `a` is further from done than `b`, both due at `now`.
    bool furtherFromDone(const Connection& a, const Connection& b, Time now) const;
    // Keeps it in its place if its peer's bytes wait unread, once a turn.
    bool spare(Connection& c, Time now);
    void makeWay(Connection& victim, Time now, std::vector<Action>& actions);
    // Why the connection due now is the one to make way.
    Action::Why whyDue(const Connection& c, Time now) const;
    // Takes the waiter out of the line into a place; its turn begins now.
    void leaveLine(Connection& waiter, Time now);
    void place(Connection& waiter, Time now, std::vector<Action>& actions);
    // A waiter takes the place of a connection of its own address.
    void replace(Connection& leaving, Connection& waiter, Time now, std::vector<Action>& actions);
    void forgetWaiter(Connection& waiter);
    // The waiter closed when the line is too long.
    Connection& overflowVictim(Time now);
    bool anySilent(Time now) const;

    Limits limits_;
    std::function<bool(Id)> unread_;
    std::uint64_t nextOrder_ = 0;
    std::size_t placed_ = 0;
    std::unordered_map<Id, Connection> connections_;
    std::unordered_map<std::string, Address> addresses_;
    // Every waiter by arrival.
    std::map<std::uint64_t, Id> line_;
    std::set<std::uint64_t> queues_[queues];
    // Waiters whose first message is not whole, by their stall clock.
    std::set<std::pair<Time, std::uint64_t>> unheard_;
    // Placed connections by the moment they may make way.
    std::set<std::pair<Time, Id>> stalls_;
    // Addresses with connections that will make way, by places held, then
    // by their first such moment.
    using AddressKey = std::pair<Time, std::uint64_t>;
    std::map<std::size_t, std::map<AddressKey, Address*>, std::greater<>> levels_;
    // Addresses with more connections than their share, by how many.
    std::map<std::pair<std::size_t, std::uint64_t>, Address*, std::greater<>> pastShare_;
    // Addresses at their cap with waiters.
    std::map<std::uint64_t, Address*> cappedWithWaiters_;
    std::uint64_t nextSerial_ = 0;
};

}  // namespace quorveline
