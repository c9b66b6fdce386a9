// The bounds cache: half a second of caching, forgotten on a reconfiguration,
// and the registry that tells registered caches (weakly held).
#include <gtest/gtest.h>

#include <atomic>

#include "QuorvelineScreen/display/limites_do_display.h"

namespace quorveline {
namespace {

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

}  // namespace
}  // namespace quorveline
