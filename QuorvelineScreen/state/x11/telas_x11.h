#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "QuorvelineScreen/host/observador_do_computador.h"

namespace quorveline {

// Whether the X server's screens sleep, from MIT-SCREEN-SAVER notifications
// (DPMS has no notification and is absent from Xvfb and the dummy driver),
// and waking them: XResetScreenSaver plus DPMS on where the server has it.
class TelasX11 {
  public:
    using AoEvento = std::function<void(ObservadorDoComputador::Evento)>;

    // None when the display cannot be opened or lacks MIT-SCREEN-SAVER.
    static std::unique_ptr<TelasX11> abrir(AoEvento aoEvento, const std::string& display = {});
    ~TelasX11();
    TelasX11(const TelasX11&) = delete;
    TelasX11& operator=(const TelasX11&) = delete;

    bool dormindo() const { return dormindo_.load(); }
    // Any thread; uses a connection of its own.
    void acordar();
    void parar();

  private:
    struct Estado;
    explicit TelasX11(std::shared_ptr<Estado> estado);
    std::shared_ptr<Estado> estado_;
    std::atomic<bool> dormindo_{false};
    std::thread fio_;
};

}  // namespace quorveline
