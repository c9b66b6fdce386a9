#include "QuorvelineCore/session/device_frame_budgets.h"

#include <iterator>

namespace quorveline {

bool FrameBudget::reserve(std::size_t bytes) {
    std::size_t used = used_.load();
    do {
        if (bytes > limit_ || used > limit_ - bytes)
            return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

std::shared_ptr<FrameBudget> DeviceFrameBudgets::forDevice(const Bytes& fingerprint) {
    std::lock_guard lock(mutex_);
    // Devices whose links are all gone leave their entry behind; sweep them
    // here so the map follows the devices connected now.
    for (auto it = budgets_.begin(); it != budgets_.end();)
        it = it->second.expired() ? budgets_.erase(it) : std::next(it);
    auto& slot = budgets_[fingerprint];
    auto budget = slot.lock();
    if (!budget) {
        budget = std::make_shared<FrameBudget>(limitPerDevice_);
        slot = budget;
    }
    return budget;
}

}  // namespace quorveline
