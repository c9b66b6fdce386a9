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
                             Pace pace)
    : share_(share), total_(total), addressShare_(addressShare), pace_(pace) {
    pace_.bytesPerSecond = std::max<std::size_t>(pace_.bytesPerSecond, 1);
}

HoldingBudget::Holder HoldingBudget::join(const std::string& address,
                                          std::function<void()> resume) {
    const Holder holder = next_++;
    auto& entry = holders_[holder];
    entry.address = address;
    entry.resume = std::move(resume);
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
        entry.letGo = false;
    if (held_ > peak_)
        peak_ = held_;
}

bool HoldingBudget::mustWait(const Entry& entry) const {
    if (entry.letGo)
        return false;
    const auto byAddress = heldByAddress_.find(entry.address);
    if (byAddress != heldByAddress_.end() && byAddress->second > addressShare_)
        return true;
    return held_ > total_ && entry.bytes > fairShare();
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
    it->second.bytesHere = bytes;
    it->second.completesHere = completes;
    keepOneReading(now);
}

double HoldingBudget::pace(const Entry& entry, Time now) const {
    const double seconds = std::chrono::duration<double>(now - entry.since + pace_.grace).count();
    return static_cast<double>(entry.heardBytes + entry.bytesHere) / std::max(seconds, 1e-3);
}

bool HoldingBudget::before(const Entry& a, const Entry& b) const {
    return std::tie(a.turn, a.bytes) < std::tie(b.turn, b.bytes);
}

void HoldingBudget::endTurn(Entry& entry) {
    // What it took in its turn, it keeps.
    entry.letGo = false;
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
        if (entry.waiting && !mustWait(entry)) {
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
    Entry* next = nullptr;          // of those waiting
    Entry* nextHere = nullptr;      // of those whose bytes wait for us
    Entry* current = nullptr;       // reads on past the total in its turn
    std::optional<Time> lastStall;  // when the last of those making progress stalls
    for (auto& [holder, entry] : holders_) {
        if (entry.bytes == 0)
            continue;
        if (entry.waiting) {
            if (!next || before(entry, *next))
                next = &entry;
            if (entry.completesHere && (!nextHere || before(entry, *nextHere)))
                nextHere = &entry;
        } else if (!stalled(entry, now)) {
            lastStall = std::max(lastStall.value_or(Time{}), entry.paceClock + pace_.grace);
            if (entry.letGo)
                current = &entry;
        } else if (entry.letGo) {
            // A trickle does not keep its turn.
            endTurn(entry);
        }
    }
    if (!next)
        return;
    if (lastStall) {
        // Others make progress: a sender whose bytes wait for us has the
        // turn if nobody has it, or takes it from one at most half as fast,
        // who waits once it grows again.
        if (!nextHere || (current && pace(*nextHere, now) < 2 * pace(*current, now))) {
            wakeUpAt(*lastStall);
            return;
        }
        if (current)
            endTurn(*current);
        next = nextHere;
    }
    if (kept_ >= share_)
        return;
    next->waiting = false;
    next->bytesHere = 0;
    next->completesHere = false;
    next->letGo = true;
    next->paceClock = now;
    next->atTurn = next->bytes;
    next->turn = ++turns_;
    if (next->resume)
        next->resume();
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
