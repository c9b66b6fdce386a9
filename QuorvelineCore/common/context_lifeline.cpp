#include "QuorvelineCore/common/context_lifeline.h"

#include <asio/execution_context.hpp>
#include <asio/query.hpp>

namespace quorveline {

namespace {

// Made in the context on first use: it is shut down with the context, before
// the context's earlier services (its scheduler among them) drop what was
// posted, and cuts the lifeline there.
class LifelineService final : public asio::execution_context::service {
  public:
    using key_type = LifelineService;
    static inline asio::execution_context::id id;

    explicit LifelineService(asio::execution_context& context)
        : asio::execution_context::service(context),
          lifeline(std::make_shared<ContextLifeline>()) {}

    std::shared_ptr<ContextLifeline> lifeline;

  private:
    void shutdown() override { lifeline->cut(); }
};

}  // namespace

std::shared_ptr<ContextLifeline> ContextLifeline::of(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context_as<asio::execution_context&>);
    return asio::use_service<LifelineService>(context).lifeline;
}

void ContextLifeline::cut() {
    std::lock_guard lock(mutex_);
    cut_ = true;
}

}  // namespace quorveline
