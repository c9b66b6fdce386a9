/*
 * Answers the probes' questions to the X server, each on a connection opened for that question and
 * closed by its smart pointer. When no connection can be opened, the functions return false, none,
 * empty or "nil" instead of failing. modoAtual is the shared lookup behind the refresh rate and
 * the pixel ratio: it goes from output to CRTC to mode and frees each RandR reply before
 * returning.
 */
#include "QuorvelineScreen/sondas/qt/x11_da_sonda.h"

#include <cstdio>
#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include "QuorvelineScreen/display/shim.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/display/x11/propriedade_da_saida.h"
#include "QuorvelineScreen/sondas/regras_das_sondas.h"
#include "QuorvelineScreen/util/x11/conexao_x11.h"

namespace quorveline::SondasDeTela {

namespace {

struct FecharDisplay {
    void operator()(Display* d) const {
        if (d)
            fecharConexaoX11(d);
    }
};
using Conexao = std::unique_ptr<Display, FecharDisplay>;

// A short-lived connection per question: the probes ask rarely, and Qt and
// the display code keep connections of their own.
Conexao abrir() {
    return Conexao(abrirConexaoX11(nullptr));
}

// The mode lighting the output, with the output's CRTC.
struct ModoAtual {
    XRRModeInfo modo;
    int larguraNaRaiz = 0;
};

// Returns none when the output is unknown or has no CRTC. The mode is copied by value, but its
// name pointer refers to memory freed with the resources, so callers may use only the numeric
// fields.
std::optional<ModoAtual> modoAtual(Display* x, std::uint32_t id) {
    std::optional<ModoAtual> achado;
    XRRScreenResources* r = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    if (!r)
        return achado;
    // The server answers an unknown output id with an X error, and Xlib's default handler ends the
    // process on one. The capture must therefore surround this request.
    QRVLCapturarErros(x);
    XRROutputInfo* saida = XRRGetOutputInfo(x, r, id);
    QRVLSoltarErros(x);
    if (saida && saida->crtc != None) {
        if (XRRCrtcInfo* c = XRRGetCrtcInfo(x, r, saida->crtc)) {
            // The CRTC gives only a mode id; the timings are in the screen's mode table.
            for (int i = 0; i < r->nmode; ++i)
                if (r->modes[i].id == c->mode)
                    achado = ModoAtual{r->modes[i], static_cast<int>(c->width)};
            XRRFreeCrtcInfo(c);
        }
    }
    if (saida)
        XRRFreeOutputInfo(saida);
    XRRFreeScreenResources(r);
    return achado;
}

// A missing property reads as 0, so it cannot be told apart from one that holds 0.
std::uint32_t propriedade(Display* x, std::uint32_t saida, const char* nome) {
    return propriedadeDaSaida32(x, saida, nome).value_or(0);
}

}  // namespace

bool servidorXPresente() {
    return abrir() != nullptr;
}

bool xtestPresente() {
    auto x = abrir();
    int evento = 0, erro = 0, maior = 0, menor = 0;
    // The query insists on these outputs; only its yes or no is used.
    return x && XTestQueryExtension(x.get(), &evento, &erro, &maior, &menor);
}

bool mitShmPresente() {
    auto x = abrir();
    return x && XShmQueryExtension(x.get());
}

std::optional<Ponto> lerCursor() {
    auto x = abrir();
    if (!x)
        return std::nullopt;
    Window raiz = 0, filha = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mascara = 0;
    // XQueryPointer answers False when the pointer is on another X screen, which is reported as no
    // position.
    if (!XQueryPointer(x.get(), DefaultRootWindow(x.get()), &raiz, &filha, &rx, &ry, &wx, &wy,
                       &mascara))
        return std::nullopt;
    return Ponto{static_cast<double>(rx), static_cast<double>(ry)};
}

void moverCursor(Ponto p) {
    auto x = abrir();
    if (!x)
        return;
    // With no source window and the root as destination, the coordinates are absolute. Fractions
    // of a pixel are cut off.
    XWarpPointer(x.get(), None, DefaultRootWindow(x.get()), 0, 0, 0, 0, static_cast<int>(p.x),
                 static_cast<int>(p.y));
    // Waits until the server has handled the warp, so the pointer has moved before the connection
    // closes.
    XSync(x.get(), False);
}

std::string hzDoModo(std::uint32_t id) {
    auto x = abrir();
    const auto m = x ? modoAtual(x.get(), id) : std::nullopt;
    // Zero totals would make the division below meaningless.
    if (!m || m->modo.hTotal == 0 || m->modo.vTotal == 0)
        return "nil";
    // Pixel clock over the full frame, blanking included: 148,500,000 / (2200 x 1125) gives
    // 60.000.
    const double hz = static_cast<double>(m->modo.dotClock) /
                      (static_cast<double>(m->modo.hTotal) * static_cast<double>(m->modo.vTotal));
    char texto[32];
    std::snprintf(texto, sizeof texto, "%.3f", hz);
    return texto;
}

std::string nomeDaSaida(std::uint32_t id) {
    auto x = abrir();
    if (!x)
        return {};
    std::string nome;
    XRRScreenResources* r = XRRGetScreenResourcesCurrent(x.get(), DefaultRootWindow(x.get()));
    if (!r)
        return nome;
    // An output that has vanished since its id was read must not end the process, so its error is
    // captured here too.
    QRVLCapturarErros(x.get());
    XRROutputInfo* saida = XRRGetOutputInfo(x.get(), r, id);
    QRVLSoltarErros(x.get());
    if (saida) {
        // Copied by its stated length, before the reply that owns the text is freed.
        nome.assign(saida->name, static_cast<std::size_t>(saida->nameLen));
        XRRFreeOutputInfo(saida);
    }
    XRRFreeScreenResources(r);
    return nome;
}

std::optional<double> pixelsPorPonto(std::uint32_t id) {
    auto x = abrir();
    const auto m = x ? modoAtual(x.get(), id) : std::nullopt;
    if (!m || m->larguraNaRaiz < 1)
        return std::nullopt;
    // A mode 3840 wide that covers 1920 units of the root window gives 2.0.
    return static_cast<double>(m->modo.width) / static_cast<double>(m->larguraNaRaiz);
}

void listarDisplays() {
    for (const auto id : displaysOnline()) {
        std::uint32_t vendor = 0, produto = 0, serial = 0;
        // If the connection fails, the line is still printed, with the three identifiers as 0.
        if (auto x = abrir()) {
            vendor = propriedade(x.get(), id, QRVL_PROP_VENDOR);
            produto = propriedade(x.get(), id, QRVL_PROP_PRODUTO);
            serial = propriedade(x.get(), id, QRVL_PROP_SERIAL);
        }
        char texto[160];
        std::snprintf(texto, sizeof texto,
                      "display id=%u vendor=0x%04X product=0x%04X serial=0x%08X modo=%s", id,
                      vendor, produto, serial, textoModoAtual(id).c_str());
        emitir(texto);
    }
}

// None means only that no obstacle was found: a missing server or screen saver extension also
// gives none and does not block creation.
std::optional<std::string> motivoParaNaoCriar() {
    auto x = abrir();
    if (!x)
        return std::nullopt;
    int evento = 0, erro = 0;
    if (!XScreenSaverQueryExtension(x.get(), &evento, &erro))
        return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    std::optional<std::string> motivo;
    if (info && XScreenSaverQueryInfo(x.get(), DefaultRootWindow(x.get()), info) &&
        info->state == ScreenSaverOn)
        motivo = "a tela do computador esta em repouso";
    // The structure was allocated by Xlib, so it goes back through XFree, and only after its state
    // has been read.
    if (info)
        XFree(info);
    return motivo;
}

}  // namespace quorveline::SondasDeTela
