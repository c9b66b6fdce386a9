/*
 * Answers questions about the X server's monitors and moves the lit outputs, using the XID of a
 * RandR output as the display id. The queries and moves run as callbacks inside `usar` on one
 * shared connection, and a null Display gives an empty or false result. Both moves work out a
 * position for each lit CRTC and hand the map to `reposicionar`, which talks to the server in a
 * fixed order: grow the screen, place the CRTCs, fit the screen. X errors during those steps are
 * trapped with the shim's calls, one trap at a time.
 */
#include "QuorvelineScreen/display/telas_randr.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "QuorvelineScreen/display/shim.h"
#include "QuorvelineScreen/display/x11/conexao_de_displays.h"
#include "QuorvelineScreen/display/x11/propriedade_da_saida.h"

namespace quorveline {

ConexaoDeDisplays& ConexaoDeDisplays::compartilhada() {
    // Built on the first call and shared from then on; the language makes that first construction
    // thread-safe.
    static ConexaoDeDisplays c;
    return c;
}

namespace {

struct Monitor {
    // The monitor's first output stands for the whole monitor, so an id naming another of its
    // outputs matches nothing in the monitor queries.
    std::uint32_t saida = 0;
    bool principal = false;
    Retangulo r;
};

std::vector<Monitor> monitores(Display* x) {
    std::vector<Monitor> lista;
    if (!x)
        return lista;
    int n = 0;
    // True asks for active monitors only. Entries without an output are skipped below, as they
    // have no id to give.
    XRRMonitorInfo* m = XRRGetMonitors(x, DefaultRootWindow(x), True, &n);
    for (int i = 0; i < n && i < 64; ++i) {
        if (m[i].noutput < 1)
            continue;
        lista.push_back({static_cast<std::uint32_t>(m[i].outputs[0]),
                         m[i].primary != 0,
                         {static_cast<double>(m[i].x), static_cast<double>(m[i].y),
                          static_cast<double>(m[i].width), static_cast<double>(m[i].height)}});
    }
    if (m)
        XRRFreeMonitors(m);
    return lista;
}

// Every lit CRTC's configuration, to move the outputs together.
struct Crtc {
    RRCrtc id;
    int x, y;
    unsigned largura, altura;
    RRMode modo;
    Rotation rotacao;
    // Kept whole because XRRSetCrtcConfig replaces a CRTC's output list: an output left out when
    // moving it would be detached. It is a copy, so it outlives the XRRCrtcInfo it came from.
    std::vector<RROutput> saidas;
};

std::vector<Crtc> crtcsAcesos(Display* x, XRRScreenResources* r) {
    std::vector<Crtc> lista;
    for (int i = 0; i < r->ncrtc; ++i) {
        XRRCrtcInfo* c = XRRGetCrtcInfo(x, r, r->crtcs[i]);
        if (!c)
            continue;
        if (c->mode != None && c->noutput > 0)
            lista.push_back({r->crtcs[i], c->x, c->y, c->width, c->height, c->mode, c->rotation,
                             std::vector<RROutput>(c->outputs, c->outputs + c->noutput)});
        XRRFreeCrtcInfo(c);
    }
    return lista;
}

void tamanhoDaTela(Display* x, int l, int a) {
    const int tela = DefaultScreen(x);
    // Keeps the density while the pixels change: 1920 pixels over 508 mm is 96 dpi, so a width of
    // 3840 is declared as 1016 mm. The horizontal density serves both axes, and 96 is used when
    // the server reports no width in millimetres.
    const double dpi =
        DisplayWidthMM(x, tela) > 0 ? DisplayWidth(x, tela) * 25.4 / DisplayWidthMM(x, tela) : 96.0;
    XRRSetScreenSize(x, RootWindow(x, tela), l, a, static_cast<int>(std::lround(l * 25.4 / dpi)),
                     static_cast<int>(std::lround(a * 25.4 / dpi)));
}

// Applies new positions to the lit CRTCs, growing the screen first and
// fitting it afterwards. No server grab: other clients may see the steps,
// but none of them ever waits on this connection.
bool reposicionar(Display* x, std::map<RRCrtc, std::pair<int, int>> novas) {
    Window raiz = DefaultRootWindow(x);
    bool ok = false;
    if (XRRScreenResources* r = XRRGetScreenResourcesCurrent(x, raiz)) {
        auto crtcs = crtcsAcesos(x, r);
        // Xlib's cached screen size is stale here (this connection reads no
        // events): the lit CRTCs tell the size in use.
        int lAtual = 0, aAtual = 0;
        for (const auto& c : crtcs) {
            lAtual = std::max(lAtual, c.x + static_cast<int>(c.largura));
            aAtual = std::max(aAtual, c.y + static_cast<int>(c.altura));
        }
        int l = 0, a = 0;
        // Writes the new positions into `crtcs` itself; the placing loop further down reads them
        // from there. CRTCs missing from `novas` keep their place but still count towards the
        // final size.
        for (auto& c : crtcs) {
            if (auto it = novas.find(c.id); it != novas.end()) {
                c.x = it->second.first;
                c.y = it->second.second;
            }
            l = std::max(l, c.x + static_cast<int>(c.largura));
            a = std::max(a, c.y + static_cast<int>(c.altura));
        }
        QRVLCapturarErros(x);
        // Old and new layouts must both fit while CRTCs move one by one, since the server refuses
        // a screen that cuts off a lit CRTC. Going from 3840x1080 to 1920x2280 passes through
        // 3840x2280.
        tamanhoDaTela(x, std::max(l, lAtual), std::max(a, aAtual));
        ok = !QRVLSoltarErros(x);
        XRRFreeScreenResources(r);
        // XRRSetCrtcConfig sends the configuration timestamp stored in `r`, and the server rejects
        // an outdated one, so the resources are read again after the resize.
        r = XRRGetScreenResourcesCurrent(x, raiz);
        for (const auto& c : crtcs) {
            if (!ok || !r)
                break;
            if (!novas.count(c.id))
                continue;
            QRVLCapturarErros(x);
            const Status s = XRRSetCrtcConfig(x, r, c.id, CurrentTime, c.x, c.y, c.modo, c.rotacao,
                                              const_cast<RROutput*>(c.saidas.data()),
                                              static_cast<int>(c.saidas.size()));
            // QRVLSoltarErros has to stay the first operand: it closes the trap, and
            // short-circuiting past it would leave the trap open. The first failure ends the loop,
            // and CRTCs already moved keep their new positions.
            ok = !QRVLSoltarErros(x) && s == Success;
        }
        if (r)
            XRRFreeScreenResources(r);
        // Runs after a failure too. Its own errors are dropped, so the result tells only whether
        // growing and placing worked.
        QRVLCapturarErros(x);
        if (l > 0 && a > 0)
            tamanhoDaTela(x, l, a);
        QRVLSoltarErros(x);
    }
    XFlush(x);
    return ok;
}

}  // namespace

std::vector<std::uint32_t> displaysOnline() {
    return ConexaoDeDisplays::compartilhada().usar([](Display* x) {
        std::vector<std::uint32_t> ids;
        for (const auto& m : monitores(x))
            ids.push_back(m.saida);
        return ids;
    });
}

std::optional<std::uint32_t> displayOnline(std::uint32_t serial) {
    return ConexaoDeDisplays::compartilhada().usar(
        [serial](Display* x) -> std::optional<std::uint32_t> {
            for (const auto& m : monitores(x)) {
                // All three labels must match. A missing property comes back as nullopt, which
                // equals no number, so ordinary monitors drop out here.
                if (propriedadeDaSaida32(x, m.saida, QRVL_PROP_VENDOR) == vendorDoDisplay &&
                    propriedadeDaSaida32(x, m.saida, QRVL_PROP_PRODUTO) == produtoDoDisplay &&
                    propriedadeDaSaida32(x, m.saida, QRVL_PROP_SERIAL) == serial)
                    return m.saida;
            }
            return std::nullopt;
        });
}

std::string textoModoAtual(std::uint32_t id) {
    return ConexaoDeDisplays::compartilhada().usar([id](Display* x) -> std::string {
        for (const auto& m : monitores(x)) {
            if (m.saida == id && m.r.largura > 0)
                return std::to_string(static_cast<long>(m.r.largura)) + "x" +
                       std::to_string(static_cast<long>(m.r.altura)) + "@1.0";
        }
        return "nil";
    });
}

std::uint32_t displayPrincipal() {
    return ConexaoDeDisplays::compartilhada().usar([](Display* x) -> std::uint32_t {
        const auto lista = monitores(x);
        for (const auto& m : lista)
            if (m.principal)
                return m.saida;
        // Without a primary monitor the first one listed stands in, as it does for id 0 in
        // `limitesDoDisplay`; 0 means there is no monitor.
        return lista.empty() ? 0 : lista.front().saida;
    });
}

Retangulo limitesDoDisplay(std::uint32_t id) {
    return ConexaoDeDisplays::compartilhada().usar([id](Display* x) -> Retangulo {
        const auto lista = monitores(x);
        for (const auto& m : lista)
            if ((id == 0 && m.principal) || (id != 0 && m.saida == id))
                return m.r;
        if (id == 0 && !lista.empty())
            return lista.front().r;
        return {};
    });
}

bool virtualDisplayDisponivel() {
    return ConexaoDeDisplays::compartilhada().usar(
        [](Display* x) { return x && QRVLVirtualDisplayDisponivel(x); });
}

bool moverDisplay(std::uint32_t id, Ponto destino) {
    return ConexaoDeDisplays::compartilhada().usar([&](Display* x) {
        if (!x)
            return false;
        XRRScreenResources* r = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
        if (!r)
            return false;
        const auto crtcs = crtcsAcesos(x, r);
        XRRFreeScreenResources(r);
        // Looks through every output of each CRTC, so a mirrored output is found too, and moving
        // it moves its whole CRTC.
        const auto alvo = std::find_if(crtcs.begin(), crtcs.end(), [id](const Crtc& c) {
            return std::find(c.saidas.begin(), c.saidas.end(), id) != c.saidas.end();
        });
        if (alvo == crtcs.end())
            return false;
        const long dx = std::lround(destino.x);
        const long dy = std::lround(destino.y);
        // RandR carries CRTC positions as signed 16-bit numbers, so a target beyond that range is
        // refused before anything changes.
        if (std::abs(dx) > 32767 || std::abs(dy) > 32767)
            return false;
        // The X screen has no negative coordinates, so a target left of or above the origin pushes
        // the whole layout instead. Moving to (-1280, 0) puts the target at x 0 and a display that
        // was at 0 at 1280.
        const int deslocX = dx < 0 ? static_cast<int>(-dx) : 0;
        const int deslocY = dy < 0 ? static_cast<int>(-dy) : 0;
        std::map<RRCrtc, std::pair<int, int>> novas;
        for (const auto& c : crtcs)
            novas[c.id] = c.id == alvo->id ? std::pair{static_cast<int>(dx) + deslocX,
                                                       static_cast<int>(dy) + deslocY}
                                           : std::pair{c.x + deslocX, c.y + deslocY};
        return reposicionar(x, std::move(novas));
    });
}

void encostarNaOrigem() {
    ConexaoDeDisplays::compartilhada().usar([](Display* x) {
        if (!x)
            return;
        XRRScreenResources* r = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
        if (!r)
            return;
        const auto crtcs = crtcsAcesos(x, r);
        XRRFreeScreenResources(r);
        if (crtcs.empty())
            return;
        // Finds the empty margin left of and above the layout, then takes it off every CRTC:
        // positions 1280 and 3200 become 0 and 1920. With no margin nothing is sent to the server.
        int minX = crtcs.front().x, minY = crtcs.front().y;
        for (const auto& c : crtcs) {
            minX = std::min(minX, c.x);
            minY = std::min(minY, c.y);
        }
        if (minX == 0 && minY == 0)
            return;
        std::map<RRCrtc, std::pair<int, int>> novas;
        for (const auto& c : crtcs)
            novas[c.id] = {c.x - minX, c.y - minY};
        reposicionar(x, std::move(novas));
    });
}

std::optional<std::uint32_t> propriedadeDaSaida32(Display* x, XID saida, const char* nome) {
    // True looks the atom up without creating it; a name the server has never interned cannot be
    // on any output.
    const Atom a = XInternAtom(x, nome, True);
    if (a == None)
        return std::nullopt;
    unsigned char* dados = nullptr;
    Atom tipo = None;
    int formato = 0;
    unsigned long n = 0, resto = 0;
    std::optional<std::uint32_t> valor;
    // The output may have gone since its id was read; untrapped, the resulting X error would reach
    // the process's error handler, and Xlib's default one exits.
    QRVLCapturarErros(x);
    if (XRRGetOutputProperty(x, saida, a, 0, 1, False, False, XA_CARDINAL, &tipo, &formato, &n,
                             &resto, &dados) == Success &&
        formato == 32 && n == 1 && dados)
        valor = static_cast<std::uint32_t>(*reinterpret_cast<long*>(dados));
    QRVLSoltarErros(x);
    if (dados)
        XFree(dados);
    return valor;
}

}  // namespace quorveline
