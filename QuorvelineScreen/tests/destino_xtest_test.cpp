// XTest posting on a real X server (scripts/with-xvfb); skipped without one.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "QuorvelineScreen/touch/injetor_de_eventos.h"
#include "QuorvelineScreen/touch/x11/destino_xtest.h"

namespace quorveline {
namespace {

std::string saidaDe(const char* comando) {
    std::string out;
    if (FILE* f = popen(comando, "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, f))
            out += buffer;
        pclose(f);
    }
    return out;
}

// The server handles our requests after the injector's flush, not at once;
// the 30 s bound only guards against a hang on a loaded machine.
template <typename F>
bool ate(F condicao) {
    const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (condicao())
            return true;
        if (std::chrono::steady_clock::now() > prazo)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(DestinoXTestX11, TouchesMoveAndPressThePointer) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    std::shared_ptr<DestinoXTest> destino = DestinoXTest::abrir();
    ASSERT_TRUE(destino) << "no X connection with XTEST on " << std::getenv("DISPLAY");
    asio::io_context io;
    auto injetor = std::make_shared<InjetorDeEventos>(io.get_executor(), destino);
    const MapaDeToque mapa{{0, 0, 1280, 800}, 2560};
    ScreenInputEvent e;
    e.action = 0;
    e.x = e.y = 32768;
    injetor->injetar(e, mapa);
    io.run();
    EXPECT_TRUE(ate([] {
        return saidaDe("xdotool getmouselocation").find("x:640 y:400") != std::string::npos;
    }));

    // An independent connection sees button 1 go down and up again.
    Display* observador = XOpenDisplay(nullptr);
    ASSERT_TRUE(observador);
    auto botoes = [&] {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned int mask = 0;
        XQueryPointer(observador, DefaultRootWindow(observador), &root, &child, &rx, &ry, &wx, &wy,
                      &mask);
        return mask;
    };
    e.action = 1;
    e.button = 1;
    io.restart();
    injetor->injetar(e, mapa);
    io.run();
    EXPECT_TRUE(ate([&] { return (botoes() & Button1Mask) != 0; }));
    e.action = 3;
    io.restart();
    injetor->injetar(e, mapa);
    io.run();
    EXPECT_TRUE(ate([&] { return (botoes() & Button1Mask) == 0; }));
    XCloseDisplay(observador);
}

}  // namespace
}  // namespace quorveline
