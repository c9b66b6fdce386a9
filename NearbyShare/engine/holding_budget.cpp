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

HoldingBudget::Holder HoldingBudget::join(std::function<void()> resume) {
    const Holder holder = next_++;
    holders_[holder].resume = std::move(resume);
    return holder;
}

void HoldingBudget::leave(Holder holder) {
    const auto it = holders_.find(holder);
    if (it == holders_.end())
        return;
    set(it->second, 0);
    holders_.erase(it);
    wakeWaiting();
    trimAfterBurst();
}

void HoldingBudget::set(Entry& entry, std::size_t bytes) {
    held_ = held_ - entry.bytes + bytes;
    entry.bytes = bytes;
    if (held_ > peak_)
        peak_ = held_;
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
    if (grew && held_ > total_) {
        it->second.waiting = true;
        return Fit::pastTotal;
    }
    if (shrank)
        wakeWaiting();
    trimAfterBurst();
    return Fit::fits;
}

void HoldingBudget::wakeWaiting() {
    if (held_ >= total_)
        return;
    std::vector<std::function<void()>> wake;
    for (auto& [holder, entry] : holders_) {
        if (entry.waiting && entry.resume) {
            entry.waiting = false;
            wake.push_back(entry.resume);
        }
    }
    for (const auto& resume : wake)
        resume();
}

void HoldingBudget::trimAfterBurst() {
    if (held_ != 0 || peak_ < trimAfterPeakBytes)
        return;
    peak_ = 0;
    ::malloc_trim(0);
}

}  // namespace quorveline::nearby
