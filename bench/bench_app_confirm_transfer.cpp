// How long the file prompt takes to show an offer of 1,000 files, beside a bare
// list view of the same 1,000 names shown the same way, in one run.
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QStringListModel>
#include <cstdio>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/transfer_confirmation_view.h"
#include "bench/app/modelo_da_bancada.h"

using namespace quorveline;
using namespace quorveline::app;

namespace {

constexpr int kFiles = 1000;
constexpr int kRounds = 20;

// Builds, shows and paints the widget; the time in milliseconds.
template <typename Make>
double showTime(Make make) {
    // grab() renders the widget into a pixmap at once, so painting is timed without waiting for a
    // screen. The clock is read before the delete, and the last event pass handles what the
    // teardown posted, so it doesn't fall into the next round.
    QElapsedTimer timer;
    timer.start();
    QWidget* widget = make();
    widget->show();
    widget->grab();
    QCoreApplication::processEvents();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    delete widget;
    QCoreApplication::processEvents();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is built, so this comes first. Unset or
    // empty becomes offscreen; another value is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    AppModel model(partesDaBancada());
    TransferCoordinator::IncomingOffer offer;
    offer.transferId = "bench";
    offer.fromDeviceId = "phone";
    offer.fromDisplayName = "Pixel";
    QStringList names;
    for (int i = 0; i < kFiles; ++i) {
        offer.files.push_back(
            {"arquivo-de-teste-numero-" + std::to_string(i) + ".jpg", 1000 + i, std::nullopt});
        names << QString::fromStdString(offer.files.back().originalName);
    }
    offer.totalBytes = 1000 * kFiles;
    // The model takes the offer before the first view is built on it, outside the timed span.
    model.handle(ControlServerEvent(server_event::IncomingTransfer{offer}));

    double prompt = 0;
    double bare = 0;
    // The two widgets take turns, so a drift in the machine's speed falls on both. The first
    // round's one-off costs stay in the mean, at a weight of 1/20.
    for (int round = 0; round < kRounds; ++round) {
        prompt += showTime([&] { return new TransferConfirmationView(model, {}); });
        bare += showTime([&] {
            auto* view = new QListView;
            auto* list = new QStringListModel(names, view);
            view->setModel(list);
            return view;
        });
    }
    prompt /= kRounds;
    bare /= kRounds;
    std::printf("confirm-transfer, %d files: %.2f ms to show (target under 100 ms)\n", kFiles,
                prompt);
    std::printf("bare QListView, %d names:   %.2f ms\n", kFiles, bare);
    std::printf("ratio: %.2f\n", prompt / bare);
    return 0;
}
