// The pointer moved and pressed through XTest, as a real mouse would be:
// unlike a warp (xdotool's mousemove), it also yields XInput 2 raw events.
#include "faixas/arrasto_gtk.h"

// Xlib after Qt: its macros (Bool, Status) break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quorveline::app::testes {
namespace {

Display* conexaoDoXTest() {
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

}  // namespace

bool moverPorXTest(int x, int y) {
    Display* d = conexaoDoXTest();
    if (!d)
        return false;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
    return true;
}

bool botaoPorXTest(bool apertado) {
    Display* d = conexaoDoXTest();
    if (!d)
        return false;
    XTestFakeButtonEvent(d, 1, apertado ? True : False, CurrentTime);
    XSync(d, False);
    return true;
}

}  // namespace quorveline::app::testes
