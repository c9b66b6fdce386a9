#include "NearbyShare/engine/holding_budget.h"

#include <malloc.h>

#include <utility>
#include <vector>

namespace quorveline::nearby {

namespace {

// A burst that held this much leaves freed blocks that the allocator would
// otherwise keep for good.
constexpr std::size_t trimAfterPeakBytes = 4 * 1024 * 1024;

}  // namespace

HoldingBudget::Holder HoldingBudget::join(const std::string& address,
                                          std::function<void()> resume) {
    const Holder holder = next_++;
    auto& entry = holders_[holder];
    entry.address = address;
    entry.resume = std::move(resume);
    return holder;
}

void HoldingBudget::leave(Holder holder) {
    const auto it = holders_.find(holder);
    if (it == holders_.end())
        return;
    set(it->second, 0);
    holders_.erase(it);
    wakeWaiting();
    keepOneReading();
    trimAfterBurst();
}

std::size_t HoldingBudget::fairShare() const {
    return total_ / std::max<std::size_t>(holding_, 1);
}

void HoldingBudget::set(Entry& entry, std::size_t bytes) {
    if ((entry.bytes == 0) != (bytes == 0))
        holding_ = bytes == 0 ? holding_ - 1 : holding_ + 1;
    held_ = held_ - entry.bytes + bytes;
    auto& byAddress = heldByAddress_[entry.address];
    byAddress = byAddress - entry.bytes + bytes;
    if (byAddress == 0)
        heldByAddress_.erase(entry.address);
    entry.bytes = bytes;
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

HoldingBudget::Fit HoldingBudget::hold(Holder holder, std::size_t bytes) {
    const auto it = holders_.find(holder);
    if (it == holders_.end())
        return Fit::fits;
    const bool shrank = bytes < it->second.bytes;
    const bool grew = bytes > it->second.bytes;
    set(it->second, bytes);
    if (bytes > share_)
        return Fit::pastShare;
    if (grew && mustWait(it->second)) {
        it->second.waiting = true;
        keepOneReading();
        return it->second.waiting ? Fit::pastTotal : Fit::fits;
    }
    if (shrank)
        wakeWaiting();
    trimAfterBurst();
    return Fit::fits;
}

void HoldingBudget::wakeWaiting() {
    std::vector<std::function<void()>> wake;
    for (auto& [holder, entry] : holders_) {
        if (entry.waiting && !mustWait(entry)) {
            entry.waiting = false;
            if (entry.resume)
                wake.push_back(entry.resume);
        }
    }
    for (const auto& resume : wake)
        resume();
}

void HoldingBudget::keepOneReading() {
    Entry* least = nullptr;
    for (auto& [holder, entry] : holders_) {
        if (entry.bytes == 0)
            continue;
        if (!entry.waiting)
            return;
        if (!least || entry.bytes < least->bytes)
            least = &entry;
    }
    if (!least)
        return;
    least->waiting = false;
    least->letGo = true;
    if (least->resume)
        least->resume();
}

void HoldingBudget::trimAfterBurst() {
    if (held_ != 0 || peak_ < trimAfterPeakBytes)
        return;
    peak_ = 0;
    ::malloc_trim(0);
}

}  // namespace quorveline::nearby
