#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "QuorvelineApp/ports/updater_port.h"
#include "QuorvelineApp/updates/update_backend.h"

namespace quorveline::app {

// Holds back an update's relaunch while the extra display is in use; the delegate
// of the application releases it when the session ends.
class AdiadorDoRelancamento final : public AdiadorPort {
  public:
    void setMonitorAtivo(std::function<bool()> test) override { monitorAtivo_ = std::move(test); }
    std::function<void()> tomarInstalarDepois() override;

    // The backend's question: true keeps `continuar` (replacing an earlier one).
    bool adiar(std::function<void()> continuar);

  private:
    std::function<bool()> monitorAtivo_ = [] { return false; };
    std::function<void()> instalarDepois_;
};

// Brings the application to the front when a scheduled check shows an update; a
// check the user started needs no such thing.
class ForegroundActivator {
  public:
    explicit ForegroundActivator(std::function<void()> ativar) : ativar_(std::move(ativar)) {}
    void vaiMostrarAtualizacao(bool pedidaPeloUsuario) const;

  private:
    std::function<void()> ativar_;
};

// The updater of the run: wraps the update backend, publishes whether a check can
// start now and answers the backend's questions. Main thread only; the backend's
// callbacks hop there first.
class Updater final : public UpdaterPort, public std::enable_shared_from_this<Updater> {
  public:
    // `ativar` brings the application to the front.
    static std::shared_ptr<Updater> criar(std::unique_ptr<UpdateBackend> backend,
                                          std::function<void()> ativar);

    AdiadorPort& adiador() override { return adiador_; }
    bool canCheck() const override { return canCheck_; }
    void checkForUpdates() override { backend_->checkForUpdates(); }
    void observarCanCheck(std::function<void()> observer) override;

    const ForegroundActivator& activator() const { return activator_; }
    AdiadorDoRelancamento& adiadorDoRelancamento() { return adiador_; }

  private:
    Updater(std::unique_ptr<UpdateBackend> backend, std::function<void()> ativar);
    void lerCanCheck();

    std::unique_ptr<UpdateBackend> backend_;
    AdiadorDoRelancamento adiador_;
    ForegroundActivator activator_;
    bool canCheck_ = true;
    std::vector<std::function<void()>> observers_;
};

}  // namespace quorveline::app
