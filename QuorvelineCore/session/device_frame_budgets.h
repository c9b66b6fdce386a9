#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "QuorvelineCore/common/random.h"

namespace quorveline {

// The bytes of large frames that the links of one device have begun to receive
// and not yet finished. Shared by those links; any thread.
class FrameBudget {
  public:
    explicit FrameBudget(std::size_t limit) : limit_(limit) {}
    FrameBudget(const FrameBudget&) = delete;
    FrameBudget& operator=(const FrameBudget&) = delete;

    // Takes `bytes` when they fit under the limit; otherwise takes nothing.
    bool reserve(std::size_t bytes);
    void release(std::size_t bytes) { used_.fetch_sub(bytes); }
    std::size_t used() const { return used_.load(); }
    std::size_t limit() const { return limit_; }

  private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// One FrameBudget per certificate fingerprint, alive while any link of that
// device holds it. Any thread.
class DeviceFrameBudgets {
  public:
    explicit DeviceFrameBudgets(std::size_t limitPerDevice) : limitPerDevice_(limitPerDevice) {}
    DeviceFrameBudgets(const DeviceFrameBudgets&) = delete;
    DeviceFrameBudgets& operator=(const DeviceFrameBudgets&) = delete;

    std::shared_ptr<FrameBudget> forDevice(const Bytes& fingerprint);

  private:
    const std::size_t limitPerDevice_;
    std::mutex mutex_;
    std::map<Bytes, std::weak_ptr<FrameBudget>> budgets_;
};

}  // namespace quorveline
