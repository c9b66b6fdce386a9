#include "QuorvelineCore/common/context_lifeline.h"

#include <algorithm>
#include <vector>

#include <asio/execution_context.hpp>
#include <asio/query.hpp>

namespace quorveline {

namespace {

// The lifelines of one context: made in the context with the first of them,
// and shut down with it, before the context drops what was posted and before
// its services go, which cuts them all.
class LifelineService final : public asio::execution_context::service {
  public:
    using key_type = LifelineService;
    static inline asio::execution_context::id id;

    explicit LifelineService(asio::execution_context& context)
        : asio::execution_context::service(context) {}

    std::shared_ptr<ContextLifeline> to(const asio::any_io_executor& executor) {
        std::lock_guard lock(mutex_);
        for (const auto& weak : lifelines_) {
            if (auto lifeline = weak.lock(); lifeline && lifeline->leadsTo(executor))
                return lifeline;
        }
        std::erase_if(lifelines_, [](const auto& weak) { return weak.expired(); });
        auto lifeline = std::make_shared<ContextLifeline>(executor);
        if (shutDown_)
            lifeline->cut();
        else
            lifelines_.push_back(lifeline);
        return lifeline;
    }

  private:
    void shutdown() override {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        for (const auto& weak : lifelines_) {
            if (auto lifeline = weak.lock())
                lifeline->cut();
        }
        lifelines_.clear();
    }

    std::mutex mutex_;
    std::vector<std::weak_ptr<ContextLifeline>> lifelines_;
    bool shutDown_ = false;
};

}  // namespace

std::shared_ptr<ContextLifeline> ContextLifeline::to(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context_as<asio::execution_context&>);
    return asio::use_service<LifelineService>(context).to(executor);
}

bool ContextLifeline::leadsTo(const asio::any_io_executor& executor) {
    std::lock_guard lock(mutex_);
    return !cut_ && executor_ == executor;
}

void ContextLifeline::cut() {
    asio::any_io_executor executor;
    {
        std::lock_guard lock(mutex_);
        cut_ = true;
        executor = std::move(executor_);
        executor_ = asio::any_io_executor();
    }
    // Let go of here, while the context's services are still there.
}

}  // namespace quorveline
