#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

namespace quorveline {

// Posts work onto an executor from threads that may outlive its io_context,
// such as the disk threads: once the context is being destroyed, work posted
// through its lifeline is dropped instead of reaching a context that is gone.
class ContextLifeline {
  public:
    // The lifeline of the executor's context, made with its first use there.
    static std::shared_ptr<ContextLifeline> of(const asio::any_io_executor& executor);

    // Posts `work` onto `executor`, an executor of this lifeline's context,
    // unless the context is being destroyed; answers whether it went. Any
    // thread. Work not posted is dropped here.
    template <class Work>
    bool post(const asio::any_io_executor& executor, Work&& work) {
        std::lock_guard lock(mutex_);
        if (cut_)
            return false;
        asio::post(executor, std::forward<Work>(work));
        return true;
    }

    // The context is going: nothing more is posted. Its destruction calls it.
    void cut();

  private:
    std::mutex mutex_;
    bool cut_ = false;
};

}  // namespace quorveline
