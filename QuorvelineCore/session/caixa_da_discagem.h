#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "QuorvelineCore/session/fim_da_ligacao.h"

namespace quorveline {

// The one-shot result of one dial, shared by the dialling caller, the server's
// strand and whoever cancels. The first ending wins; later ones are ignored.
// No continuation and no cancel action ever runs while the lock is held.
class CaixaDaDiscagem {
  public:
    using Continuacao = std::function<void(const FimDaLigacao&)>;
    using Acao = std::function<void()>;

    // Keeps the continuation until the ending arrives; with an ending already
    // set, runs it at once.
    void guardar(Continuacao continuation);
    // Records the ending if none is set yet, drops the cancel action and
    // resumes the waiting continuation. Later calls change nothing.
    void retomar(const FimDaLigacao& fim);
    // Marks the dial cancelled and runs the installed cancel action, if any.
    void cancelar();
    // Installs the cancel action: runs it at once when the dial was already
    // cancelled; drops it when the dial has already ended.
    void instalarAoCancelar(Acao action);

    bool cancelada() const;
    std::optional<FimDaLigacao> fim() const;

  private:
    mutable std::mutex lock_;
    Continuacao continuation_;
    std::optional<FimDaLigacao> fim_;
    bool cancelada_ = false;
    Acao aoCancelar_;
};

}  // namespace quorveline
