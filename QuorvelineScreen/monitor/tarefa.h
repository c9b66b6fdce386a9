#pragma once

// A result that several coroutines can wait for: `concluir` once, then every
// `esperar` (earlier or later) resumes on its own executor with a copy.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace quorveline {

template <typename T>
class Tarefa : public std::enable_shared_from_this<Tarefa<T>> {
  public:
    void concluir(T valor) {
        std::vector<std::function<void()>> acordar;
        {
            std::lock_guard lock(trava_);
            if (valor_)
                return;
            valor_ = std::move(valor);
            acordar.swap(esperando_);
        }
        for (auto& a : acordar)
            a();
    }

    bool concluida() const {
        std::lock_guard lock(trava_);
        return valor_.has_value();
    }

    asio::awaitable<T> esperar() {
        // The frame's own reference keeps the task alive while suspended; the
        // initiation captures only a plain pointer. GCC 12 destroys the captures
        // of a lambda that is a temporary of a co_await expression twice, so a
        // shared_ptr captured there drops a reference it never took and frees
        // the task under its other owners.
        const auto self = this->shared_from_this();
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [tarefa = self.get()](auto handler) {
                auto ex = asio::get_associated_executor(handler);
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                auto retomar = [h, ex] { asio::post(ex, [h]() mutable { std::move (*h)(); }); };
                std::unique_lock lock(tarefa->trava_);
                if (tarefa->valor_) {
                    lock.unlock();
                    retomar();
                    return;
                }
                tarefa->esperando_.push_back(std::move(retomar));
            },
            asio::use_awaitable);
        std::lock_guard lock(trava_);
        co_return *valor_;
    }

  private:
    mutable std::mutex trava_;
    std::optional<T> valor_;
    std::vector<std::function<void()>> esperando_;
};

}  // namespace quorveline
