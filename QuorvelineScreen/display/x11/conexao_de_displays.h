#pragma once

#include <mutex>

#include <X11/Xlib.h>

#include "QuorvelineScreen/util/x11/conexao_x11.h"

namespace quorveline {

// The display code's own connection to $DISPLAY, opened on first use and kept
// for the process. Every use holds its lock: it stands for the one thread the
// display configuration runs on.
class ConexaoDeDisplays {
  public:
    static ConexaoDeDisplays& compartilhada();

    // Runs `f` with the connection (null without an X server) under the lock.
    template <typename F>
    decltype(auto) usar(F&& f) {
        std::lock_guard lock(trava_);
        if (!x_ && !tentada_) {
            tentada_ = true;
            x_ = abrirConexaoX11(nullptr);
        }
        return std::forward<F>(f)(x_);
    }

  private:
    std::mutex trava_;
    Display* x_ = nullptr;
    bool tentada_ = false;
};

}  // namespace quorveline
