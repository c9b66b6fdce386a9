#include "QuorvelineCore/admission/admission_policy.h"

#include <algorithm>
#include <tuple>

namespace quorveline {

AdmissionPolicy::AdmissionPolicy(Limits limits) : limits_(limits) {
    limits_.places = std::max<std::size_t>(limits_.places, 1);
    limits_.placesPerAddress = std::clamp<std::size_t>(limits_.placesPerAddress, 1, limits_.places);
}

void AdmissionPolicy::count(const std::string& address, std::ptrdiff_t placed,
                            std::ptrdiff_t waiting) {
    auto& entry = addresses_[address];
    entry.placed = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(entry.placed) + placed);
    entry.waiting = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(entry.waiting) + waiting);
    if (entry.placed == 0 && entry.waiting == 0)
        addresses_.erase(address);
}

std::vector<AdmissionPolicy::Action> AdmissionPolicy::arrive(Id id, const std::string& address,
                                                             bool wholeFirstMessage, Time now) {
    if (placed_.count(id) != 0 || lineIndex_.count(id) != 0)
        return {};
    const std::uint64_t order = nextOrder_++;
    (wholeFirstMessage ? heard_ : unheard_)
        .emplace(order, Waiter{id, address, wholeFirstMessage, now});
    lineIndex_.emplace(id, order);
    count(address, 0, 1);
    // Places first: a newcomer that can have one is never the one turned away.
    auto actions = serve(now);
    while (lineIndex_.size() > limits_.waitingLine) {
        const std::uint64_t last = overflowVictim(now);
        actions.push_back(Action{Action::Kind::turnAway, waiterAt(last)->id});
        forgetWaiter(last);
    }
    return actions;
}

void AdmissionPolicy::heardWhole(Id id) {
    const auto index = lineIndex_.find(id);
    if (index == lineIndex_.end())
        return;
    const auto it = unheard_.find(index->second);
    if (it == unheard_.end())
        return;
    it->second.whole = true;
    heard_.insert(unheard_.extract(it));
}

AdmissionPolicy::Waiter* AdmissionPolicy::waiterAt(std::uint64_t order) {
    if (const auto it = heard_.find(order); it != heard_.end())
        return &it->second;
    if (const auto it = unheard_.find(order); it != unheard_.end())
        return &it->second;
    return nullptr;
}

void AdmissionPolicy::progress(Id id, Time now) {
    if (const auto it = placed_.find(id); it != placed_.end())
        it->second.turnBegan = now;
}

void AdmissionPolicy::awaitingUs(Id id) {
    if (const auto it = placed_.find(id); it != placed_.end())
        it->second.turnBegan.reset();
}

void AdmissionPolicy::leave(Id id) {
    if (const auto it = placed_.find(id); it != placed_.end()) {
        const std::string address = it->second.address;
        placed_.erase(it);
        count(address, -1, 0);
        return;
    }
    if (const auto it = lineIndex_.find(id); it != lineIndex_.end())
        forgetWaiter(it->second);
}

void AdmissionPolicy::forgetWaiter(std::uint64_t order) {
    const Waiter* waiter = waiterAt(order);
    if (!waiter)
        return;
    const std::string address = waiter->address;
    lineIndex_.erase(waiter->id);
    (waiter->whole ? heard_ : unheard_).erase(order);
    count(address, 0, -1);
}

std::optional<AdmissionPolicy::Victim> AdmissionPolicy::victim(Time now,
                                                               const std::string* address) const {
    std::optional<Victim> best;
    std::tuple<std::size_t, Duration, std::uint64_t> bestKey{};
    for (const auto& [id, connection] : placed_) {
        if (!connection.turnBegan || (address && connection.address != *address))
            continue;
        const Duration age = now - *connection.turnBegan;
        if (age < limits_.makeWayAfter)
            continue;
        // Most places held, then oldest, then first come.
        const std::tuple key{addresses_.at(connection.address).placed, age, ~connection.order};
        if (!best || key > bestKey) {
            best = Victim{id, age};
            bestKey = key;
        }
    }
    return best;
}

void AdmissionPolicy::makeWay(const Victim& victim, std::vector<Action>& actions) {
    const auto it = placed_.find(victim.id);
    const std::string address = it->second.address;
    placed_.erase(it);
    count(address, -1, 0);
    actions.push_back(Action{Action::Kind::makeWay, victim.id, victim.age});
}

void AdmissionPolicy::place(std::uint64_t order, Time now, std::vector<Action>& actions) {
    const Waiter waiter = *waiterAt(order);
    lineIndex_.erase(waiter.id);
    (waiter.whole ? heard_ : unheard_).erase(order);
    placed_.emplace(waiter.id, Placed{waiter.address, order, now});
    count(waiter.address, 1, -1);
    actions.push_back(Action{Action::Kind::place, waiter.id});
}

std::vector<AdmissionPolicy::Action> AdmissionPolicy::serve(Time now) {
    std::vector<Action> actions;
    bool placedOne = true;
    while (placedOne && !lineIndex_.empty()) {
        placedOne = false;
        const bool full = placed_.size() >= limits_.places;
        // Who could make way at all; when nobody can, no address's own can.
        const std::optional<Victim> anyVictim = victim(now, nullptr);
        bool blocked = false;
        // Whole first messages first, then addresses holding no place; in
        // each of the four classes, first come first served.
        for (int rank = 0; rank < 4 && !placedOne && !blocked; ++rank) {
            const bool wantHolding = rank % 2 == 1;
            for (const auto& [order, waiter] : rank < 2 ? heard_ : unheard_) {
                const std::size_t held = addresses_.at(waiter.address).placed;
                if ((held > 0) != wantHolding)
                    continue;
                std::optional<Victim> leaving;
                if (held >= limits_.placesPerAddress) {
                    // Its address makes way from its own, or it waits.
                    if (!anyVictim || !(leaving = victim(now, &waiter.address)))
                        continue;
                } else if (full) {
                    if (!anyVictim) {
                        blocked = true;
                        break;
                    }
                    leaving = anyVictim;
                }
                if (leaving)
                    makeWay(*leaving, actions);
                place(order, now, actions);
                placedOne = true;
                break;
            }
        }
    }
    return actions;
}

bool AdmissionPolicy::silent(const Waiter& waiter, Time now) const {
    return !waiter.whole && now - waiter.arrived >= limits_.firstBytesGrace;
}

bool AdmissionPolicy::overAddressShare(const std::string& address) const {
    const auto& entry = addresses_.at(address);
    return entry.placed + entry.waiting > limits_.placesPerAddress;
}

std::uint64_t AdmissionPolicy::overflowVictim(Time now) const {
    // The silent first, from the address with the most connections, the one
    // that had the longest to speak. Then one of an address past its share:
    // of those, the one silent longest, or else the newest (the others of
    // the address keep their turn). Then the newest.
    const auto entriesOf = [&](const Waiter& waiter) {
        const auto& entry = addresses_.at(waiter.address);
        return entry.placed + entry.waiting;
    };
    std::optional<std::uint64_t> chosen;
    std::size_t chosenEntries = 0;
    for (const auto& [order, waiter] : unheard_) {
        if (silent(waiter, now) && (!chosen || entriesOf(waiter) > chosenEntries)) {
            chosen = order;
            chosenEntries = entriesOf(waiter);
        }
    }
    if (chosen)
        return *chosen;
    for (const auto& [order, waiter] : unheard_) {
        const std::size_t entries = entriesOf(waiter);
        if (entries > limits_.placesPerAddress && (!chosen || entries > chosenEntries)) {
            chosen = order;
            chosenEntries = entries;
        }
    }
    if (chosen)
        return *chosen;
    for (const auto& [order, waiter] : heard_) {
        const std::size_t entries = entriesOf(waiter);
        if (entries > limits_.placesPerAddress && (!chosen || entries >= chosenEntries)) {
            chosen = order;
            chosenEntries = entries;
        }
    }
    if (chosen)
        return *chosen;
    return std::max(heard_.empty() ? 0 : heard_.rbegin()->first,
                    unheard_.empty() ? 0 : unheard_.rbegin()->first);
}

bool AdmissionPolicy::mayAccept(Time now) const {
    if (lineIndex_.size() < limits_.waitingLine)
        return true;
    bool room = false;
    forEachWaiter([&](std::uint64_t, const Waiter& waiter) {
        room = room || silent(waiter, now) || overAddressShare(waiter.address);
    });
    return room;
}

std::optional<AdmissionPolicy::Time> AdmissionPolicy::nextCheck(Time now) const {
    std::optional<Time> next;
    const auto consider = [&](Time at) {
        if (at > now && (!next || at < *next))
            next = at;
    };
    if (!lineIndex_.empty()) {
        for (const auto& [id, connection] : placed_) {
            if (connection.turnBegan)
                consider(*connection.turnBegan + limits_.makeWayAfter);
        }
    }
    if (lineIndex_.size() >= limits_.waitingLine) {
        for (const auto& [order, waiter] : unheard_)
            consider(waiter.arrived + limits_.firstBytesGrace);
    }
    return next;
}

std::vector<AdmissionPolicy::Id> AdmissionPolicy::waitersNotHeard() const {
    std::vector<Id> ids;
    ids.reserve(unheard_.size());
    for (const auto& [order, waiter] : unheard_)
        ids.push_back(waiter.id);
    return ids;
}

std::optional<AdmissionPolicy::Duration> AdmissionPolicy::age(Id id, Time now) const {
    const auto it = placed_.find(id);
    if (it == placed_.end())
        return std::nullopt;
    if (!it->second.turnBegan)
        return Duration::zero();
    return now - *it->second.turnBegan;
}

}  // namespace quorveline
