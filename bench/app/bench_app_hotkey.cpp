// What the hot key adds to each key event of the X connection (the native
// filter's test and the callback) next to one X round trip (an XSync, the
// reference), with the ratio. Run on an X display: scripts/with-xvfb.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>

#include <QGuiApplication>

#include "QuorvelineApp/hotkey/atalho_x11.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    using Clock = std::chrono::steady_clock;
    quorveline::app::AtalhoX11 atalho;
    long fired = 0;
    atalho.aoDisparar = [&fired] { ++fired; };
    if (auto code = atalho.ligar()) {
        std::printf("hot key not registered: %d\n", *code);
        return 1;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    constexpr int rounds = 20000;

    // A stream of other keys and of our own press/release pairs.
    xcb_key_press_event_t event{};
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        event.response_type = (i % 2) ? XCB_KEY_RELEASE : XCB_KEY_PRESS;
        event.detail = static_cast<xcb_keycode_t>(i % 3 ? 38 : 54);
        event.state = 0x4c;
        event.time = static_cast<xcb_timestamp_t>(i + 1);
        atalho.tratar(&event);
    }
    const double perEvent =
        std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / rounds;

    const auto t1 = Clock::now();
    for (int i = 0; i < rounds / 20; ++i)
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const double perSync =
        std::chrono::duration<double, std::micro>(Clock::now() - t1).count() / (rounds / 20);
    std::printf("key event through the hot-key filter: %.3f us\n", perEvent);
    std::printf("reference, one X round trip (XSync):   %.3f us\n", perSync);
    std::printf("ratio filter / round trip:             %.4f (%ld presses seen)\n",
                perEvent / perSync, fired);
    xcb_disconnect(c);
    atalho.desligar();
    return 0;
}
