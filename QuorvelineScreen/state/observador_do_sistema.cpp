/*
 * Joins two independent watchers, logind and the X screens, behind one observer, and probes the X
 * server for the extensions that stand for permissions. Both watchers get a copy of the same
 * callback and call it from their own threads. The mutex guards only the screens' pointer, which
 * stays null until started or when no watcher could be opened.
 */
#include "QuorvelineScreen/state/observador_do_sistema.h"
#include "QuorvelineScreen/util/x11/conexao_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

#include "QuorvelineScreen/state/observador_logind.h"
#include "QuorvelineScreen/state/x11/telas_x11.h"

namespace quorveline {

ObservadorDoSistema::ObservadorDoSistema() : logind_(std::make_unique<ObservadorLogind>()) {}

ObservadorDoSistema::~ObservadorDoSistema() {
    parar();
}

void ObservadorDoSistema::iniciar(std::function<void(Evento)> aoEvento) {
    logind_->iniciar(aoEvento);
    auto telas = TelasX11::abrir(aoEvento);
    std::lock_guard lock(trava_);
    telas_ = std::move(telas);
}

void ObservadorDoSistema::parar() {
    logind_->parar();
    std::lock_guard lock(trava_);
    if (telas_)
        telas_->parar();
}

bool ObservadorDoSistema::telasDormindo() const {
    std::lock_guard lock(trava_);
    return telas_ && telas_->dormindo();
}

bool ObservadorDoSistema::bloqueado() const {
    // Needs no lock: the logind watcher lives as long as this object and the flag is atomic.
    return logind_->bloqueadoAgora();
}

void ObservadorDoSistema::acordarTelas() {
    std::lock_guard lock(trava_);
    if (telas_)
        telas_->acordar();
}

PermissoesDoX11::PermissoesDoX11(const std::string& nome) {
    Display* d = abrirConexaoX11(nome.c_str());
    // Without a display both flags stay false, so every permission is denied.
    if (!d)
        return;
    shm_ = XShmQueryExtension(d);
    int a = 0, b = 0, c = 0, e = 0;
    xtest_ = XTestQueryExtension(d, &a, &b, &c, &e);
    fecharConexaoX11(d);
}

bool PermissoesDoX11::tem(ScreenPermission permissao) const {
    return permissao == ScreenPermission::screenRecording ? shm_ : xtest_;
}

}  // namespace quorveline
