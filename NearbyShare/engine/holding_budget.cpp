#include "NearbyShare/engine/holding_budget.h"

#include <malloc.h>

#include <utility>

namespace quorveline::nearby {

namespace {

// A burst that held this much leaves freed blocks that the allocator would
// otherwise keep for good.
constexpr std::size_t trimAfterPeakBytes = 4 * 1024 * 1024;

}  // namespace

HoldingBudget::Holder HoldingBudget::join(std::function<void()> evict) {
    const Holder holder = next_++;
    holders_[holder].evict = std::move(evict);
    return holder;
}

void HoldingBudget::leave(Holder holder) {
    const auto it = holders_.find(holder);
    if (it == holders_.end())
        return;
    set(it->second, 0);
    holders_.erase(it);
    trimAfterBurst();
}

void HoldingBudget::set(Entry& entry, std::size_t bytes) {
    held_ = held_ - entry.bytes + bytes;
    entry.bytes = bytes;
    if (held_ > peak_)
        peak_ = held_;
}

bool HoldingBudget::hold(Holder holder, std::size_t bytes) {
    const auto it = holders_.find(holder);
    if (it == holders_.end())
        return true;
    set(it->second, bytes);
    if (bytes > share_)
        return false;
    while (held_ > total_) {
        auto most = holders_.begin();
        for (auto other = holders_.begin(); other != holders_.end(); ++other) {
            if (other->second.bytes > most->second.bytes)
                most = other;
        }
        if (most->first == holder)
            return false;
        auto evict = std::move(most->second.evict);
        set(most->second, 0);
        holders_.erase(most);
        if (evict)
            evict();
    }
    trimAfterBurst();
    return true;
}

void HoldingBudget::trimAfterBurst() {
    if (held_ != 0 || peak_ < trimAfterPeakBytes)
        return;
    peak_ = 0;
    ::malloc_trim(0);
}

}  // namespace quorveline::nearby
