// The logind observer against a mock logind on a private system bus
// (scripts/with-test-services); skipped outside that namespace.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "QuorvelineScreen/state/observador_logind.h"
#include "host_bancada.h"
#include "support/subprocess.h"

// Starts a mock logind as a child process, drives it with gdbus calls, and checks that lock and
// console changes reach both a bare observer and a host with a streaming tablet. The mock has to
// answer before a session is added to it, and that session is named in XDG_SESSION_ID before the
// observers are created. The outcomes come later than the calls that cause them, so they are
// polled within a bound instead of read at once.
extern char** environ;

namespace quorveline {
namespace {

using Evento = ObservadorDoComputador::Evento;

// Reduces the call to gdbus's exit code, so an error reply and a bus name that nobody owns yet
// both read as false. This lets the same helper serve as a step and as a probe for ate.
bool gdbus(std::vector<std::string> args) {
    args.insert(args.begin(), {"gdbus", "call", "--system", "--dest", "org.freedesktop.login1"});
    return testing::runProcess(args, true).exitCode == 0;
}

// Tests first and sleeps after, so a condition that already holds costs no wait. 250 tries 20 ms
// apart give up after about 5 s, plus the time the condition itself takes.
template <typename F>
bool ate(F condicao) {
    for (int i = 0; i < 250; ++i) {
        if (condicao())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ObservadorLogindDbus, LockedHintAndActiveBecomeEvents) {
    if (!std::getenv("QUORVELINE_IN_TEST_NS") || !std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        GTEST_SKIP() << "needs scripts/with-test-services";
    const char* argv[] = {"/usr/bin/python3", "-m",     "dbusmock", "--system",
                          "--template",       "logind", nullptr};
    pid_t mock = -1;
    ASSERT_EQ(posix_spawn(&mock, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Ends and reaps the mock on every way out, including a failed ASSERT, which returns early. It
    // is declared before the observers, so it is destroyed after them.
    struct Parar {
        pid_t pid;
        ~Parar() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } parar{mock};
    // posix_spawn returns before the mock owns its bus name. AddSession below is tried only once,
    // so it must not run until a call has succeeded.
    ASSERT_TRUE(ate([] {
        return gdbus({"--object-path", "/org/freedesktop/login1", "--method",
                      "org.freedesktop.login1.Manager.ListSessions"});
    }));
    ASSERT_TRUE(
        gdbus({"--object-path", "/org/freedesktop/login1", "--method",
               "org.freedesktop.DBus.Mock.AddSession", "c1", "seat0", "1000", "user", "true"}));
    setenv("XDG_SESSION_ID", "c1", 1);

    // Guards eventos, which the observer's callback fills while the test polls it through tem.
    std::mutex m;
    std::vector<Evento> eventos;
    auto tem = [&](Evento e) {
        std::lock_guard l(m);
        return std::find(eventos.begin(), eventos.end(), e) != eventos.end();
    };
    // A host on this observer, with a tablet streaming.
    testing::Bancada b;
    auto logind = std::make_shared<ObservadorLogind>();
    b.observador = logind;
    b.criar();
    auto tabletA = b.admitir(testing::tablet("a", "Tab A"));
    ObservadorLogind& observador = *logind;
    ObservadorLogind paralelo;
    paralelo.iniciar([&](Evento e) {
        std::lock_guard l(m);
        eventos.push_back(e);
    });
    const std::string sessao = "/org/freedesktop/login1/session/c1";
    ASSERT_TRUE(gdbus({"--object-path", sessao, "--method",
                       "org.freedesktop.login1.Session.SetLockedHint", "true"}));
    EXPECT_TRUE(ate([&] { return tem(Evento::bloqueou); }));
    // The host's observer listens on a connection of its own: it may hear the
    // signal a moment after the parallel one.
    EXPECT_TRUE(ate([&] { return observador.bloqueadoAgora(); }));
    // The host released the held buttons.
    EXPECT_TRUE(ate([&] { return b.injetor->solturas.load() >= 1; }));
    ASSERT_TRUE(gdbus({"--object-path", sessao, "--method",
                       "org.freedesktop.login1.Session.SetLockedHint", "false"}));
    EXPECT_TRUE(ate([&] { return tem(Evento::desbloqueou); }));
    ASSERT_TRUE(
        gdbus({"--object-path", sessao, "--method", "org.freedesktop.DBus.Mock.UpdateProperties",
               "org.freedesktop.login1.Session", "{'Active': <false>}"}));
    EXPECT_TRUE(ate([&] { return tem(Evento::perdeuConsole); }));
    EXPECT_TRUE(ate([&] { return tabletA->estado() == EstadoDaSessao::encerrando; }));
    EXPECT_EQ(tabletA->byeEnviado, ScreenBye(ScreenByeCode::paused, "o Mac saiu da console"));
    paralelo.parar();
    observador.parar();
}

}  // namespace
}  // namespace quorveline
