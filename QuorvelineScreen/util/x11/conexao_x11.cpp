#include "QuorvelineScreen/util/x11/conexao_x11.h"

#include <X11/Xlib.h>

#include <mutex>
#include <set>

#include "QuorvelineCore/common/log.h"

namespace quorveline {

namespace {

const Log& xLog() {
    static const Log instance("dev.quorveline.mac", "x11");
    return instance;
}

// Runs for every Xlib connection of the process whose server went, on the
// thread that noticed. Returning (Xlib's own handler exits) hands the matter to
// the connection's exit handler.
int aoPerderOServidor(Display*) {
    static std::once_flag umaVez;
    std::call_once(umaVez, [] { xLog().notice("a conexão com o servidor X caiu"); });
    return 0;
}

// The connections whose server went; never destroyed, as a lost connection
// may be noticed while the process ends.
struct Perdidas {
    std::mutex trava;
    std::set<Display*> conexoes;
};

Perdidas& perdidas() {
    static auto* p = new Perdidas;
    return *p;
}

// Replaces Xlib's exit(): marks the connection lost and lets the call return.
void naoSair(Display* d, void* perdida) {
    {
        std::lock_guard lock(perdidas().trava);
        perdidas().conexoes.insert(d);
    }
    if (perdida)
        static_cast<std::atomic<bool>*>(perdida)->store(true);
}

}  // namespace

void fecharConexaoX11(Display* d) {
    if (!d)
        return;
    {
        std::lock_guard lock(perdidas().trava);
        if (perdidas().conexoes.erase(d) > 0)
            return;
    }
    XCloseDisplay(d);
}

void protegerConexoesX11() {
    XSetIOErrorHandler(aoPerderOServidor);
}

Display* abrirConexaoX11(const char* nome, std::atomic<bool>* perdida) {
    protegerConexoesX11();
    Display* d = XOpenDisplay(nome && *nome ? nome : nullptr);
    if (d)
        XSetIOErrorExitHandler(d, naoSair, perdida);
    return d;
}

}  // namespace quorveline
