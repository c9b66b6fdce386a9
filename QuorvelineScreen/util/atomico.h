#pragma once

#include <mutex>
#include <utility>

namespace quorveline {

// One value shared across threads, every access under its own lock.
template <typename A>
class Atomico {
  public:
    explicit Atomico(A initial) : v_(std::move(initial)) {}
    Atomico(const Atomico&) = delete;
    Atomico& operator=(const Atomico&) = delete;

    A ler() const {
        std::lock_guard lock(trava_);
        return v_;
    }

    void gravar(A value) {
        std::lock_guard lock(trava_);
        v_ = std::move(value);
    }

    // Runs `f` on the value in place under the lock and returns its result;
    // `f` must be short and must not touch this cell.
    template <typename F>
    decltype(auto) alterar(F&& f) {
        std::lock_guard lock(trava_);
        return std::forward<F>(f)(v_);
    }

  private:
    mutable std::mutex trava_;
    A v_;
};

// Carries a value that is not thread-safe from one queue to another; whoever
// makes it promises the value is never used by two threads at once.
template <typename A>
struct CaixaInsegura {
    A valor;
};

}  // namespace quorveline
