/*
 * Brings the end of a call and the continuation waiting for it together, whichever arrives first,
 * and holds an action to run on cancellation. State changes under lock_, but continuations and
 * actions run after its release, so they may call back into the box. Cancelling records no end:
 * the continuation still waits for retomar.
 */
#include "QuorvelineCore/session/caixa_da_discagem.h"

namespace quorveline {

void CaixaDaDiscagem::guardar(Continuacao continuation) {
    std::optional<FimDaLigacao> already;
    {
        std::lock_guard guard(lock_);
        if (!fim_) {
            continuation_ = std::move(continuation);
            return;
        }
        already = fim_;
    }
    if (continuation)
        continuation(*already);
}

void CaixaDaDiscagem::retomar(const FimDaLigacao& fim) {
    Continuacao continuation;
    Acao dropped;
    {
        std::lock_guard guard(lock_);
        // The first end wins; later ones are ignored.
        if (fim_)
            return;
        fim_ = fim;
        dropped = std::move(aoCancelar_);
        // A moved-from callable need not be empty, so it is cleared explicitly.
        aoCancelar_ = nullptr;
        continuation = std::move(continuation_);
        continuation_ = nullptr;
    }
    // The dropped action may hold the last reference to something whose
    // teardown resumes this box again: let it go outside the lock.
    dropped = nullptr;
    if (continuation)
        continuation(fim);
}

void CaixaDaDiscagem::cancelar() {
    Acao action;
    {
        std::lock_guard guard(lock_);
        cancelada_ = true;
        action = std::move(aoCancelar_);
        aoCancelar_ = nullptr;
    }
    if (action)
        action();
}

void CaixaDaDiscagem::instalarAoCancelar(Acao action) {
    {
        std::lock_guard guard(lock_);
        if (!cancelada_) {
            // After the end there is nothing left to cancel, so the action is neither kept nor
            // run.
            if (!fim_)
                aoCancelar_ = std::move(action);
            return;
        }
    }
    action();
}

bool CaixaDaDiscagem::cancelada() const {
    std::lock_guard guard(lock_);
    return cancelada_;
}

std::optional<FimDaLigacao> CaixaDaDiscagem::fim() const {
    std::lock_guard guard(lock_);
    return fim_;
}

}  // namespace quorveline
