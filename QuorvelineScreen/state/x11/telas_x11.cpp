/*
 * Watches the X screen saver on a thread of its own and reports when the screens go to sleep or
 * wake. Opening selects the notifications, the constructor reads the current state, and the thread
 * then reports only differences from it. Waking uses a second connection under its own mutex, so
 * it never touches the one the watcher reads. The loss of the server is flagged in shared state,
 * which ends the watcher and turns waking into a no-op.
 */
#include "QuorvelineScreen/state/x11/telas_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>

#include <mutex>

#include "QuorvelineScreen/util/x11/conexao_x11.h"

namespace quorveline {

struct TelasX11::Estado {
    Display* escuta = nullptr;
    Display* comandos = nullptr;
    std::mutex travaDeComandos;
    int eventoBase = 0;
    AoEvento aoEvento;
    std::atomic<bool> parar{false};
    // The server went (logout, a restarted server): the watcher leaves.
    std::atomic<bool> perdida{false};

    ~Estado() {
        // Either connection may be null when opening failed partway.
        if (escuta)
            fecharConexaoX11(escuta);
        if (comandos)
            fecharConexaoX11(comandos);
    }
};

std::unique_ptr<TelasX11> TelasX11::abrir(AoEvento aoEvento, const std::string& nome) {
    auto e = std::make_shared<Estado>();
    const char* n = nome.empty() ? nullptr : nome.c_str();
    e->escuta = abrirConexaoX11(n, &e->perdida);
    e->comandos = abrirConexaoX11(n, &e->perdida);
    int erroBase = 0;
    if (!e->escuta || !e->comandos ||
        !XScreenSaverQueryExtension(e->escuta, &e->eventoBase, &erroBase))
        return nullptr;
    e->aoEvento = std::move(aoEvento);
    // Notifications are selected per window, so the root of each screen is asked for them.
    for (int s = 0; s < ScreenCount(e->escuta); ++s)
        XScreenSaverSelectInput(e->escuta, RootWindow(e->escuta, s), ScreenSaverNotifyMask);
    XFlush(e->escuta);
    return std::unique_ptr<TelasX11>(new TelasX11(std::move(e)));
}

TelasX11::TelasX11(std::shared_ptr<Estado> estado) : estado_(std::move(estado)) {
    // Read before the thread exists, while nobody else uses this connection. It sets the starting
    // state without an event.
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info && XScreenSaverQueryInfo(estado_->escuta, DefaultRootWindow(estado_->escuta), info))
        dormindo_.store(info->state == ScreenSaverOn);
    XFree(info);
    fio_ = std::thread([e = estado_, this] {
        pollfd p{ConnectionNumber(e->escuta), POLLIN, 0};
        while (!e->parar.load() && !e->perdida.load()) {
            // XPending also counts events Xlib has already read from the socket, which poll would
            // not see, so poll is reached only with an empty queue. Its 100 ms limit lets the stop
            // flag be noticed.
            if (XPending(e->escuta) == 0) {
                if (e->perdida.load())
                    break;
                poll(&p, 1, 100);
                continue;
            }
            XEvent ev;
            XNextEvent(e->escuta, &ev);
            if (e->perdida.load())
                break;
            if (ev.type != e->eventoBase + ScreenSaverNotify)
                continue;
            const auto* n = reinterpret_cast<XScreenSaverNotifyEvent*>(&ev);
            // Any state other than on counts as awake.
            const bool dorme = n->state == ScreenSaverOn;
            if (dorme == dormindo_.exchange(dorme))
                continue;
            e->aoEvento(dorme ? ObservadorDoComputador::Evento::telasDormiram
                              : ObservadorDoComputador::Evento::telasAcordaram);
        }
    });
}

TelasX11::~TelasX11() {
    parar();
}

void TelasX11::parar() {
    // Joining means no event is delivered after this returns.
    estado_->parar.store(true);
    if (fio_.joinable())
        fio_.join();
}

void TelasX11::acordar() {
    std::lock_guard lock(estado_->travaDeComandos);
    if (estado_->perdida.load())
        return;
    Display* d = estado_->comandos;
    XResetScreenSaver(d);
    int eventoBase = 0, erroBase = 0;
    BOOL ligado = False;
    CARD16 nivel = 0;
    // Forcing a level while DPMS is disabled is an X protocol error, hence the check that it is
    // on.
    if (DPMSQueryExtension(d, &eventoBase, &erroBase) && DPMSCapable(d) &&
        DPMSInfo(d, &nivel, &ligado) && ligado)
        DPMSForceLevel(d, DPMSModeOn);
    // Nothing else may follow on this connection, so the buffered requests are sent now.
    XFlush(d);
}

}  // namespace quorveline
