#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

namespace quorveline {

// The way back onto an executor for threads that may outlive its io_context,
// such as the disk threads: they hold the lifeline, never the executor. As the
// context is destroyed, the lifeline is cut: it lets go of the executor, and
// work posted through it from then on is dropped where it was posted.
class ContextLifeline {
  public:
    // The lifeline to `executor`, shared by all who ask for the same executor
    // while one of them holds it. Asked where the context is alive (on the
    // executor, as a rule).
    static std::shared_ptr<ContextLifeline> to(const asio::any_io_executor& executor);

    explicit ContextLifeline(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    ContextLifeline(const ContextLifeline&) = delete;
    ContextLifeline& operator=(const ContextLifeline&) = delete;

    // Posts `work` onto the executor unless the lifeline is cut; answers
    // whether it went. Any thread.
    template <class Work>
    bool post(Work&& work) {
        std::lock_guard lock(mutex_);
        if (cut_)
            return false;
        asio::post(executor_, std::forward<Work>(work));
        return true;
    }

    // Whether this is the lifeline to `executor` and not cut.
    bool leadsTo(const asio::any_io_executor& executor);
    // Lets go of the executor; nothing more is posted. The context's
    // destruction calls it.
    void cut();

  private:
    std::mutex mutex_;
    asio::any_io_executor executor_;
    bool cut_ = false;
};

}  // namespace quorveline
