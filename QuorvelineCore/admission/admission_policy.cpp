#include "QuorvelineCore/admission/admission_policy.h"

#include <algorithm>

#include "QuorvelineCore/admission/honest_pace.h"

namespace quorveline {

AdmissionPolicy::AdmissionPolicy(Limits limits) : limits_(limits) {
    limits_.places = std::max<std::size_t>(limits_.places, 1);
    limits_.placesPerAddress = std::clamp<std::size_t>(limits_.placesPerAddress, 1, limits_.places);
    limits_.honestPace = std::max<std::size_t>(limits_.honestPace, 1);
}

// ---- lookups ------------------------------------------------------------------

AdmissionPolicy::Connection* AdmissionPolicy::find(Id id) {
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : &it->second;
}

const AdmissionPolicy::Connection* AdmissionPolicy::find(Id id) const {
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : &it->second;
}

bool AdmissionPolicy::isPlaced(Id id) const {
    const auto* c = find(id);
    return c && c->placed;
}

bool AdmissionPolicy::isWaiting(Id id) const {
    const auto* c = find(id);
    return c && !c->placed;
}

bool AdmissionPolicy::isWhole(Id id) const {
    const auto* c = find(id);
    return c && !c->placed && c->whole;
}

AdmissionPolicy::Address& AdmissionPolicy::addressNamed(const std::string& name) {
    auto [it, made] = addresses_.try_emplace(name);
    if (made) {
        it->second.name = name;
        it->second.serial = nextSerial_++;
    }
    return it->second;
}

void AdmissionPolicy::dropAddressIfEmpty(Address& address) {
    if (address.placed == 0 && address.waiting == 0)
        addresses_.erase(address.name);
}

AdmissionPolicy::Duration AdmissionPolicy::roundTrip(const Connection& c) const {
    // Only what was measured of the link: the system's round trip, its first
    // bytes after it connected (a one-way trip), its answers to ours (a round
    // trip and its own work). Nothing is given for what nobody saw, unless
    // the listener says so.
    if (limits_.allowUnseen && c.unseen && !c.answered)
        return limits_.roundTripAllowance;
    const Duration measured = std::max({c.systemRoundTrip, 2 * c.openingTrip, c.longestAnswer});
    return std::min(measured, limits_.roundTripAllowance);
}

AdmissionPolicy::Duration AdmissionPolicy::grace(const Connection& c) const {
    return c.opening ? limits_.makeWayAfter : limits_.answerGrace;
}

AdmissionPolicy::Time AdmissionPolicy::makeWayAt(const Connection& c) const {
    const Time stalled = stalledPast(c);
    if (!c.late)
        return stalled;
    const Time late = c.turnBegan + grace(c) + roundTrip(c);
    return std::min(stalled, c.sparedUntil ? std::max(late, *c.sparedUntil) : late);
}

AdmissionPolicy::Time AdmissionPolicy::finishAt(const Connection& c, Time now) const {
    // What it may still owe: the rest of what it announced, or of the most
    // an honest peer's message has. Past that it can never be whole.
    if (c.turnBytes == 0 || c.owedAtMost == anySize)
        return Time::max();
    if (c.announced != anySize && c.announced > c.owedAtMost)
        return Time::max();
    if (c.owedLeft == 0)
        return Time::max();
    const std::size_t left =
        c.announced != anySize ? c.announced - std::min(c.announced, c.turnBytes) : c.owedLeft;
    const double seconds = std::chrono::duration<double>(now - c.firstByte).count() *
                           static_cast<double>(left) / static_cast<double>(c.turnBytes);
    if (seconds >= std::chrono::duration<double>(Time::max() - now).count())
        return Time::max();
    return now + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

void AdmissionPolicy::newTurn(Connection& c) {
    c.turnBytes = 0;
    c.announced = anySize;
    c.late = false;
}

void AdmissionPolicy::judgePace(Connection& c, Time now) {
    // Nothing owed at most, or nothing of the message yet: its stall alone.
    if (c.owedAtMost == anySize || c.turnBytes == 0) {
        c.late = false;
        return;
    }
    const Time finish = finishAt(c, now);
    c.late = finish == Time::max() || finish - c.turnBegan > limits_.finishWithin;
}

bool AdmissionPolicy::capped(const Address& address) const {
    return address.placed >= limits_.placesPerAddress;
}

AdmissionPolicy::Queue AdmissionPolicy::queueOf(const Connection& waiter) const {
    const bool holding = waiter.address->placed > 0;
    if (waiter.known)
        return knownFirst;
    if (waiter.whole)
        return holding ? wholeHolding : wholeFree;
    return holding ? unheardHolding : unheardFree;
}

// ---- indexes --------------------------------------------------------------------

void AdmissionPolicy::indexStall(Connection& c) {
    unindexStall(c);
    if (!c.placed || c.awaitingUs || c.pausedByUs)
        return;
    const Time at = makeWayAt(c);
    c.stallKey = at;
    stalls_.emplace(at, c.id);
    c.address->stalls.emplace(at, c.id);
    reindexLevel(*c.address);
}

void AdmissionPolicy::unindexStall(Connection& c) {
    if (!c.stallKey)
        return;
    stalls_.erase({*c.stallKey, c.id});
    c.address->stalls.erase({*c.stallKey, c.id});
    c.stallKey.reset();
    reindexLevel(*c.address);
}

void AdmissionPolicy::indexSilent(Connection& c) {
    unindexSilent(c);
    if (c.placed || c.whole)
        return;
    c.silentKey = c.clock;
    unheard_.emplace(c.clock, c.order);
    c.address->unheard.emplace(c.clock, c.order);
}

void AdmissionPolicy::unindexSilent(Connection& c) {
    if (!c.silentKey)
        return;
    unheard_.erase({*c.silentKey, c.order});
    c.address->unheard.erase({*c.silentKey, c.order});
    c.silentKey.reset();
}

void AdmissionPolicy::reindexLevel(Address& address) {
    if (address.levelKey) {
        const auto level = levels_.find(address.levelKey->first);
        level->second.erase({address.levelKey->second, address.serial});
        if (level->second.empty())
            levels_.erase(level);
        address.levelKey.reset();
    }
    if (address.stalls.empty())
        return;
    const Time first = address.stalls.begin()->first;
    address.levelKey = {address.placed, first};
    levels_[address.placed].emplace(AddressKey{first, address.serial}, &address);
}

void AdmissionPolicy::reindexShare(Address& address) {
    if (address.shareKey) {
        pastShare_.erase({*address.shareKey, address.serial});
        address.shareKey.reset();
    }
    const std::size_t entries = address.placed + address.waiting;
    if (entries > limits_.placesPerAddress && address.waiting > 0) {
        address.shareKey = entries;
        pastShare_.emplace(std::pair{entries, address.serial}, &address);
    }
}

void AdmissionPolicy::enqueue(Connection& waiter) {
    Address& address = *waiter.address;
    if (capped(address)) {
        (waiter.whole ? address.cappedWhole : address.cappedUnheard).insert(waiter.order);
        cappedWithWaiters_.emplace(address.serial, &address);
    } else {
        queues_[queueOf(waiter)].insert(waiter.order);
    }
}

void AdmissionPolicy::dequeue(Connection& waiter) {
    Address& address = *waiter.address;
    if (address.cappedWhole.erase(waiter.order) + address.cappedUnheard.erase(waiter.order) > 0) {
        if (address.cappedWhole.empty() && address.cappedUnheard.empty())
            cappedWithWaiters_.erase(address.serial);
        return;
    }
    for (auto& queue : queues_) {
        if (queue.erase(waiter.order) > 0)
            return;
    }
}

void AdmissionPolicy::requeueAddress(Address& address, bool wasHolding, bool wasCapped) {
    const bool holding = address.placed > 0;
    const bool nowCapped = capped(address);
    if (holding == wasHolding && nowCapped == wasCapped)
        return;
    for (const std::uint64_t order : address.waiters) {
        Connection& waiter = connections_.at(line_.at(order));
        // Out of where it was filed, into where it belongs now.
        if (wasCapped) {
            address.cappedWhole.erase(order);
            address.cappedUnheard.erase(order);
        } else {
            const bool whole = waiter.whole;
            queues_[waiter.known ? knownFirst
                    : whole      ? (wasHolding ? wholeHolding : wholeFree)
                                 : (wasHolding ? unheardHolding : unheardFree)]
                .erase(order);
        }
        enqueue(waiter);
    }
    if (address.cappedWhole.empty() && address.cappedUnheard.empty())
        cappedWithWaiters_.erase(address.serial);
}

void AdmissionPolicy::countPlaced(Address& address, int delta) {
    const bool wasHolding = address.placed > 0;
    const bool wasCapped = capped(address);
    address.placed = static_cast<std::size_t>(static_cast<int>(address.placed) + delta);
    requeueAddress(address, wasHolding, wasCapped);
    reindexLevel(address);
}

// ---- what the listener reports ---------------------------------------------------------

std::vector<AdmissionPolicy::Action> AdmissionPolicy::arrive(Id id, const std::string& address,
                                                             Arrival arrival, Time now) {
    if (connections_.count(id) != 0)
        return {};
    Connection& c = connections_[id];
    c.id = id;
    c.address = &addressNamed(address);
    c.order = nextOrder_++;
    c.whole = arrival.whole;
    c.known = arrival.known;
    c.arrived = c.clock = c.turnBegan = now;
    c.connected = now - std::max(arrival.connectedAgo, Duration::zero());
    c.systemRoundTrip = arrival.roundTrip;
    c.openingTrip = arrival.openingTrip;
    c.unseen = (arrival.bytes > 0 || arrival.whole) && arrival.openingTrip == Duration{};
    line_.emplace(c.order, id);
    ++c.address->waiting;
    c.address->waiters.insert(c.order);
    if (arrival.bytes > 0 || arrival.whole) {
        // Already here: the system saw how long after the connection they
        // came (openingTrip). The time they then waited in its queue for
        // this side is no trip of the link's, so it is not timed from here.
        c.heardThisTurn = true;
        advanceClock(c, arrival.bytes, now);
    }
    enqueue(c);
    indexSilent(c);
    reindexShare(*c.address);
    // Places first: a newcomer that can have one is never the one turned away.
    auto actions = serve(now);
    while (line_.size() > limits_.waitingLine) {
        Connection& last = overflowVictim(now);
        actions.push_back(Action{Action::Kind::turnAway, last.id});
        forgetWaiter(last);
    }
    return actions;
}

void AdmissionPolicy::noteFirstBytes(Connection& c, Time now) {
    if (c.heardThisTurn)
        return;
    c.heardThisTurn = true;
    if (c.opening) {
        c.openingTrip = std::max(c.openingTrip, now - c.connected);
    } else {
        c.answered = true;
        c.longestAnswer = std::max(c.longestAnswer, now - c.turnBegan);
    }
}

void AdmissionPolicy::advanceClock(Connection& c, std::size_t bytes, Time now) {
    c.clock = movedOnByBytes(c.clock, bytes, limits_.honestPace, now);
}

void AdmissionPolicy::heard(Id id, std::size_t bytes, Time now, std::size_t announced) {
    Connection* c = find(id);
    if (!c || bytes == 0)
        return;
    noteFirstBytes(*c, now);
    // Only as many as the owed message has from an honest peer.
    const std::size_t counted = std::min(bytes, c->owedLeft);
    if (c->owedLeft != anySize)
        c->owedLeft -= counted;
    advanceClock(*c, counted, now);
    if (c->placed) {
        if (c->turnBytes == 0 && counted > 0)
            c->firstByte = now;
        c->turnBytes += counted;
        if (announced != anySize)
            c->announced = announced;
        judgePace(*c, now);
    }
    // The bytes that kept it in its place are read: it stalls as any again.
    c->sparedUntil.reset();
    if (c->placed)
        indexStall(*c);
    else
        indexSilent(*c);
}

void AdmissionPolicy::heardWhole(Id id, Time now) {
    Connection* c = find(id);
    if (!c || c->placed || c->whole)
        return;
    noteFirstBytes(*c, now);
    dequeue(*c);
    c->whole = true;
    c->clock = now;
    unindexSilent(*c);
    enqueue(*c);
}

void AdmissionPolicy::progress(Id id, Time now, std::size_t owedAtMost) {
    Connection* c = find(id);
    if (!c || !c->placed)
        return;
    // The message that moved it on arrived now, if nothing of it came before.
    noteFirstBytes(*c, now);
    c->opening = false;
    c->awaitingUs = false;
    c->heardThisTurn = false;
    c->owedLeft = c->owedAtMost = owedAtMost;
    newTurn(*c);
    c->turnBegan = c->clock = now;
    c->sparedThisTurn = false;
    c->sparedUntil.reset();
    if (c->pausedByUs)
        c->pausedByUs = now;
    indexStall(*c);
}

void AdmissionPolicy::pausedByUs(Id id, Time now) {
    Connection* c = find(id);
    if (!c || !c->placed || c->pausedByUs)
        return;
    c->pausedByUs = now;
    unindexStall(*c);
}

void AdmissionPolicy::resumedByUs(Id id, Time now) {
    Connection* c = find(id);
    if (!c || !c->pausedByUs)
        return;
    // The pause was ours: the peer's clock and its turn's start move on by it.
    const Duration paused = std::max(now - *c->pausedByUs, Duration::zero());
    c->pausedByUs.reset();
    c->clock = std::min(now, c->clock + paused);
    c->turnBegan = std::min(now, c->turnBegan + paused);
    if (c->turnBytes > 0) {
        c->firstByte = std::min(now, c->firstByte + paused);
        judgePace(*c, now);
    }
    indexStall(*c);
}

void AdmissionPolicy::awaitingUs(Id id) {
    Connection* c = find(id);
    if (!c || !c->placed)
        return;
    c->awaitingUs = true;
    unindexStall(*c);
}

void AdmissionPolicy::measuredRoundTrip(Id id, Duration roundTrip) {
    Connection* c = find(id);
    if (!c)
        return;
    c->systemRoundTrip = roundTrip;
    if (c->placed)
        indexStall(*c);
}

void AdmissionPolicy::leave(Id id) {
    Connection* c = find(id);
    if (!c)
        return;
    if (!c->placed) {
        forgetWaiter(*c);
        return;
    }
    Address& address = *c->address;
    unindexStall(*c);
    --placed_;
    connections_.erase(id);
    countPlaced(address, -1);
    reindexShare(address);
    dropAddressIfEmpty(address);
}

void AdmissionPolicy::forgetWaiter(Connection& waiter) {
    Address& address = *waiter.address;
    dequeue(waiter);
    unindexSilent(waiter);
    line_.erase(waiter.order);
    address.waiters.erase(waiter.order);
    --address.waiting;
    connections_.erase(waiter.id);
    reindexShare(address);
    dropAddressIfEmpty(address);
}

// ---- decisions ----------------------------------------------------------------------

AdmissionPolicy::Connection* AdmissionPolicy::victim(Time now, Address* address) {
    // Each one due is spared once a turn at most, and one due by its pace
    // alone whenever its peer's bytes wait unread (that pace is ours): the
    // search ends.
    std::vector<Id> passed;
    for (;;) {
        Connection* due = furthestDue(now, address, passed);
        if (!due)
            return nullptr;
        if (stalledPast(*due) > now) {
            if (unread_ && unread_(due->id)) {
                passed.push_back(due->id);
                continue;
            }
            return due;
        }
        if (!spare(*due, now))
            return due;
    }
}

bool AdmissionPolicy::spare(Connection& c, Time now) {
    if (c.sparedThisTurn || !unread_ || !unread_(c.id))
        return false;
    c.sparedThisTurn = true;
    c.sparedUntil = now + limits_.makeWayAfter;
    indexStall(c);
    return true;
}

AdmissionPolicy::Time AdmissionPolicy::stalledPast(const Connection& c) const {
    const Time at = c.clock + grace(c) + roundTrip(c);
    return c.sparedUntil ? std::max(at, *c.sparedUntil) : at;
}

AdmissionPolicy::Duration AdmissionPolicy::overdue(const Connection& c, Time now) const {
    // Stalled: how long past its allowance. Too slow: how long past
    // finishWithin of its turn's start its message would be whole at its
    // pace, or for ever when it never can.
    const Time stalled = stalledPast(c);
    Duration by = stalled <= now ? now - stalled : Duration::min();
    if (c.late) {
        const Time finish = finishAt(c, now);
        const Time cap = c.turnBegan + limits_.finishWithin;
        by = std::max(by, finish == Time::max() ? Duration::max()
                          : finish > cap        ? finish - cap
                                                : Duration::zero());
    }
    return by;
}

bool AdmissionPolicy::furtherFromDone(const Connection& a, const Connection& b, Time now) const {
    // The one furthest past what it is allowed: a link a little past its
    // allowance (a phone whose round trip is longer than the allowance, a
    // peer that is slow to answer) stays while another's message would be
    // whole only long after its turn's cap, or never.
    const Duration aBy = overdue(a, now);
    const Duration bBy = overdue(b, now);
    if (aBy != bBy)
        return aBy > bBy;
    const Time aStalled = stalledPast(a);
    const Time bStalled = stalledPast(b);
    if (aStalled != bStalled)
        return aStalled < bStalled;
    return a.id < b.id;
}

AdmissionPolicy::Connection* AdmissionPolicy::furthestDue(Time now, Address* address,
                                                          const std::vector<Id>& passed) const {
    // Only the connections due are looked at: of an address, those first in
    // its order; of the busiest level, the addresses first in theirs.
    const Connection* best = nullptr;
    const auto consider = [&](const Address& of) {
        for (const auto& [at, id] : of.stalls) {
            if (at > now)
                break;
            const Connection* c = find(id);
            if (std::find(passed.begin(), passed.end(), id) != passed.end())
                continue;
            if (!best || furtherFromDone(*c, *best, now))
                best = c;
        }
    };
    if (address) {
        consider(*address);
    } else {
        // Most places held first; of those, the one furthest from done.
        for (const auto& [held, level] : levels_) {
            for (const auto& [key, of] : level) {
                if (key.first > now)
                    break;
                consider(*of);
            }
            if (best)
                break;
        }
    }
    return const_cast<Connection*>(best);
}

AdmissionPolicy::Action::Why AdmissionPolicy::whyDue(const Connection& c, Time now) const {
    if (stalledPast(c) <= now)
        return Action::Why::stalled;
    return finishAt(c, now) == Time::max() ? Action::Why::tooLarge : Action::Why::tooSlow;
}

void AdmissionPolicy::makeWay(Connection& victim, Time now, std::vector<Action>& actions) {
    actions.push_back(
        Action{Action::Kind::makeWay, victim.id, now - victim.clock, whyDue(victim, now)});
    leave(victim.id);
}

void AdmissionPolicy::leaveLine(Connection& waiter, Time now) {
    Address& address = *waiter.address;
    dequeue(waiter);
    unindexSilent(waiter);
    line_.erase(waiter.order);
    address.waiters.erase(waiter.order);
    --address.waiting;
    waiter.placed = true;
    // Its place is its own from now: the time it waited is not its stall.
    waiter.turnBegan = waiter.clock = now;
    newTurn(waiter);
}

void AdmissionPolicy::place(Connection& waiter, Time now, std::vector<Action>& actions) {
    Address& address = *waiter.address;
    leaveLine(waiter, now);
    ++placed_;
    countPlaced(address, +1);
    reindexShare(address);
    indexStall(waiter);
    actions.push_back(Action{Action::Kind::place, waiter.id});
}

void AdmissionPolicy::replace(Connection& leaving, Connection& waiter, Time now,
                              std::vector<Action>& actions) {
    // One of the address's places changes hands: its count, and with it
    // where its other waiters are filed, stays as it is.
    Address& address = *waiter.address;
    actions.push_back(
        Action{Action::Kind::makeWay, leaving.id, now - leaving.clock, whyDue(leaving, now)});
    unindexStall(leaving);
    connections_.erase(leaving.id);
    leaveLine(waiter, now);
    reindexShare(address);
    indexStall(waiter);
    actions.push_back(Action{Action::Kind::place, waiter.id});
}

std::vector<AdmissionPolicy::Action> AdmissionPolicy::serve(Time now) {
    std::vector<Action> actions;
    for (;;) {
        // Waiters of addresses below their cap, class by class: a free place,
        // or one that makes way. When nobody may make way, nobody else of
        // theirs can be placed either.
        Connection* next = nullptr;
        for (const auto& queue : queues_) {
            if (!queue.empty()) {
                next = &connections_.at(line_.at(*queue.begin()));
                break;
            }
        }
        if (next) {
            if (placed_ < limits_.places) {
                place(*next, now, actions);
                continue;
            }
            if (Connection* leaving = victim(now, nullptr)) {
                makeWay(*leaving, now, actions);
                place(*next, now, actions);
                continue;
            }
        }
        // Addresses at their cap: a waiter takes the place of one of its own.
        bool swapped = false;
        for (const auto& [serial, address] : cappedWithWaiters_) {
            Connection* leaving = victim(now, address);
            if (!leaving)
                continue;
            const std::uint64_t order = address->cappedWhole.empty()
                                            ? *address->cappedUnheard.begin()
                                            : *address->cappedWhole.begin();
            replace(*leaving, connections_.at(line_.at(order)), now, actions);
            swapped = true;
            break;
        }
        if (!swapped)
            return actions;
    }
}

AdmissionPolicy::Connection& AdmissionPolicy::overflowVictim(Time now) {
    // The silent one that lagged longest; then one of an address past its
    // share, the one of them silent longest or else its newest (the others
    // of the address keep their turn); then the newest.
    if (anySilent(now))
        return connections_.at(line_.at(unheard_.begin()->second));
    if (!pastShare_.empty()) {
        const Address& address = *pastShare_.begin()->second;
        const std::uint64_t order =
            address.unheard.empty() ? *address.waiters.rbegin() : address.unheard.begin()->second;
        return connections_.at(line_.at(order));
    }
    return connections_.at(line_.rbegin()->second);
}

bool AdmissionPolicy::anySilent(Time now) const {
    return !unheard_.empty() && now - unheard_.begin()->first >= limits_.firstBytesGrace;
}

bool AdmissionPolicy::mayAccept(Time now) const {
    return line_.size() < limits_.waitingLine || anySilent(now) || !pastShare_.empty();
}

std::optional<AdmissionPolicy::Time> AdmissionPolicy::nextCheck(Time now) const {
    std::optional<Time> next;
    const auto consider = [&](Time at) {
        if (at > now && (!next || at < *next))
            next = at;
    };
    if (!line_.empty()) {
        const auto after = stalls_.upper_bound({now, ~Id{0}});
        if (after != stalls_.end())
            consider(after->first);
    }
    if (line_.size() >= limits_.waitingLine && !unheard_.empty()) {
        const auto after = unheard_.upper_bound({now - limits_.firstBytesGrace, ~std::uint64_t{0}});
        if (after != unheard_.end())
            consider(after->first + limits_.firstBytesGrace);
    }
    return next;
}

std::optional<AdmissionPolicy::Duration> AdmissionPolicy::stalled(Id id, Time now) const {
    const Connection* c = find(id);
    if (!c || !c->placed)
        return std::nullopt;
    if (c->awaitingUs)
        return Duration::zero();
    if (c->pausedByUs)
        return *c->pausedByUs - c->clock;
    return now - c->clock;
}

bool AdmissionPolicy::mayMakeWay(Id id, Time now) const {
    const Connection* c = find(id);
    return c && c->stallKey && *c->stallKey <= now;
}

bool AdmissionPolicy::isSpared(Id id) const {
    const Connection* c = find(id);
    return c && c->placed && c->sparedUntil.has_value();
}

std::optional<AdmissionPolicy::Duration> AdmissionPolicy::roundTripAllowed(Id id) const {
    const Connection* c = find(id);
    if (!c)
        return std::nullopt;
    return roundTrip(*c);
}

}  // namespace quorveline
