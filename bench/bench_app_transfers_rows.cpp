// The transfers window open over 500 rows while progress arrives at 1,000
// events a second: the lateness of a 1 ms timer on the main loop (p50 and p99),
// beside the same events with the window closed, in one run.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/transfers_view.h"
#include "bench/app/modelo_da_bancada.h"

using namespace quorveline;
using namespace quorveline::app;

namespace {

constexpr int kRows = 500;
constexpr int kSeconds = 4;
constexpr std::int64_t kTotal = 1'000'000'000;

struct Lateness {
    double p50Ms = 0;
    double p99Ms = 0;
};

// Takes its own copy of the samples, since the sort reorders them and one run asks for two
// percentiles. The rank is rounded down without interpolation: with 4000 samples, p99 is 0.99 *
// 3999 = 3959.01, so index 3959. No samples give 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * double(values.size() - 1));
    return values[index];
}

// A null view means the window is closed. The rows are added and flushed before the clock starts,
// which keeps that work out of the samples.
Lateness run(AppModel& model, TransfersView* view) {
    for (int i = 0; i < kRows; ++i) {
        model.handle(ControlServerEvent(server_event::OutgoingTransfer{
            "t" + std::to_string(i), "phone", {"arquivo-" + std::to_string(i) + ".bin"}, kTotal}));
    }
    if (view)
        view->flushRows();
    QElapsedTimer clock;
    clock.start();
    std::vector<double> late;
    late.reserve(kSeconds * 1000);
    qint64 last = 0;
    // A 1 ms timer: how much later than 1 ms each of its turns comes.
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // An early turn counts as 0 and a 3.5 ms gap as 2.5. Qt doesn't queue missed turns, so a
        // long stall adds one large sample, not many.
        late.push_back(std::max(0.0, double(now - last) / 1e6 - 1.0));
        last = now;
    });
    // One progress event every millisecond, round the rows.
    std::int64_t sent = 0;
    QTimer source;
    source.setTimerType(Qt::PreciseTimer);
    source.setInterval(1);
    QObject::connect(&source, &QTimer::timeout, [&] {
        const std::string id = "t" + std::to_string(sent % kRows);
        ++sent;
        // The first event gives t0 1000 bytes, and the 501st returns to t0 with 501,000. Four
        // seconds reach about 4,000,000, far below kTotal, so no row completes.
        model.handle(ControlServerEvent(server_event::TransferProgress{
            {id, std::min<std::int64_t>(kTotal, sent * 1000), kTotal, 1}}));
    });
    // Set again here so that the first sample leaves out the timers' setup.
    last = clock.nsecsElapsed();
    heartbeat.start();
    source.start();
    QTimer::singleShot(kSeconds * 1000, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    return {percentile(late, 0.5), percentile(late, 0.99)};
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin when constructed; a value already
    // set is kept.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    auto closedModel = modeloDaBancada();
    const Lateness closed = run(*closedModel, nullptr);

    // A fresh model, because the second run hands over the same ids, t0 to t499.
    auto openModel = modeloDaBancada();
    TransfersView view(*openModel);
    view.resize(460, 700);
    view.show();
    const Lateness open = run(*openModel, &view);

    std::printf("1 ms timer lateness, %d rows, 1000 progress events/s\n", kRows);
    std::printf("  window closed (reference): p50 %.3f ms, p99 %.3f ms\n", closed.p50Ms,
                closed.p99Ms);
    std::printf("  window open:               p50 %.3f ms, p99 %.3f ms\n", open.p50Ms, open.p99Ms);
    std::printf("  p99 open minus closed: %.3f ms (target: at most 16)\n",
                open.p99Ms - closed.p99Ms);
    return 0;
}
