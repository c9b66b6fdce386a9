/*
 * Reads the X server's monitors through RandR and turns each into one TelaDaMesa. A failed
 * connection, version check or monitor query gives an empty list; a missing name, output or
 * resource list only leaves fields of that entry as they were. The connection closes by itself on
 * every return, while what RandR and Xlib hand out is freed by hand.
 */
#include "QuorvelineApp/shell/telas_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

#include "QuorvelineScreen/util/x11/conexao_x11.h"

namespace quorveline::app {

std::vector<TelaDaMesa> telasDoX11(const std::string& display) {
    std::vector<TelaDaMesa> telas;
    // A connection of our own: short, and independent of the toolkit's.
    std::unique_ptr<Display, void (*)(Display*)> dpy(abrirConexaoX11(display.c_str()),
                                                     fecharConexaoX11);
    if (!dpy)
        return telas;
    int evento = 0;
    int erro = 0;
    int maior = 0;
    int menor = 0;
    // XRRGetMonitors came with RandR 1.5: a server at 1.4 is turned away, 1.5 or 2.0 passes.
    if (!XRRQueryExtension(dpy.get(), &evento, &erro) ||
        !XRRQueryVersion(dpy.get(), &maior, &menor) || maior < 1 || (maior == 1 && menor < 5))
        return telas;
    const Window raiz = DefaultRootWindow(dpy.get());
    int quantos = 0;
    XRRMonitorInfo* monitores = XRRGetMonitors(dpy.get(), raiz, True, &quantos);
    if (!monitores)
        return telas;
    // Takes the configuration the server already holds, without probing the outputs again. It may
    // be null: the monitors are then still listed, without asking about the connector.
    XRRScreenResources* recursos = XRRGetScreenResourcesCurrent(dpy.get(), raiz);
    for (int i = 0; i < quantos; ++i) {
        const XRRMonitorInfo& m = monitores[i];
        TelaDaMesa t;
        if (char* nome = XGetAtomName(dpy.get(), m.name)) {
            t.nome = nome;
            XFree(nome);
        }
        t.quadro = {double(m.x), double(m.y), double(m.width), double(m.height)};
        t.larguraMm = m.mwidth;
        t.alturaMm = m.mheight;
        t.primaria = m.primary != 0;
        // A monitor spanning several outputs takes its number and connector from the first.
        if (m.noutput > 0 && m.outputs) {
            t.numero = static_cast<std::uint32_t>(m.outputs[0]);
            if (recursos) {
                if (XRROutputInfo* saida = XRRGetOutputInfo(dpy.get(), recursos, m.outputs[0])) {
                    t.integrada = conectorIntegrado(std::string(saida->name, saida->nameLen));
                    XRRFreeOutputInfo(saida);
                }
            }
        }
        // The extra display's virtual screen is recognised once that engine
        // exists; until then no screen is one.
        t.virtual_ = false;
        telas.push_back(std::move(t));
    }
    if (recursos)
        XRRFreeScreenResources(recursos);
    XRRFreeMonitors(monitores);
    return telas;
}

}  // namespace quorveline::app
