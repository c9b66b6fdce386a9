#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "QuorvelineScreen/host/observador_do_computador.h"

namespace quorveline {

// The login session's lock and console state from logind over the system
// bus: LockedHint gives bloqueou/desbloqueou (Lock/Unlock are only requests
// to the locker), Active gives voltouConsole/perdeuConsole. The session is
// $XDG_SESSION_ID, else the one of this process. Runs one thread of its own.
class ObservadorLogind final : public ObservadorDoComputador {
  public:
    ObservadorLogind();
    ~ObservadorLogind() override;

    void iniciar(std::function<void(Evento)> aoEvento) override;
    void parar() override;
    bool telasDormindo() const override { return false; }

    // Whether the session's screen is locked now; false when unknown.
    bool bloqueadoAgora() const { return bloqueado_.load(); }

  private:
    struct Estado;
    std::shared_ptr<Estado> estado_;
    std::atomic<bool> bloqueado_{false};
    std::thread fio_;
};

}  // namespace quorveline
