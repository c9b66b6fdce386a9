#pragma once

#include <functional>

namespace quorveline::app {

// A software-update facility that checks for, installs and relaunches new
// versions by itself. The application only calls it and answers its two
// questions. Its callbacks may come on any thread.
class UpdateBackend {
  public:
    struct Delegado {
        // An update is ready to install and relaunch: answer true to make it wait;
        // it then goes on when `continuar` is called.
        std::function<bool(std::function<void()> continuar)> adiarRelancamento;
        // An update is about to be shown; `pedidaPeloUsuario` when the user asked
        // for the check.
        std::function<void(bool pedidaPeloUsuario)> vaiMostrarAtualizacao;
        // canCheckForUpdates() may have changed.
        std::function<void()> podeVerificarMudou;
    };

    virtual ~UpdateBackend() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    // Set once, before the backend starts its schedule.
    virtual void setDelegado(Delegado delegado) = 0;
};

// Releases come from the system's package manager: the program never checks for,
// downloads or installs anything itself, so the update row stays disabled.
class LinuxUpdateBackend final : public UpdateBackend {
  public:
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}
    void setDelegado(Delegado) override {}
};

}  // namespace quorveline::app
