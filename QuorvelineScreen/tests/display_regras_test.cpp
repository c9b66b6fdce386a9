// The virtual display's pure rules: serial, pixel size, name, defaults key,
// origin, the mirror content rectangle and the bit rate.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "QuorvelineScreen/display/regras_do_display.h"
#include "QuorvelineScreen/host/tela_contratos.h"
#include "QuorvelineScreen/monitor/recursos_reais.h"

namespace quorveline {
namespace {

// With no byte to mix in, the empty id gives the FNV-1a offset basis itself. The exact values
// matter, because another hash would give a tablet a different serial and so a different
// arrangement key.
TEST(RegrasDoDisplay, SerialFnv) {
    EXPECT_EQ(serialDoDisplay(""), 2166136261u);
    EXPECT_EQ(serialDoDisplay("a"), 0xE40C292Cu);
    // Ids whose FNV-1a is 0 and 1 (found by search): never serial 0.
    EXPECT_EQ(serialDoDisplay("+!=yG"), 1u);
    EXPECT_EQ(serialDoDisplay("s21Oo"), 1u);
    // 6 and 7 are each other's alternative, as flipping the lowest bit gives. The same flip would
    // turn 1 into the forbidden 0, so 1 is expected to give 2.
    EXPECT_EQ(serialAlternativo(1), 2u);
    EXPECT_EQ(serialAlternativo(6), 7u);
    EXPECT_EQ(serialAlternativo(7), 6u);
    EXPECT_EQ(chaveDoArranjo(1), "screen.arranjo.0x00000001");
    EXPECT_EQ(chaveDoArranjo(0xA1D05C02u), "screen.arranjo.0xA1D05C02");
}

// In these cases a width under 1920 is raised to 1920 with the height in proportion: 1280x800 is
// scaled by 1.5, and for 1366x768 the height 768 * 1920 / 1366 is about 1079.5 and becomes 1080.
// From 1920 up the size is kept, except that odd sides drop to the even number below.
TEST(RegrasDoDisplay, PixelsDoDisplay) {
    struct Caso {
        std::int64_t w, h, ew, eh;
    };
    for (const auto& c : std::vector<Caso>{{1280, 800, 1920, 1200},
                                           {1366, 768, 1920, 1080},
                                           {1024, 768, 1920, 1440},
                                           {2000, 1200, 2000, 1200},
                                           {1921, 1081, 1920, 1080},
                                           {1920, 1080, 1920, 1080},
                                           {1920, 1200, 1920, 1200},
                                           {2561, 1601, 2560, 1600}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(pixelsDoDisplay(c.w, c.h), (PixelsDoDisplay{c.ew, c.eh}));
    }
    // Widening 2 to 1920 would multiply the height 8192 by 960, and INT64_MAX would overflow a
    // product computed before the range check.
    for (const auto& [w, h] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 1}, {0, 800}, {-1280, 800}, {8194, 800}, {INT64_MAX, 2}, {2, 8192}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        try {
            pixelsDoDisplay(w, h);
            ADD_FAILURE() << "aceito";
        } catch (const FalhaDeTela& f) {
            EXPECT_EQ(f.kind(), FalhaDeTela::Kind::display);
        }
    }
}

TEST(RegrasDoDisplay, NomeEscapadoECortado) {
    EXPECT_EQ(nomeDoDisplay("Tab S9"), "Quorveline Screen \u2013 Tab S9");
    EXPECT_EQ(nomeDoDisplay("a\"b\nc"), "Quorveline Screen \u2013 a\\\"b\\nc");
    EXPECT_EQ(nomeDoDisplay(std::string(100, 'x')),
              "Quorveline Screen \u2013 " + std::string(64, 'x'));
    std::string setenta, sessentaEQuatro;
    // Builds 64 and then 6 copies of a letter that takes two bytes in UTF-8. The limit counts
    // characters: cutting at 64 bytes would leave just 32 of them.
    for (int i = 0; i < 70; ++i)
        (i < 64 ? sessentaEQuatro : setenta) += "é";
    setenta = sessentaEQuatro + setenta;
    EXPECT_EQ(nomeDoDisplay(setenta), "Quorveline Screen \u2013 " + sessentaEQuatro);
}

TEST(RegrasDoDisplay, Origem) {
    const Retangulo principal{0, 0, 1512, 982};
    EXPECT_EQ(origem(ScreenPlacement::right, 960, principal, {}), (Ponto{1512, 0}));
    EXPECT_EQ(origem(ScreenPlacement::left, 960, principal, {}), (Ponto{-960, 0}));
    const std::vector<Retangulo> duas{principal, {1512, -200, 1920, 1080}};
    // The new display goes past the furthest right edge, 1512 + 1920 = 3432, while y stays that of
    // the main display and not the neighbour's -200.
    EXPECT_EQ(origem(ScreenPlacement::right, 960, principal, duas), (Ponto{3432, 0}));
    // The left edge is the smallest x in the list, 0, not the main display's 100, so x is 0 - 960.
    EXPECT_EQ(origem(ScreenPlacement::left, 960, {100, 50, 800, 600}, duas), (Ponto{-960, 50}));
}

TEST(RegrasDoDisplay, RetanguloEncaixadoDoEspelho) {
    // The smaller scale wins: 1600 / 982 is about 1.629 against 1.693 for the width, so the height
    // fills and 1512 * 1.629 rounds to 2464. The 96 pixels left over are split into 48 on each
    // side.
    EXPECT_EQ(retanguloEncaixado(1512, 982, 2560, 1600), (ScreenRect{48, 0, 2464, 1600}));
    EXPECT_EQ(retanguloEncaixado(1920, 1080, 2560, 1600), (ScreenRect{0, 80, 2560, 1440}));
    EXPECT_EQ(retanguloEncaixado(0, 1080, 2560, 1600), (ScreenRect{0, 0, 2560, 1600}));
    EXPECT_EQ(retanguloEncaixado(1920, -1, 2560, 1600), (ScreenRect{0, 0, 2560, 1600}));
    // A sliver of a source still gives a picture at least one pixel wide.
    EXPECT_EQ(retanguloEncaixado(1, 100000, 1280, 800), (ScreenRect{640, 0, 1, 800}));
}

TEST(RegrasDoDisplay, SerialAlternativoNoRegistro) {
    std::vector<std::string> linhas;
    std::vector<std::uint32_t> tentados;
    const auto criar = [&](std::uint32_t s) -> asio::awaitable<std::variant<int, std::string>> {
        tentados.push_back(s);
        if (s == 6)
            co_return std::string("applySettings recusado");
        co_return 42;
    };
    asio::io_context io;
    // Stays empty if the coroutine throws, because asio::detached discards the exception; the
    // ASSERT_TRUE below turns that into a failure.
    std::optional<ResultadoDeCriacao<int>> r;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            std::vector<std::uint32_t> seriais{6, 7};
            r = co_await criarComSerialAlternativo<int>(
                std::move(seriais),
                [](std::uint32_t s) {
                    return s == 6 ? std::optional<std::uint32_t>(300) : std::nullopt;
                },
                [&](const std::string& l) { linhas.push_back(l); }, criar);
        },
        asio::detached);
    io.run();
    ASSERT_TRUE(r);
    using Par = std::pair<int, std::uint32_t>;
    EXPECT_EQ(std::get<Par>(*r), (Par{42, 7}));
    EXPECT_EQ(linhas, (std::vector<std::string>{
                          "display serial=0x00000006 não criado: applySettings recusado (display "
                          "preso: id=300 ainda online); tentando o serial alternativo 0x00000007",
                          "display criado com o serial alternativo 0x00000007"}));
}

TEST(RegrasDoDisplay, BitrateRecusaLadosForaDaFaixa) {
    // The rate follows pixels per second: 2000x1200 has 144,000,000 against 124,416,000 for
    // 1920x1080, and 21875 * 1.1574 gives 25318. In proportion 1280x720 at 30 would get about 4861
    // and 2732x2048 about 59025, but they are held to 8000 and 50000.
    EXPECT_EQ(bitrateKbps(1920, 1080, 60), 21875);
    EXPECT_EQ(bitrateKbps(1280, 720, 30), 8000);
    EXPECT_EQ(bitrateKbps(2732, 2048, 60), 50000);
    EXPECT_EQ(bitrateKbps(2000, 1200, 60), 25318);
    EXPECT_EQ(bitrateKbps(2560, 1600, 60), 43210);
    EXPECT_THROW(bitrateKbps(1, 1080, 60), FalhaDeTela);
    EXPECT_THROW(bitrateKbps(1920, 8193, 60), FalhaDeTela);
    // The sides have to be checked before they are multiplied, since this product overflows and
    // signed overflow is undefined.
    EXPECT_THROW(bitrateKbps(INT64_MAX, INT64_MAX, 60), FalhaDeTela);
    EXPECT_THROW(bitrateKbps(1920, 1080, 0), FalhaDeTela);
}

}  // namespace
}  // namespace quorveline
