// The menu open over five transfers under 2,000 progress events a second:
// repaints per row per second and the longest stall of the main loop, beside
// the same events with the menu closed, in one run.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/menu/menu_content.h"
#include "QuorvelineApp/views/menu/menu_popup.h"
#include "bench/app/modelo_da_bancada.h"

using namespace quorveline;
using namespace quorveline::app;

namespace {

constexpr int kTransfers = 5;
constexpr int kEventsPerSecond = 2000;
constexpr int kSeconds = 3;
constexpr std::int64_t kTotal = 1'000'000'000;

struct Figures {
    double repaintsPerRowPerSecond = 0;
    double longestStallMs = 0;  // while the progress events flow
    double settleMs = 0;        // the longest turn while the new rows first appear
};

// Runs the loop for `ms` with a 1 ms heartbeat; the longest gap between its
// turns is the loop's longest stall.
double longestStall(int ms) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    double stall = 0;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        stall = std::max(stall, double(now - last) / 1e6);
        last = now;
    });
    heartbeat.start();
    last = clock.nsecsElapsed();
    QTimer::singleShot(ms, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    return stall;
}

Figures run(AppModel& model, MenuContent* menu) {
    for (int i = 0; i < kTransfers; ++i) {
        model.handle(ControlServerEvent(server_event::OutgoingTransfer{
            "t" + std::to_string(i), "phone", {"arquivo.bin"}, kTotal}));
    }
    Figures figures;
    // Five transfers start at once: their rows are built, laid out and painted
    // a first time. That turn is reported on its own, apart from the flow.
    figures.settleMs = longestStall(300);

    // Events come in bursts of ten every 5 ms, as a server's queue drains.
    const int before = menu ? menu->progressRepaints() : 0;
    std::int64_t sent = 0;
    QTimer source;
    source.setInterval(5);
    QObject::connect(&source, &QTimer::timeout, [&] {
        for (int k = 0; k < kEventsPerSecond / 200; ++k, ++sent) {
            const std::string id = "t" + std::to_string(sent % kTransfers);
            model.handle(ControlServerEvent(server_event::TransferProgress{
                {id, std::min<std::int64_t>(kTotal, sent * 1000), kTotal, 1}}));
        }
    });
    source.start();
    figures.longestStallMs = longestStall(kSeconds * 1000);
    if (menu)
        figures.repaintsPerRowPerSecond =
            double(menu->progressRepaints() - before) / kTransfers / kSeconds;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    auto closedModel = modeloDaBancada();
    const Figures closed = run(*closedModel, nullptr);

    auto openModel = modeloDaBancada();
    auto* content = new MenuContent(*openModel, MenuActions{});
    MenuPopup popup(content);
    popup.show();
    const Figures open = run(*openModel, content);

    std::printf("menu open, %d rows, %d events/s: %.1f repaints per row per second (at most 20)\n",
                kTransfers, kEventsPerSecond, open.repaintsPerRowPerSecond);
    std::printf("longest main-loop stall: menu open %.2f ms, menu closed %.2f ms (at most 16)\n",
                open.longestStallMs, closed.longestStallMs);
    std::printf("five new rows appearing, longest turn: menu open %.2f ms, menu closed %.2f ms\n",
                open.settleMs, closed.settleMs);
    std::printf("ratio of stalls: %.2f\n",
                open.longestStallMs / std::max(0.01, closed.longestStallMs));
    return 0;
}
