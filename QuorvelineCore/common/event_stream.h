#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

namespace quorveline {

// Runs a piece of work on the consumer's own thread or strand (an Asio
// executor, the Qt event loop, or inline in tests).
using Poster = std::function<void(std::function<void()>)>;

inline Poster posterFor(asio::any_io_executor executor) {
    return [executor](std::function<void()> work) { asio::post(executor, std::move(work)); };
}

inline Poster inlinePoster() {
    return [](std::function<void()> work) { work(); };
}

// One service's stream of events with a single consumer. Events emitted before
// the consumer attaches are kept and delivered, in order, once it attaches, so
// nothing produced at start-up is lost. Emission is thread-safe; delivery
// happens through the consumer's poster, one post per event, in emission order.
// Each event reaches the consumer once, so a handler taking `T&` may move out
// of it (a large payload then travels without a copy).
template <typename T>
class EventStream {
  public:
    using Handler = std::function<void(T&)>;

    // Attaches the one consumer; a second attach replaces the first.
    void attach(Poster poster, Handler handler) {
        std::deque<Pending> backlog;
        {
            std::lock_guard lock(state_->mutex);
            state_->poster = std::move(poster);
            state_->handler = std::make_shared<Handler>(std::move(handler));
            backlog.swap(state_->backlog);
            for (auto& [event, afterHandled] : backlog)
                deliverLocked(std::move(event), std::move(afterHandled));
        }
    }

    void attach(asio::any_io_executor executor, Handler handler) {
        attach(posterFor(std::move(executor)), std::move(handler));
    }

    // Stops delivery; later events are dropped and the backlog is cleared.
    void finish() {
        std::lock_guard lock(state_->mutex);
        state_->finished = true;
        state_->handler.reset();
        state_->backlog.clear();
    }

    void emit(T event) { emit(std::move(event), nullptr); }

    // As emit(T), and runs `afterHandled` on the consumer's side once the
    // handler returned; never when the event is dropped.
    void emit(T event, std::function<void()> afterHandled) {
        std::lock_guard lock(state_->mutex);
        if (state_->finished)
            return;
        if (!state_->handler) {
            state_->backlog.emplace_back(std::move(event), std::move(afterHandled));
            return;
        }
        deliverLocked(std::move(event), std::move(afterHandled));
    }

  private:
    using Pending = std::pair<T, std::function<void()>>;

    struct State {
        std::recursive_mutex mutex;  // an inline consumer may emit again
        Poster poster;
        std::shared_ptr<Handler> handler;
        std::deque<Pending> backlog;
        bool finished = false;
    };

    void deliverLocked(T event, std::function<void()> afterHandled) {
        auto handler = state_->handler;
        state_->poster(
            [handler, event = std::move(event), afterHandled = std::move(afterHandled)]() mutable {
                (*handler)(event);
                if (afterHandled)
                    afterHandled();
            });
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorveline
