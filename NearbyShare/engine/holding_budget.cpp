#include "NearbyShare/engine/holding_budget.h"

#include <malloc.h>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "QuorvelineCore/admission/honest_pace.h"

namespace quorveline::nearby {

namespace {

// A burst that held this much leaves freed blocks that the allocator would
// otherwise keep for good.
constexpr std::size_t trimAfterPeakBytes = 4 * 1024 * 1024;

}  // namespace

HoldingBudget::HoldingBudget(std::size_t share, std::size_t total, std::size_t addressShare)
    : HoldingBudget(share, total, addressShare, Pace{}) {}

HoldingBudget::HoldingBudget(std::size_t share, std::size_t total, std::size_t addressShare,
                             Pace pace, std::optional<std::size_t> fairPartsPastTotal)
    : share_(share),
      total_(total),
      addressShare_(addressShare),
      fairPartsPastTotal_(fairPartsPastTotal.value_or(total / 4)),
      pace_(pace) {
    pace_.bytesPerSecond = std::max<std::size_t>(pace_.bytesPerSecond, 1);
}

HoldingBudget::Holder HoldingBudget::join(const std::string& address,
                                          std::function<void()> resume) {
    return join(address, std::move(resume), nullptr);
}

HoldingBudget::Holder HoldingBudget::join(const std::string& address, std::function<void()> resume,
                                          std::function<void()> makeWay) {
    const Holder holder = next_++;
    auto& entry = holders_[holder];
    entry.address = address;
    entry.resume = std::move(resume);
    entry.makeWay = std::move(makeWay);
    return holder;
}

void HoldingBudget::leave(Holder holder, Time now) {
    const auto it = holders_.find(holder);
    if (it == holders_.end())
        return;
    set(it->second, 0, now);
    holders_.erase(it);
    wakeWaiting(now);
    keepOneReading(now);
    trimAfterBurst();
}

std::size_t HoldingBudget::fairShare() const {
    return total_ / std::max<std::size_t>(holding_, 1);
}

void HoldingBudget::set(Entry& entry, std::size_t bytes, Time now) {
    if ((entry.bytes == 0) != (bytes == 0))
        holding_ = bytes == 0 ? holding_ - 1 : holding_ + 1;
    if (entry.bytes == 0 && bytes != 0) {
        entry.paceClock = entry.since = now;
        entry.heardBytes = 0;
    }
    held_ = held_ - entry.bytes + bytes;
    auto& byAddress = heldByAddress_[entry.address];
    byAddress = byAddress - entry.bytes + bytes;
    if (byAddress == 0)
        heldByAddress_.erase(entry.address);
    entry.bytes = bytes;
    if (entry.kept > bytes) {
        kept_ -= entry.kept - bytes;
        entry.kept = bytes;
    }
    if (bytes == 0 || held_ <= total_)
        entry.letGo = entry.wholeTurn = false;
    if (bytes == 0)
        entry.toCome = never - 1;
    if (held_ > peak_)
        peak_ = held_;
}

bool HoldingBudget::mustWait(const Entry& entry) const {
    if (entry.letGo)
        return false;
    const auto byAddress = heldByAddress_.find(entry.address);
    if (byAddress != heldByAddress_.end() && byAddress->second > addressShare_)
        return true;
    if (held_ <= total_)
        return false;
    return entry.bytes > fairShare() || held_ - total_ > fairPartsPastTotal_;
}

bool HoldingBudget::stalled(const Entry& entry, Time now) const {
    return now - entry.paceClock >= pace_.grace;
}

HoldingBudget::Fit HoldingBudget::hold(Holder holder, std::size_t bytes, Time now) {
    const auto it = holders_.find(holder);
    if (it == holders_.end())
        return Fit::fits;
    const bool shrank = bytes < it->second.bytes;
    const bool grew = bytes > it->second.bytes;
    set(it->second, bytes, now);
    if (bytes == 0 && it->second.waiting) {
        // Its frame was whole with what it had read: holding nothing, it
        // takes nothing from the total, and the next message is read as it
        // comes (it may already wait whole in the system).
        Entry& entry = it->second;
        entry.waiting = false;
        entry.bytesHere = 0;
        entry.completesHere = false;
        if (entry.resume)
            entry.resume();
    }
    if (bytes > share_)
        return Fit::pastShare;
    if (grew && mustWait(it->second)) {
        it->second.waiting = true;
        keepOneReading(now);
        return it->second.waiting ? Fit::pastTotal : Fit::fits;
    }
    if (shrank) {
        wakeWaiting(now);
        // One that finished its frame no longer reads on for the others.
        keepOneReading(now);
    }
    trimAfterBurst();
    return Fit::fits;
}

void HoldingBudget::heard(Holder holder, std::size_t bytes, Time now) {
    const auto it = holders_.find(holder);
    if (it == holders_.end() || it->second.bytes == 0)
        return;
    Time& clock = it->second.paceClock;
    clock = movedOnByBytes(clock, bytes, pace_.bytesPerSecond, now);
    it->second.heardBytes += bytes;
}

void HoldingBudget::bytesWaiting(Holder holder, std::size_t bytes, bool completes, Time now) {
    const auto it = holders_.find(holder);
    if (it == holders_.end() || !it->second.waiting || bytes == 0)
        return;
    Entry& entry = it->second;
    // More of them since it was told: it still sends.
    if (bytes > entry.bytesHere)
        entry.paceClock =
            movedOnByBytes(entry.paceClock, bytes - entry.bytesHere, pace_.bytesPerSecond, now);
    entry.bytesHere = bytes;
    entry.completesHere = completes;
    keepOneReading(now);
}

void HoldingBudget::toCome(Holder holder, std::size_t bytes, Time now) {
    const auto it = holders_.find(holder);
    if (it == holders_.end() || it->second.toCome == bytes)
        return;
    it->second.toCome = bytes;
    if (it->second.waiting && bytes == 0)
        keepOneReading(now);
}

void HoldingBudget::messageDone(Holder holder, Time now) {
    const auto it = holders_.find(holder);
    if (it == holders_.end() || !it->second.wholeTurn)
        return;
    // The bytes after it in the system were counted as its own when it was
    // let go (the next frame's head, or a stranger's burst behind a small
    // frame): they wait their turn like any other's.
    it->second.letGo = it->second.wholeTurn = false;
    keepOneReading(now);
}

void HoldingBudget::stays(Holder holder, Time now) {
    const auto it = holders_.find(holder);
    if (it == holders_.end() || !it->second.madeWay)
        return;
    it->second.madeWay = false;
    it->second.paceClock = now;
}

void HoldingBudget::measuredRoundTrip(Holder holder, Duration roundTrip) {
    const auto it = holders_.find(holder);
    if (it != holders_.end())
        it->second.roundTrip = std::clamp(roundTrip, Duration::zero(), pace_.allowance);
}

HoldingBudget::Time HoldingBudget::makesWayAt(const Entry& entry) const {
    return entry.paceClock + pace_.grace + pace_.allowance + entry.roundTrip;
}

bool HoldingBudget::heldBack(const Entry& entry) {
    return entry.waiting && entry.toCome != never && (entry.toCome == 0 || entry.completesHere);
}

bool HoldingBudget::heldShortOfAWindow(const Entry& entry, Time now) const {
    // The system stops taking a sender's bytes once the receive buffer
    // fills, at however many of them the link's segments left room for. A
    // sender whose bytes wait here and who, at the pace it sent them, would
    // have sent the rest of its message within the silence it is judged by
    // is held back by us, not stalled: it waits for a turn like one whose
    // window's worth is here, and is judged by what it sends in it. One far
    // from done makes way as before.
    if (entry.bytesHere == 0 || entry.toCome >= never - 1 || now < makesWayAt(entry))
        return false;
    const double silence =
        std::chrono::duration<double>(makesWayAt(entry) - entry.paceClock).count();
    return static_cast<double>(entry.toCome) <= pace(entry, entry.paceClock) * silence;
}

bool HoldingBudget::mayMakeWay(const Entry& entry, Time now) const {
    return entry.makeWay && !entry.madeWay && entry.bytes > 0 && !heldBack(entry) &&
           now >= makesWayAt(entry);
}

double HoldingBudget::pace(const Entry& entry, Time now) const {
    const double seconds = std::chrono::duration<double>(now - entry.since + pace_.grace).count();
    return static_cast<double>(entry.heardBytes + entry.bytesHere) / std::max(seconds, 1e-3);
}

bool HoldingBudget::before(const Entry& a, const Entry& b) const {
    return std::tie(a.toCome, a.turn, a.bytes) < std::tie(b.toCome, b.turn, b.bytes);
}

void HoldingBudget::endTurn(Entry& entry) {
    // What it took in its turn, it keeps.
    entry.letGo = entry.wholeTurn = false;
    const std::size_t took = entry.bytes - std::min(entry.bytes, entry.atTurn);
    entry.kept += took;
    kept_ += took;
}

void HoldingBudget::tick(Time now) {
    if (wakeUpAt_ && *wakeUpAt_ <= now)
        wakeUpAt_.reset();
    keepOneReading(now);
}

void HoldingBudget::wakeWaiting(Time now) {
    std::vector<std::function<void()>> wake;
    for (auto& [holder, entry] : holders_) {
        if (entry.waiting && entry.toCome != never && !mustWait(entry)) {
            entry.waiting = false;
            entry.bytesHere = 0;
            entry.completesHere = false;
            entry.paceClock = now;
            if (entry.resume)
                wake.push_back(entry.resume);
        }
    }
    for (const auto& resume : wake)
        resume();
}

void HoldingBudget::keepOneReading(Time now) {
    if (lookEvery_ > Duration::zero() && lookedAt_ && now < *lookedAt_ + lookEvery_) {
        wakeUpAt(*lookedAt_ + lookEvery_);
        return;
    }
    lookedAt_ = now;
    keepOneReadingNow(now);
}

void HoldingBudget::keepOneReadingNow(Time now) {
    Entry* next = nullptr;          // of those waiting
    Entry* nextHere = nullptr;      // of those whose bytes wait for us
    std::vector<Entry*> wholes;     // of those whose whole message is here
    Entry* current = nullptr;       // reads on past the total in its turn
    std::size_t wholeReading = 0;   // held by those reading a message here
    bool contended = false;         // someone waits
    std::optional<Time> lastStall;  // when the last of those making progress stalls
    std::optional<Time> firstMakeWay;
    for (auto& [holder, entry] : holders_) {
        if (entry.bytes == 0 || entry.madeWay)
            continue;
        if (entry.waiting) {
            contended = true;
            if (heldShortOfAWindow(entry, now))
                entry.completesHere = true;
            if (entry.toCome == 0) {
                wholes.push_back(&entry);
                continue;
            }
            if (!next || before(entry, *next))
                next = &entry;
            if (entry.completesHere && entry.toCome != never &&
                (!nextHere || before(entry, *nextHere)))
                nextHere = &entry;
        } else if (!stalled(entry, now)) {
            lastStall = std::max(lastStall.value_or(Time{}), entry.paceClock + pace_.grace);
            if (entry.wholeTurn)
                wholeReading += entry.bytes;
            else if (entry.letGo)
                current = &entry;
        } else if (entry.letGo) {
            // A trickle does not keep its turn.
            endTurn(entry);
        }
    }
    // While others wait, those that stalled on their own make way.
    std::vector<std::function<void()>> makeWay;
    if (contended) {
        for (auto& [holder, entry] : holders_) {
            if (mayMakeWay(entry, now)) {
                entry.madeWay = true;
                entry.waiting = false;
                if (&entry == next)
                    next = nullptr;
                if (&entry == nextHere)
                    nextHere = nullptr;
                makeWay.push_back(entry.makeWay);
            } else if (entry.makeWay && !entry.madeWay && entry.bytes > 0 && !heldBack(entry)) {
                const Time at = makesWayAt(entry);
                firstMakeWay = std::min(firstMakeWay.value_or(at), at);
            }
        }
        if (firstMakeWay)
            wakeUpAt(*firstMakeWay);
    }
    // Messages whose bytes are all here read them at once, whoever else
    // holds or waits: closest to done first, together up to a share past
    // what those already reading them hold, and one at least.
    std::sort(wholes.begin(), wholes.end(),
              [&](const Entry* a, const Entry* b) { return before(*a, *b); });
    for (Entry* whole : wholes) {
        const std::size_t bytes = whole->bytes + whole->bytesHere;
        if (wholeReading > 0 && wholeReading + bytes > share_)
            break;
        wholeReading += bytes;
        letGo(*whole, now, true);
    }
    const auto madeWay = [&] {
        for (const auto& hook : makeWay)
            hook();
    };
    if (!next)
        return madeWay();
    if (lastStall) {
        // Others make progress: a sender whose bytes wait for us has the
        // turn if nobody has it, or takes it from one at most half as fast,
        // who waits once it grows again.
        if (!nextHere || (current && pace(*nextHere, now) < 2 * pace(*current, now))) {
            wakeUpAt(*lastStall);
            return madeWay();
        }
        if (current)
            endTurn(*current);
        next = nextHere;
    }
    if (kept_ < share_)
        letGo(*next, now, false);
    madeWay();
}

void HoldingBudget::letGo(Entry& entry, Time now, bool whole) {
    entry.waiting = false;
    entry.bytesHere = 0;
    entry.completesHere = false;
    entry.letGo = true;
    entry.wholeTurn = whole;
    entry.paceClock = now;
    entry.atTurn = entry.bytes;
    entry.turn = ++turns_;
    if (entry.resume)
        entry.resume();
}

void HoldingBudget::wakeUpAt(Time at) {
    if (!wakeUp_ || (wakeUpAt_ && *wakeUpAt_ <= at))
        return;
    wakeUpAt_ = at;
    wakeUp_(at);
}

void HoldingBudget::trimAfterBurst() {
    if (held_ != 0 || peak_ < trimAfterPeakBytes)
        return;
    peak_ = 0;
    ::malloc_trim(0);
}

}  // namespace quorveline::nearby
