/*
 * Asks the X server whether some window owns the compositing manager selection of the
 * application's screen, which is how a running compositor announces itself.
 */
#include "QuorvelineApp/sobreposicoes/compositor_x11.h"

#include <xcb/xcb.h>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>

namespace quorveline::app {
namespace {

// The screen part of DISPLAY (":1.2" is screen 2), 0 without one.
int telaDoX() {
    const char* display = std::getenv("DISPLAY");
    if (!display)
        return 0;
    const std::string d(display);
    const auto doisPontos = d.rfind(':');
    // Searching from the last colon skips dots in a host name: "a.b:1.2" gives 2, while "a.b:1"
    // has no later dot and gives 0.
    const auto ponto = d.find('.', doisPontos == std::string::npos ? 0 : doisPontos);
    return ponto == std::string::npos ? 0 : std::atoi(d.c_str() + ponto + 1);
}

}  // namespace

bool temCompositor() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    const std::string nome = "_NET_WM_CM_S" + std::to_string(telaDoX());
    // The 1 is only_if_exists: a name nobody has interned yields no atom instead of creating one.
    // XCB replies are malloc'ed, hence std::free.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atomo(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(nome.size()), nome.c_str()),
            nullptr),
        &std::free);
    if (!atomo || atomo->atom == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> dono(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atomo->atom), nullptr),
        &std::free);
    return dono && dono->owner != XCB_WINDOW_NONE;
}

}  // namespace quorveline::app
