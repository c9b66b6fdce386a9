// The main loop while the what's-new model decides against a site that never
// answers: the longest gap between ticks of a 1 ms timer, next to the same loop
// idle, in one run. The fetch runs off the main thread, so the two should match.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "QuorvelineApp/novidades/novidades_model.h"
#include "QuorvelineApp/shell/diagnostic_log.h"
#include "QuorvelineCore/common/memory_defaults.h"

namespace {

using namespace quorveline;
using namespace std::chrono;

// Runs the loop for `duration` with a 1 ms timer; answers the longest gap in ms.
double longestStall(milliseconds duration, const std::function<void()>& atStart = {}) {
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            worst = std::max(worst, now - last);
        last = now;
    });
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    clock.start();
    tick.start(1);
    if (atStart)
        QTimer::singleShot(0, atStart);
    loop.exec();
    return static_cast<double>(worst) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    // A listener that takes the connection and never says a word.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("listener");
        return 1;
    }
    const std::string raiz = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    app::DiagnosticLog::Setup setup = app::DiagnosticLog::Setup::forThisProcess();
    setup.file.clear();  // lines dropped: the figure is the loop, not the file
    app::DiagnosticLog::configure(setup);

    auto defaults = std::make_shared<MemoryDefaults>();
    defaults->setString(Novidades::kChaveUltimaVista, "1.2");
    FonteDasNovidades fonte("linux", seconds(3), &app::NovidadesModel::copiaEmbutida,
                            FonteDasNovidades::daRede(), raiz);
    auto model = std::make_shared<app::NovidadesModel>(
        Novidades::criar("1.4", defaults, std::move(fonte)), true, [] { return true; });

    const double idle = longestStall(milliseconds(3500));
    bool started = false;
    const double deciding =
        longestStall(milliseconds(3500), [&] { started = model->decidir([] { return true; }); });
    std::printf("longest main-loop stall, idle:                        %8.3f ms\n", idle);
    std::printf("longest main-loop stall, decidir on a silent server:  %8.3f ms%s\n", deciding,
                started ? "" : " (no fetch started!)");
    std::printf("ratio:                                                %8.2f\n",
                idle > 0 ? deciding / idle : 0.0);
    ::close(fd);
    return 0;
}
