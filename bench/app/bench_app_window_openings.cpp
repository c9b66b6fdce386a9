// The first opening of each window the application builds from its model: the
// time from asking for it to its being shown, and the longest the main thread
// was held meanwhile (open() itself, or one pass of the event loop), in wall
// time and in the main thread's own processor time. Each window opens in a
// process of its own, as it does the first time in the application. Before it,
// as the application does at launch, the menu is built and the reference
// opens and closes: a window holding one label, which pays what any first
// window pays (the X connection, the style). Then the menu is shown once, as
// when the person opens the window from there (`--without-menu`: never, as
// for a prompt or a link). Windows whose content needs a state the bench's
// bare model lacks (a phone, a release note) are listed as such. Run on an X
// display, with or without a window manager:
//   QUORVELINE_XVFB_WM=fluxbox scripts/with-xvfb build/bench/bench_app_window_openings
// One window only: `bench_app_window_openings settings`; in English: `--en`;
// `--runs N` processes for each window (their median is printed, and the
// least and most of the main thread's processor time).

#include <time.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "QuorvelineApp/language/idioma_do_app.h"
#include "QuorvelineApp/shell/screen_fit.h"
#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/shell/window_scenes.h"
#include "QuorvelineApp/views/menu/menu_content.h"
#include "QuorvelineApp/views/menu/menu_popup.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "modelo_da_bancada.h"

namespace {

using namespace quorveline;
using namespace quorveline::app;

// The main thread's own time: on a loaded machine a hold also counts the time
// other programs had the processor.
qint64 threadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

struct Opening {
    bool opened = false;
    qint64 shownAfterUs = -1;
    qint64 longestHoldUs = 0;     // wall time
    qint64 longestHoldCpuUs = 0;  // the main thread's own time, in its longest hold
};

// Opens the scene and handles events until its window is exposed (5 s at most).
Opening openAndShow(WindowScenes& scenes, const std::string& id) {
    Opening out;
    QElapsedTimer clock;
    clock.start();
    const qint64 cpu = threadCpuUs();
    out.opened = scenes.open(id);
    out.longestHoldUs = clock.nsecsElapsed() / 1000;
    out.longestHoldCpuUs = threadCpuUs() - cpu;
    QWidget* window = scenes.window(id);
    if (!out.opened || !window)
        return out;
    while (clock.elapsed() < 5000) {
        if (window->windowHandle() && window->windowHandle()->isExposed()) {
            out.shownAfterUs = clock.nsecsElapsed() / 1000;
            break;
        }
        QElapsedTimer pass;
        pass.start();
        const qint64 passCpu = threadCpuUs();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        out.longestHoldUs = std::max(out.longestHoldUs, pass.nsecsElapsed() / 1000);
        out.longestHoldCpuUs = std::max(out.longestHoldCpuUs, threadCpuUs() - passCpu);
        QThread::msleep(1);
    }
    return out;
}

void closeAndSettle(WindowScenes& scenes, const std::string& id) {
    QPointer<QWidget> window = scenes.window(id);
    scenes.close(id);
    for (int i = 0; i < 500 && window; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    // Whatever the window manager still says about the closed window.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// One process: the reference, then the scene's first opening. Prints one line:
// shown, hold and its processor time, for the scene then the reference (us).
int measureOne(const std::string& id, bool menuShown) {
    AppModel::Parts parts = partesDaBancada();
    AppModel model(parts);
    const WindowContent content = WindowContent::standard();
    const SceneContext context{model, &model, [] {}};
    // As the application builds its menu at launch, before any window.
    MenuActions actions;
    actions.openWindow = [](const std::string&) {};
    MenuPopup menu(new MenuContent(model, actions));

    WindowScenes reference([](const std::string&) { return new QLabel(QStringLiteral("Sobre")); });
    const Opening ref = openAndShow(reference, "about");
    closeAndSettle(reference, "about");

    if (menuShown) {
        // The person's way to a window: a click on the status icon shows the
        // menu (which draws its symbols, and reads the icon theme for them).
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        menu.content()->rebuild();
        menu.toggle(QRect(free.right() - 40, free.top(), 24, 24));
        QElapsedTimer shown;
        shown.start();
        while (shown.elapsed() < 5000 &&
               !(menu.windowHandle() && menu.windowHandle()->isExposed())) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        QCoreApplication::processEvents();
        menu.hide();
    }

    WindowScenes scenes([&](const std::string& scene) { return content.make(scene, context); });
    const Opening first = openAndShow(scenes, id);
    if (!first.opened) {
        std::printf("none\n");
        return 0;
    }
    std::printf("%lld %lld %lld %lld %lld %lld\n", first.shownAfterUs, first.longestHoldUs,
                first.longestHoldCpuUs, ref.shownAfterUs, ref.longestHoldUs, ref.longestHoldCpuUs);
    closeAndSettle(scenes, id);
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool english = args.removeAll(QStringLiteral("--en")) > 0;
    const bool child = args.removeAll(QStringLiteral("--one")) > 0;
    // Windows that open without the menu ever shown (prompts, links).
    const bool withoutMenu = args.removeAll(QStringLiteral("--without-menu")) > 0;

    if (child) {
        // As the application does before it opens any window.
        sizeWindowsToThePixel();
        MemoryDefaults choice;
        choice.setStringList(IdiomaDoApp::kChave, {english ? "en" : "pt-BR"});
        IdiomaDoApp::aplicarNoInicio(choice, {"pt-BR"});
        IdiomaDoApp::instalarTraducoesDoQt();
        return args.isEmpty() ? 1 : measureOne(args.front().toStdString(), !withoutMenu);
    }

    int runs = 5;
    if (const int at = int(args.indexOf(QStringLiteral("--runs")));
        at >= 0 && at + 1 < args.size()) {
        runs = std::max(1, args[at + 1].toInt());
        args.remove(at, 2);
    }
    std::vector<std::string> ids;
    for (const QString& arg : args)
        ids.push_back(arg.toStdString());
    if (ids.empty()) {
        for (const WindowScene& scene : windowScenes())
            ids.push_back(scene.id);
    }
    const QByteArray manager = qgetenv("QUORVELINE_XVFB_WM");
    std::printf(
        "first opening of each window (%s, %s, %s): median of %d processes,\n"
        "each opening the reference window first; hold = longest the main thread was\n"
        "held, cpu = its own processor time then, least/median/most of the processes (ms)\n",
        manager.isEmpty() ? "no window manager" : manager.constData(),
        english ? "English" : "Portuguese",
        withoutMenu ? "the menu never shown" : "after the menu was shown once", runs);
    std::printf("%-20s %7s %7s %17s | %7s %7s %17s | %9s\n", "window", "shown", "hold",
                "cpu min/med/max", "ref sh", "ref hd", "ref cpu min/med/max", "cpu ratio");
    for (const std::string& id : ids) {
        std::vector<std::vector<double>> figures(6);
        bool none = false;
        for (int run = 0; run < runs && !none; ++run) {
            QProcess one;
            one.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QStringList childArgs = {QStringLiteral("--one"), QString::fromStdString(id)};
            if (english)
                childArgs << QStringLiteral("--en");
            if (withoutMenu)
                childArgs << QStringLiteral("--without-menu");
            one.start(QCoreApplication::applicationFilePath(), childArgs);
            if (!one.waitForFinished(60000)) {
                one.kill();
                one.waitForFinished(5000);
                continue;
            }
            const QList<QByteArray> f = one.readAllStandardOutput().trimmed().split(' ');
            none = f.value(0) == "none";
            if (f.size() != 6)
                continue;
            for (std::size_t i = 0; i < figures.size(); ++i)
                figures[i].push_back(f[qsizetype(i)].toDouble() / 1000);
        }
        if (none || figures[0].empty()) {
            std::printf("%-20s %s\n", id.c_str(),
                        none ? "nothing to show from the bench's model" : "failed");
            continue;
        }
        double m[6];
        for (std::size_t i = 0; i < figures.size(); ++i)
            m[i] = median(figures[i]);
        const auto [cpuMin, cpuMax] = std::minmax_element(figures[2].begin(), figures[2].end());
        const auto [refMin, refMax] = std::minmax_element(figures[5].begin(), figures[5].end());
        std::printf("%-20s %7.1f %7.1f %5.1f/%5.1f/%5.1f | %7.1f %7.1f %5.1f/%5.1f/%5.1f | %9.2f\n",
                    id.c_str(), m[0], m[1], *cpuMin, m[2], *cpuMax, m[3], m[4], *refMin, m[5],
                    *refMax, m[5] > 0 ? m[2] / m[5] : 0.0);
    }
    return 0;
}
