// The Quick Share prompt for large offers, as the user meets it: the real
// listener on 127.0.0.1, the app model, its window machinery and the prompt,
// and the independent Python sender offering 1,600, 8,000 and 18,233 files.
// For each size, twice: the time from the engine's hand-over of the offer to
// the prompt's first paint, the longest gap of a 10 ms heartbeat on the main
// thread from the offer until the sender has the answer, the time from
// "Recusar" to the sender's exit, and the memory once the prompt is closed and
// the connection ended. Beside them, measured in the same run: the idle
// heartbeat, the memory before the first offer, and a bare QListView showing
// the same names. With --a11y every run also goes with the accessibility
// bridge switched on, an update handler standing in for a screen reader.
//
// Run on an X display, e.g.
//   scripts/with-xvfb build-test/bench/bench_app_quick_share_prompt [--a11y] [COUNT...]

#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QProcess>
#include <QStringListModel>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "NearbyShare/manager/nearby_connection_manager.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/shell/prompt_watchers.h"
#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/shell/window_scenes.h"
#include "QuorvelineApp/views/quick_share_confirmation_view.h"
#include "QuorvelineCore/discovery/service_advertiser.h"
#include "bench/app/modelo_da_bancada.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

using namespace quorveline;
using namespace quorveline::app;

namespace {

// Bytes of each offered name: 18,233 such entries make an introduction of
// about 5 MB, under the engine's 5 MiB payload limit.
constexpr int kNameBytes = 240;

double rssMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

class NoAdvertiser final : public ServiceAdvertiser {
  public:
    void publish(const ServiceAdvertisement&) override {}
    void withdraw() override {}
};

// The real receiving engine on 127.0.0.1, its calls into the application
// posted onto the main thread as the application's engine does. It notes when
// an offer reaches the main thread and when the answer leaves it.
class BenchEngine final : public QuickShareEngine {
  public:
    BenchEngine(const std::filesystem::path& downloads) {
        nearby::NearbyConnectionManager::Config config;
        config.downloads = downloads;
        config.computerName = "Bancada";
        config.listenAddress = "127.0.0.1";
        config.appPoster = [](std::function<void()> work) {
            QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
        };
        manager_ = nearby::NearbyConnectionManager::create(io_.get_executor(), config,
                                                           std::make_shared<NoAdvertiser>());
        thread_ = std::thread([this] { io_.run(); });
    }
    ~BenchEngine() override {
        manager_->becomeInvisible();
        guard_.reset();
        io_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return manager_->port().value_or(0); }

    // Hands over the offer's arrival on the main thread, then the bridge's work.
    class Delegate final : public nearby::MainAppDelegate {
      public:
        Delegate(std::shared_ptr<nearby::MainAppDelegate> inner, std::function<void()> arrived)
            : inner_(std::move(inner)), arrived_(std::move(arrived)) {}
        void obtainUserConsent(const nearby::TransferMetadata& transfer,
                               const nearby::RemoteDeviceInfo& device) override {
            arrived_();
            inner_->obtainUserConsent(transfer, device);
        }
        void incomingTransfer(const std::string& id,
                              const std::optional<nearby::NearbyError>& error) override {
            inner_->incomingTransfer(id, error);
        }

      private:
        std::shared_ptr<nearby::MainAppDelegate> inner_;
        std::function<void()> arrived_;
    };

    void setMainAppDelegate(std::shared_ptr<nearby::MainAppDelegate> delegate) override {
        manager_->setMainAppDelegate(
            std::make_shared<Delegate>(std::move(delegate), [this] { onOffer(); }));
    }
    void becomeVisible() override { manager_->becomeVisible(); }
    void becomeInvisible() override { manager_->becomeInvisible(); }
    void submitUserConsent(const std::string& transferId, bool accept) override {
        if (onAnswer)
            onAnswer();
        manager_->submitUserConsent(transferId, accept);
    }

    std::function<void()> onOffer;
    std::function<void()> onAnswer;

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
    std::shared_ptr<nearby::NearbyConnectionManager> manager_;
    std::thread thread_;
};

// The longest gap between ticks of a 10 ms timer while it runs.
class Heartbeat {
  public:
    Heartbeat() {
        tick_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0)
                worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
        clock_.start();
        tick_.start(10);
    }
    void reset() {
        last_ = clock_.nsecsElapsed();
        worst_ = 0;
    }
    double worstMs() const { return double(worst_) / 1e6; }

  private:
    QTimer tick_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 worst_ = 0;
};

// Runs the loop until `done` or the bound; false on the bound.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > bound.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void runFor(std::chrono::milliseconds span) {
    runUntil([] { return false; }, span);
}

// Notes the first paint of any widget of the watched window.
class PaintWatch final : public QObject {
  public:
    std::function<QWidget*()> window;
    std::function<void()> painted;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && painted && window) {
            auto* widget = qobject_cast<QWidget*>(object);
            QWidget* target = window();
            if (widget && target && widget->window() == target) {
                auto done = std::move(painted);
                painted = nullptr;
                done();
            }
        }
        return false;
    }
};

// What a screen reader asks of each object the bridge announces.
void readLikeAScreenReader(QAccessibleEvent* event) {
    QAccessibleInterface* iface = event->accessibleInterface();
    if (!iface || !iface->isValid())
        return;
    (void)iface->text(QAccessible::Name);
    (void)iface->role();
    (void)iface->state();
    (void)iface->childCount();
    (void)iface->parent();
}

struct Figures {
    double toShownMs = -1;
    double stallMs = -1;
    double answerMs = -1;
    double rssAfter = -1;
    QString responses;
};

struct Rig {
    std::filesystem::path downloads;
    std::shared_ptr<BenchEngine> engine;
    std::unique_ptr<AppModel> model;
    WindowContent content = WindowContent::standard();
    std::unique_ptr<WindowScenes> scenes;
    std::unique_ptr<PromptWatchers> watchers;

    explicit Rig(std::filesystem::path folder) : downloads(std::move(folder)) {
        engine = std::make_shared<BenchEngine>(downloads);
        AppModel::Parts parts = partesDaBancada();
        parts.quickShareEngine = engine;
        model = std::make_unique<AppModel>(std::move(parts));
        scenes = std::make_unique<WindowScenes>([this](const std::string& id) {
            return content.make(id, {*model, model.get(), [this, id] { scenes->close(id); }});
        });
        watchers = std::make_unique<PromptWatchers>(
            *model, [this](const std::string& id) { scenes->open(id); });
        model->setQuickShareLigado(true);
    }
    QWidget* prompt() const { return scenes->window("confirm-quickshare"); }
};

Figures oneOffer(Rig& rig, Heartbeat& heartbeat, int count) {
    Figures figures;
    QElapsedTimer clock;
    std::optional<qint64> offered;
    std::optional<qint64> shown;
    std::optional<qint64> answered;
    rig.engine->onOffer = [&] {
        clock.start();
        offered = 0;
        heartbeat.reset();
    };
    rig.engine->onAnswer = [&] { answered = clock.nsecsElapsed(); };
    PaintWatch watch;
    watch.window = [&] { return rig.prompt(); };
    watch.painted = [&] { shown = clock.nsecsElapsed(); };
    qApp->installEventFilter(&watch);

    QProcess sender;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYTHONPATH", NEARBY_PYTHON_MESSAGES_DIR);
    sender.setProcessEnvironment(env);
    sender.start("/usr/bin/python3",
                 {QStringLiteral(NEARBY_PYTHON_DIR "/quickshare_sender.py"), "--port",
                  QString::number(rig.engine->port()), "--scenario",
                  QStringLiteral("offer:%1:%2:524288").arg(count).arg(kNameBytes)});

    const bool arrived = runUntil([&] { return offered.has_value(); }, std::chrono::seconds(60));
    const bool painted =
        arrived && runUntil([&] { return shown.has_value(); }, std::chrono::seconds(180));
    if (painted) {
        figures.toShownMs = double(*shown) / 1e6;
        // A moment to read, then "Recusar".
        runFor(std::chrono::milliseconds(300));
        QWidget* window = rig.prompt();
        QuickShareConfirmationView* view = nullptr;
        if (window) {
            for (QObject* child : window->findChildren<QObject*>())
                if ((view = dynamic_cast<QuickShareConfirmationView*>(child)))
                    break;
        }
        if (view)
            view->recusar()->click();
    }
    const bool ended =
        runUntil([&] { return sender.state() == QProcess::NotRunning; }, std::chrono::seconds(120));
    if (ended && answered)
        figures.answerMs = double(clock.nsecsElapsed() - *answered) / 1e6;
    figures.stallMs = heartbeat.worstMs();
    if (!ended) {
        sender.kill();
        sender.waitForFinished(2000);
    }
    const auto lines = sender.readAllStandardOutput().trimmed().split('\n');
    const QJsonArray responses =
        QJsonDocument::fromJson(lines.last()).object().value("responses").toArray();
    for (const auto& r : responses)
        figures.responses += (figures.responses.isEmpty() ? "" : ",") + r.toString();
    if (figures.responses.isEmpty())
        figures.responses = QStringLiteral("none");
    qApp->removeEventFilter(&watch);
    rig.engine->onOffer = nullptr;
    rig.engine->onAnswer = nullptr;

    // The window gone, the connection's end reported, then a second to settle.
    runUntil([&] { return !rig.prompt() && !rig.model->quickShare().pendenteId(); },
             std::chrono::seconds(30));
    runFor(std::chrono::milliseconds(1000));
    figures.rssAfter = rssMiB();
    return figures;
}

// A bare list view of the same names, built, shown and painted.
double bareListMs(int count) {
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("%1-%2.jpg")
                     .arg(i, 5, 10, QChar('0'))
                     .arg(QString(kNameBytes - 10, 'n'));
    QElapsedTimer clock;
    clock.start();
    auto* view = new QListView;
    auto* model = new QStringListModel(names, view);
    view->setUniformItemSizes(true);
    view->setModel(model);
    view->resize(420, 140);
    view->show();
    view->grab();
    QCoreApplication::processEvents();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    delete view;
    QCoreApplication::processEvents();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bool a11y = false;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--a11y")
            a11y = true;
        else
            counts.push_back(std::stoi(arg));
    }
    if (counts.empty())
        counts = {1600, 8000, 18233};

    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("bench-quick-share-prompt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    Heartbeat heartbeat;
    Rig rig(folder);
    if (!rig.engine->port()) {
        std::fprintf(stderr, "the listener did not start\n");
        return 1;
    }
    runFor(std::chrono::milliseconds(500));
    heartbeat.reset();
    runFor(std::chrono::milliseconds(1000));
    const double idleStall = heartbeat.worstMs();
    const double rssBefore = rssMiB();

    std::printf("Quick Share prompt, real listener on 127.0.0.1, names of %d bytes, platform %s\n",
                kNameBytes, qPrintable(QGuiApplication::platformName()));
    std::printf("reference: idle heartbeat gap %.1f ms; RSS before any offer %.1f MiB\n", idleStall,
                rssBefore);
    std::printf("%-6s %8s %5s %12s %14s %14s %12s %9s\n", "a11y", "files", "run", "shown (ms)",
                "worst gap (ms)", "answer (ms)", "RSS (MiB)", "sender");
    for (const bool withA11y : a11y ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
        if (withA11y) {
            QAccessible::installUpdateHandler(readLikeAScreenReader);
            QAccessible::setActive(true);
        }
        for (const int count : counts) {
            for (int run = 1; run <= 2; ++run) {
                const Figures f = oneOffer(rig, heartbeat, count);
                std::printf("%-6s %8d %5d %12.1f %14.1f %14.1f %12.1f %9s\n",
                            withA11y ? "on" : "off", count, run, f.toShownMs, f.stallMs, f.answerMs,
                            f.rssAfter, qPrintable(f.responses));
                std::fflush(stdout);
            }
        }
    }
    std::printf("reference: bare QListView of the same names, built, shown and painted:");
    for (const int count : counts)
        std::printf("  %d: %.1f ms", count, bareListMs(count));
    std::printf("\nreference: RSS before any offer %.1f MiB, now %.1f MiB\n", rssBefore, rssMiB());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
