#pragma once

#include <memory>
#include <mutex>

#include "QuorvelineScreen/host/observador_do_computador.h"
#include "QuorvelineScreen/host/sessao_do_host.h"

namespace quorveline {

class ObservadorLogind;
class TelasX11;

// The computer's state as the host observes it: the login session from
// logind, the screens' sleep from the X server. Either may be missing (no
// system bus, no X display); the rest keeps working.
class ObservadorDoSistema final : public ObservadorDoComputador {
  public:
    ObservadorDoSistema();
    ~ObservadorDoSistema() override;
    void iniciar(std::function<void(Evento)> aoEvento) override;
    void parar() override;
    bool telasDormindo() const override;

    // For the host's dependencies: the session's lock state now.
    bool bloqueado() const;
    // Wakes the screens; nothing without an X display.
    void acordarTelas();

  private:
    std::unique_ptr<ObservadorLogind> logind_;
    mutable std::mutex trava_;
    std::unique_ptr<TelasX11> telas_;
};

// Permissions have no counterpart on X11: screen recording is granted when
// the server offers MIT-SHM, posting events when it offers XTEST. Read once.
class PermissoesDoX11 final : public VerificadorDePermissoes {
  public:
    explicit PermissoesDoX11(const std::string& display = {});
    bool tem(ScreenPermission permissao) const override;

  private:
    bool shm_ = false;
    bool xtest_ = false;
};

}  // namespace quorveline
