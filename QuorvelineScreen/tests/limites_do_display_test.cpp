// The bounds cache: half a second of caching, forgotten on a reconfiguration,
// and the registry that tells registered caches (weakly held).
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "QuorvelineScreen/display/limites_do_display.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;

struct LeitorContado {
    int leituras = 0;
    std::uint32_t ultimoId = 99;
    Retangulo resposta{1920, 0, 2560, 1600};
};

TEST(LimitesDoDisplay, CacheDeMeioSegundoEReconfiguracao) {
    LeitorContado l;
    std::int64_t agora = 5'000'000'000;
    auto limites = LimitesDoDisplay::criar(
        7,
        [&l](std::uint32_t id) {
            ++l.leituras;
            l.ultimoId = id;
            return l.resposta;
        },
        [&agora] { return agora; });
    struct Passo {
        std::int64_t avancoMs;
        std::optional<bool> reconfigurado;  // with "only the start" flag
        int leituras;
    };
    for (const auto& p : std::vector<Passo>{{0, std::nullopt, 1},
                                            {300, std::nullopt, 1},
                                            {300, std::nullopt, 2},
                                            {100, true, 2},
                                            {0, false, 3},
                                            {100, std::nullopt, 3}}) {
        agora += p.avancoMs * 1'000'000;
        if (p.reconfigurado)
            limites->limitesReconfigurados(*p.reconfigurado);
        EXPECT_EQ(limites->limites(), l.resposta);
        EXPECT_EQ(l.leituras, p.leituras);
    }
    EXPECT_EQ(l.ultimoId, 7u);
    // A display that went away reads as all zero, and is asked every time.
    l.resposta = {};
    agora += 1'000'000'000;
    limites->limites();
    limites->limites();
    EXPECT_EQ(l.leituras, 5);
}

TEST(LimitesDoDisplay, RegistroFracoEUnico) {
    auto& registro = RegistroDeReconfiguracao::compartilhado();
    const auto antes = registro.registrados();
    LeitorContado l;
    auto limites = LimitesDoDisplay::criar(
        0, [&l](std::uint32_t) { return ++l.leituras, l.resposta; },
        [] { return std::int64_t{1}; });
    limites->desregistrar();
    limites->registrar();
    limites->registrar();
    EXPECT_EQ(registro.registrados(), antes + 1);
    limites->limites();
    registro.notificar(false);
    limites->limites();
    EXPECT_EQ(l.leituras, 2);
    registro.notificar(true);
    limites->limites();
    EXPECT_EQ(l.leituras, 2);
    // Destroying the cache unregisters it.
    limites.reset();
    EXPECT_EQ(registro.registrados(), antes);
    registro.notificar(false);
}

std::set<std::string> linhasDoProcesso() {
    std::set<std::string> ids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(e.path().filename().string());
    return ids;
}

// Under Xvfb: the watcher thread lets go of the last cache itself, at the end
// of a notification, and so stops itself. It must still end: a watcher left
// polling its closed eventfd spins for ever.
TEST(LimitesDoDisplayX11, OVigiaQueSoltaOUltimoCacheTermina) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    auto& registro = RegistroDeReconfiguracao::compartilhado();
    ASSERT_EQ(registro.registrados(), 0u);

    // The reader blocks, holding the cache's lock, until the test lets it go:
    // the watcher's notification then waits on that lock with a reference.
    std::mutex m;
    std::condition_variable mudou;
    bool dentro = false;
    bool solto = false;
    auto limites = LimitesDoDisplay::criar(
        0,
        [&](std::uint32_t) {
            std::unique_lock lock(m);
            dentro = true;
            mudou.notify_all();
            mudou.wait(lock, [&] { return solto; });
            return Retangulo{0, 0, 1280, 800};
        },
        [] { return std::int64_t{1}; });
    const auto antes = linhasDoProcesso();
    limites->registrar();
    std::string vigia;
    for (const auto& id : linhasDoProcesso())
        if (!antes.count(id))
            vigia = id;
    ASSERT_FALSE(vigia.empty()) << "no watcher thread";

    LimitesDoDisplay* cru = limites.get();
    std::thread leitor([cru] { cru->limites(); });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(mudou.wait_for(lock, 30s, [&] { return dentro; }));
    }
    ASSERT_EQ(std::system("xrandr --output screen --off --fb 1000x700"), 0);
    // The guard only stops a hang: the watcher picks the cache up in a moment.
    const auto prazo = std::chrono::steady_clock::now() + 30s;
    while (limites.use_count() < 2 && std::chrono::steady_clock::now() < prazo)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(limites.use_count(), 2);
    limites.reset();
    {
        std::lock_guard lock(m);
        solto = true;
    }
    mudou.notify_all();
    leitor.join();

    // Checked without opening anything: a descriptor opened now could take the
    // closed eventfd's number and end a spinning watcher by chance.
    const std::string tarefa = "/proc/self/task/" + vigia;
    while (std::filesystem::exists(tarefa) && std::chrono::steady_clock::now() < prazo)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(std::filesystem::exists(tarefa)) << "the watcher goes on running";
    EXPECT_EQ(registro.registrados(), 0u);
}

}  // namespace
}  // namespace quorveline
