// A touch record's way from the injector's strand to the X server through
// XTest, next to a bare XTestFakeMotionEvent + XFlush loop in the same run.
// Prints both p95 latencies and the ratio. Target: under 2 ms per record.
// Run under an X server of its own: scripts/with-xvfb build-cc/bench/bench_touch_injection
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "QuorvelineScreen/touch/injetor_de_eventos.h"
#include "QuorvelineScreen/touch/x11/destino_xtest.h"

using namespace quorveline;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int amostras = 5000;

double p95(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[static_cast<std::size_t>(ms.size() * 0.95)];
}

}  // namespace

int main() {
    Display* bare = XOpenDisplay(nullptr);
    std::shared_ptr<DestinoXTest> destino = DestinoXTest::abrir();
    if (!bare || !destino) {
        std::fprintf(stderr, "needs an X server with XTEST (scripts/with-xvfb)\n");
        return 1;
    }
    std::vector<double> nua;
    for (int i = 0; i < amostras; ++i) {
        const auto t0 = Steady::now();
        XTestFakeMotionEvent(bare, -1, i % 1280, i % 800, CurrentTime);
        XFlush(bare);
        nua.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    }

    asio::io_context io;
    auto guarda = asio::make_work_guard(io);
    std::thread fio([&] { io.run(); });
    auto injetor = std::make_shared<InjetorDeEventos>(io.get_executor(), destino);
    const MapaDeToque mapa{{0, 0, 1280, 800}, 2560};
    std::vector<double> injetada;
    for (int i = 0; i < amostras; ++i) {
        ScreenInputEvent e;
        e.action = 0;
        e.x = static_cast<std::uint16_t>((i * 13) % 65535);
        e.y = static_cast<std::uint16_t>((i * 7) % 65535);
        std::promise<void> postado;
        const auto t0 = Steady::now();
        injetor->injetar(e, mapa, [&](std::int64_t) { postado.set_value(); });
        postado.get_future().wait();
        injetada.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    }
    guarda.reset();
    fio.join();
    XCloseDisplay(bare);

    const double a = p95(nua), b = p95(injetada);
    std::printf("%d motion records\n", amostras);
    std::printf("bare XTestFakeMotionEvent + XFlush p95: %.4f ms\n", a);
    std::printf("record -> injector -> XTest     p95: %.4f ms (target < 2 ms)\n", b);
    std::printf("ratio: %.2f\n", b / a);
    return 0;
}
