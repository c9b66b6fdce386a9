/*
 * Connects an update backend to the application through a delegate of three callbacks. Two of them
 * hop to the main thread before touching the updater; the third, about delaying a relaunch, is
 * answered directly because the backend needs its result. A delayed relaunch is kept as a function
 * until somebody takes it, and a cached "can check" value decides when observers are told.
 */
#include "QuorvelineApp/updates/updater.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace quorveline::app {

namespace {

// Runs `work` on the main thread: now when already there, else queued.
void naThreadPrincipal(std::function<void()> work) {
    // With no application object there is no event loop to queue on, so the work runs at once on
    // the calling thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace

std::function<void()> AdiadorDoRelancamento::tomarInstalarDepois() {
    // Leaves the member empty, so a second call gets an empty function and one continuation is
    // never handed out twice.
    return std::exchange(instalarDepois_, {});
}

bool AdiadorDoRelancamento::adiar(std::function<void()> continuar) {
    if (!monitorAtivo_())
        return false;
    instalarDepois_ = std::move(continuar);
    return true;
}

void ForegroundActivator::vaiMostrarAtualizacao(bool pedidaPeloUsuario) const {
    if (!pedidaPeloUsuario && ativar_)
        ativar_();
}

Updater::Updater(std::unique_ptr<UpdateBackend> backend, std::function<void()> ativar)
    : backend_(std::move(backend)), activator_(std::move(ativar)) {}

std::shared_ptr<Updater> Updater::criar(std::unique_ptr<UpdateBackend> backend,
                                        std::function<void()> ativar) {
    std::shared_ptr<Updater> updater(new Updater(std::move(backend), std::move(ativar)));
    // The callbacks hold the updater weakly: it owns the backend, so a strong reference kept there
    // would form a cycle.
    const std::weak_ptr<Updater> weak = updater;
    UpdateBackend::Delegado delegado;
    // The backend asks on the main thread: the answer is needed at once.
    delegado.adiarRelancamento = [weak](std::function<void()> continuar) {
        auto self = weak.lock();
        return self && self->adiador_.adiar(std::move(continuar));
    };
    delegado.vaiMostrarAtualizacao = [weak](bool pedidaPeloUsuario) {
        naThreadPrincipal([weak, pedidaPeloUsuario] {
            if (auto self = weak.lock())
                self->activator_.vaiMostrarAtualizacao(pedidaPeloUsuario);
        });
    };
    delegado.podeVerificarMudou = [weak] {
        naThreadPrincipal([weak] {
            if (auto self = weak.lock())
                self->lerCanCheck();
        });
    };
    updater->backend_->setDelegado(std::move(delegado));
    // `canCheck_` starts true; a backend answering false corrects it here, before any observer can
    // be registered.
    updater->lerCanCheck();
    return updater;
}

void Updater::observarCanCheck(std::function<void()> observer) {
    observers_.push_back(std::move(observer));
}

void Updater::lerCanCheck() {
    const bool value = backend_->canCheckForUpdates();
    if (value == canCheck_)
        return;
    canCheck_ = value;
    for (const auto& observer : observers_)
        observer();
}

}  // namespace quorveline::app
