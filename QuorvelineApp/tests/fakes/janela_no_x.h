#pragma once

// What the X server itself holds of a window, in the screen's pixels: the
// outermost frame (the window manager's, when one runs), the free area the
// window manager announces, and the size hints the window gives it. Qt's own
// geometry is in device-independent pixels and its frame an estimate; these
// are what a person sees.

#include <xcb/xcb.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace quorveline::app::testing {

inline xcb_connection_t* conexaoX() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

inline xcb_window_t raizX(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

inline xcb_atom_t atomoX(xcb_connection_t* c, const char* nome) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(nome)), nome), nullptr),
        &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A property of 32-bit items; empty when it is not set.
inline std::vector<uint32_t> propriedadeX(xcb_connection_t* c, xcb_window_t janela,
                                          xcb_atom_t nome) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, janela, nome, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr),
        &std::free);
    if (!r || r->format != 32)
        return {};
    const auto* dados = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    return std::vector<uint32_t>(dados, dados + xcb_get_property_value_length(r.get()) / 4);
}

// A window manager runs on the display.
inline bool haGerenciadorX() {
    xcb_connection_t* c = conexaoX();
    return c && !propriedadeX(c, raizX(c), atomoX(c, "_NET_SUPPORTING_WM_CHECK")).empty();
}

// The free area: the window manager's work area, else the whole screen.
inline QRect livreNoX() {
    xcb_connection_t* c = conexaoX();
    if (!c)
        return {};
    const xcb_window_t raiz = raizX(c);
    if (const auto area = propriedadeX(c, raiz, atomoX(c, "_NET_WORKAREA")); area.size() >= 4)
        return QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
    const xcb_screen_t* tela = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return QRect(0, 0, tela->width_in_pixels, tela->height_in_pixels);
}

// The outermost window holding it, a child of the root: the window manager's
// frame, or the window itself without one.
inline xcb_window_t molduraX(xcb_connection_t* c, xcb_window_t janela) {
    for (;;) {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> arvore(
            xcb_query_tree_reply(c, xcb_query_tree(c, janela), nullptr), &std::free);
        if (!arvore || arvore->parent == arvore->root || arvore->parent == XCB_WINDOW_NONE)
            return janela;
        janela = arvore->parent;
    }
}

// The frame of a shown top-level widget on the screen, border included. Under a
// window manager it first waits (5 s at most) for the frame to be put around it,
// unless told the frame is there already (`esperar` false).
inline std::optional<QRect> molduraNoX(const QWidget& widget, bool esperar = true) {
    xcb_connection_t* c = conexaoX();
    if (!c || !widget.isVisible())
        return std::nullopt;
    const auto janela = xcb_window_t(widget.winId());
    xcb_window_t moldura = molduraX(c, janela);
    if (esperar && haGerenciadorX() &&
        !widget.windowFlags().testFlag(Qt::BypassWindowManagerHint) &&
        widget.windowType() != Qt::Popup && widget.windowType() != Qt::ToolTip) {
        QElapsedTimer espera;
        espera.start();
        while (moldura == janela && espera.elapsed() < 5000) {
            QTest::qWait(10);
            moldura = molduraX(c, janela);
        }
        QTest::qWait(50);  // the frame's own placement, right after
    }
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, moldura), nullptr), &std::free);
    if (!g)
        return std::nullopt;
    return QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
}

// The window's size hints (WM_NORMAL_HINTS) as the window manager reads them.
struct DicasDeTamanho {
    bool temMinimo = false;
    bool temMaximo = false;
    QSize minimo;
    QSize maximo;
    int gravidade = 1;  // NorthWest unless given
};

inline DicasDeTamanho dicasNoX(const QWidget& widget) {
    DicasDeTamanho d;
    xcb_connection_t* c = conexaoX();
    if (!c)
        return d;
    const std::vector<uint32_t> v =
        propriedadeX(c, xcb_window_t(widget.winId()), XCB_ATOM_WM_NORMAL_HINTS);
    if (v.size() < 18)
        return d;
    d.temMinimo = v[0] & (1u << 4);
    d.temMaximo = v[0] & (1u << 5);
    d.minimo = QSize(int(v[5]), int(v[6]));
    d.maximo = QSize(int(v[7]), int(v[8]));
    if (v[0] & (1u << 9))
        d.gravidade = int(v[17]);
    return d;
}

// Every place a shown window's frame takes on the X server from the moment it
// is on the screen (framed, and exposed), read every 5 ms while the event loop
// runs, with the size of the window inside it: a window placed once never
// moves after that.
class LugaresDaMoldura {
  public:
    explicit LugaresDaMoldura(const QWidget& janela) : janela_(const_cast<QWidget*>(&janela)) {
        relogio_.start();
        QObject::connect(&leitura_, &QTimer::timeout, [this] { ler(); });
        leitura_.start(5);
        ler();
    }

    // The moves of the frame after its first place, read until `depois` ms after
    // that first place at least (5 s at most in all): "x,y -> x,y +ms" each;
    // moves of at most `folga` pixels each way are left out. With `tamanho`,
    // a window sized again where it stands counts too: the window inside the
    // frame, not the frame alone, which the window manager may still be drawing
    // around the same window when it first shows (fluxbox draws a resize grip
    // at the mapping and takes it away once it has read that the window cannot
    // be resized; on a busy machine that comes a few reads later).
    QStringList movimentos(int depois = 150, int folga = 0, bool tamanho = false) {
        while (relogio_.elapsed() < 5000 &&
               (primeira_ < 0 || relogio_.elapsed() < primeira_ + depois))
            QTest::qWait(5);
        ler();
        QStringList out;
        for (std::size_t i = 1; i < lugares_.size(); ++i) {
            const Lugar& antes = lugares_[i - 1];
            const Lugar& agora = lugares_[i];
            if (std::max(std::abs(agora.moldura.x() - antes.moldura.x()),
                         std::abs(agora.moldura.y() - antes.moldura.y())) > folga ||
                (tamanho && agora.janela != antes.janela))
                out << QStringLiteral(
                           "frame moved after showing: %1x%2 at %3,%4 -> %5x%6 at "
                           "%7,%8 +%9 ms (the window %10x%11 -> %12x%13)")
                           .arg(antes.moldura.width())
                           .arg(antes.moldura.height())
                           .arg(antes.moldura.x())
                           .arg(antes.moldura.y())
                           .arg(agora.moldura.width())
                           .arg(agora.moldura.height())
                           .arg(agora.moldura.x())
                           .arg(agora.moldura.y())
                           .arg(agora.quando - primeira_)
                           .arg(antes.janela.width())
                           .arg(antes.janela.height())
                           .arg(agora.janela.width())
                           .arg(agora.janela.height());
        }
        return out;
    }

    // Whether the frame stands where it first stood (after movimentos()), or
    // is back there within `ate` ms of its first place: the window manager's
    // moves a busy machine delays may take it away and back later than the
    // moves were read.
    bool devolta(int ate = 0) {
        const auto la = [this] {
            return lugares_.empty() ||
                   lugares_.back().moldura.topLeft() == lugares_.front().moldura.topLeft();
        };
        while (!la() && relogio_.elapsed() < primeira_ + ate) {
            QTest::qWait(5);
            ler();
        }
        return la();
    }

  private:
    struct Lugar {
        QRect moldura;
        QSize janela;  // the window inside the frame, on the X server
        qint64 quando = 0;
    };

    void ler() {
        xcb_connection_t* c = conexaoX();
        if (!c || !janela_ || !janela_->isVisible() || !janela_->windowHandle() ||
            !janela_->windowHandle()->isExposed())
            return;
        const auto janela = xcb_window_t(janela_->winId());
        if (haGerenciadorX() && molduraX(c, janela) == janela)
            return;  // not framed yet
        const std::optional<QRect> moldura = molduraNoX(*janela_, false);
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> dentro(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, janela), nullptr), &std::free);
        if (!moldura || !dentro)
            return;
        const QSize tamanho(dentro->width, dentro->height);
        if (!lugares_.empty() && lugares_.back().moldura == *moldura &&
            lugares_.back().janela == tamanho)
            return;
        if (primeira_ < 0)
            primeira_ = relogio_.elapsed();
        lugares_.push_back({*moldura, tamanho, relogio_.elapsed()});
    }

    QPointer<QWidget> janela_;
    QElapsedTimer relogio_;
    QTimer leitura_;
    qint64 primeira_ = -1;
    std::vector<Lugar> lugares_;
};

}  // namespace quorveline::app::testing
