// Screen-saver state on a real X server (scripts/with-xvfb); skipped without one.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelineScreen/state/observador_do_sistema.h"
#include "QuorvelineScreen/state/x11/telas_x11.h"
#include "support/subprocess.h"

namespace quorveline {
namespace {

using Evento = ObservadorDoComputador::Evento;

// Polls a condition that another thread or process will make true, sleeping at most 150 x 20 ms =
// 3 s in all. It returns as soon as the condition holds, so the full wait is spent only on
// failure.
template <typename F>
bool ate(F condicao) {
    for (int i = 0; i < 150; ++i) {
        if (condicao())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(TelasX11, ScreenSaverSleepAndWake) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    std::mutex m;
    std::vector<Evento> eventos;
    // The handler adds to eventos while the test thread polls it, so both sides take the same
    // mutex.
    auto tem = [&](Evento e) {
        std::lock_guard l(m);
        return std::find(eventos.begin(), eventos.end(), e) != eventos.end();
    };
    auto telas = TelasX11::abrir([&](Evento e) {
        std::lock_guard l(m);
        eventos.push_back(e);
    });
    ASSERT_TRUE(telas);
    ASSERT_EQ(testing::runProcess({"xset", "s", "activate"}).exitCode, 0);
    EXPECT_TRUE(ate([&] { return tem(Evento::telasDormiram); }));
    // Read without polling: the state has to be up to date by the time the event has been
    // delivered.
    EXPECT_TRUE(telas->dormindo());
    ASSERT_EQ(testing::runProcess({"xset", "s", "reset"}).exitCode, 0);
    EXPECT_TRUE(ate([&] { return tem(Evento::telasAcordaram); }));

    // Waking through our own call, seen by an independent connection.
    ASSERT_EQ(testing::runProcess({"xset", "s", "activate"}).exitCode, 0);
    // Waits on dormindo() and not on the event, because the telasDormiram of the first round is
    // still in eventos and would match at once.
    ASSERT_TRUE(ate([&] { return telas->dormindo(); }));
    // A second connection asks the server itself, so the check does not rest on what telas
    // believes about its own call.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    telas->acordar();
    EXPECT_TRUE(ate([&] {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        XScreenSaverQueryInfo(d, DefaultRootWindow(d), info);
        const bool off = info->state == ScreenSaverOff;
        XFree(info);
        return off;
    }));
    XCloseDisplay(d);
    telas->parar();
}

// The watcher's server goes away (a logout): the thread leaves and the
// process lives on; Xlib alone would have called exit() on that thread.
TEST(TelasX11SemServidor, TheWatcherLeavesWhenItsServerGoes) {
    // Xvfb chooses a free display and writes its number to the pipe. The descriptors are not
    // close-on-exec, so the child inherits them under the same numbers.
    int pipa[2];
    ASSERT_EQ(::pipe(pipa), 0);
    const std::string fd = std::to_string(pipa[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", nullptr};
    pid_t xvfb = -1;
    ASSERT_EQ(::posix_spawnp(&xvfb, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    ::close(pipa[1]);
    // The number ends at a newline. With our copy of the write end closed, a server that dies
    // early gives end of file here instead of a read that blocks forever.
    std::string numero;
    char c = 0;
    while (::read(pipa[0], &c, 1) == 1 && c != '\n')
        numero += c;
    ::close(pipa[0]);
    ASSERT_FALSE(numero.empty());

    std::atomic<int> eventos{0};
    auto telas = TelasX11::abrir([&](Evento) { ++eventos; }, ":" + numero);
    ASSERT_TRUE(telas);
    // Reaping the process makes sure the server is gone before the calls below, so acordar() meets
    // a dead connection and both it and parar() must still return.
    ASSERT_EQ(::kill(xvfb, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(xvfb, &status, 0), xvfb);
    telas->acordar();
    telas->parar();
    // Losing the server must not be reported as the screens sleeping or waking.
    EXPECT_EQ(eventos.load(), 0);
}

}  // namespace
}  // namespace quorveline

namespace quorveline {
namespace {

TEST(PermissoesX11, GrantedByTheServersExtensions) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    PermissoesDoX11 permissoes;
    // Xvfb offers both MIT-SHM and XTEST.
    EXPECT_TRUE(permissoes.tem(ScreenPermission::screenRecording));
    EXPECT_TRUE(permissoes.tem(ScreenPermission::accessibility));
    // No server is expected at this display number, and without one the permission must come back
    // as not granted.
    EXPECT_FALSE(PermissoesDoX11(":9999").tem(ScreenPermission::accessibility));
}

}  // namespace
}  // namespace quorveline

#include "QuorvelineScreen/host/x11/displays_x11.h"

namespace quorveline {
namespace {

// Compares by index, so displaysDoX11() has to list the monitors in the order xrandr prints them.
TEST(DisplaysX11, MatchXrandrListMonitors) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    const auto displays = displaysDoX11();
    // " 0: +*screen 1280/338x800/211+0+0  screen"
    const auto saida = testing::runProcess({"xrandr", "--listmonitors"}).output;
    std::vector<std::string> linhas;
    // Skips the heading line. If the output has no newline, npos + 1 wraps to 0, the loop collects
    // nothing, and one of the two assertions below stops the test.
    std::size_t inicio = saida.find('\n') + 1;
    for (std::size_t fim; (fim = saida.find('\n', inicio)) != std::string::npos; inicio = fim + 1)
        linhas.push_back(saida.substr(inicio, fim - inicio));
    ASSERT_EQ(displays.size(), linhas.size()) << saida;
    ASSERT_FALSE(displays.empty());
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        const auto& d = displays[i];
        // For the sample line above the searches are " 1280/", "x800/" and "+0+0 ". The delimiters
        // keep a number from matching inside a longer one, such as 280 in 1280.
        const std::string geometria = std::to_string(d.largura) + "/";
        EXPECT_NE(linhas[i].find(" " + geometria), std::string::npos) << linhas[i];
        EXPECT_NE(linhas[i].find("x" + std::to_string(d.altura) + "/"), std::string::npos);
        EXPECT_NE(linhas[i].find("+" + std::to_string(d.x) + "+" + std::to_string(d.y) + " "),
                  std::string::npos);
        EXPECT_EQ(linhas[i].find('*') != std::string::npos, d.principal);
    }
}

}  // namespace
}  // namespace quorveline
