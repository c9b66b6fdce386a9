// The virtual display's pure rules: serial, pixel size, name, defaults key,
// origin, the mirror content rectangle and the bit rate.
#include <gtest/gtest.h>

#include "QuorvelineScreen/display/regras_do_display.h"
#include "QuorvelineScreen/host/tela_contratos.h"

namespace quorveline {
namespace {

TEST(RegrasDoDisplay, SerialFnv) {
    EXPECT_EQ(serialDoDisplay(""), 2166136261u);
    EXPECT_EQ(serialDoDisplay("a"), 0xE40C292Cu);
    // Ids whose FNV-1a is 0 and 1 (found by search): never serial 0.
    EXPECT_EQ(serialDoDisplay("+!=yG"), 1u);
    EXPECT_EQ(serialDoDisplay("s21Oo"), 1u);
    EXPECT_EQ(serialAlternativo(1), 2u);
    EXPECT_EQ(serialAlternativo(6), 7u);
    EXPECT_EQ(serialAlternativo(7), 6u);
    EXPECT_EQ(chaveDoArranjo(1), "screen.arranjo.0x00000001");
    EXPECT_EQ(chaveDoArranjo(0xA1D05C02u), "screen.arranjo.0xA1D05C02");
}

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
    EXPECT_EQ(origem(ScreenPlacement::right, 960, principal, duas), (Ponto{3432, 0}));
    EXPECT_EQ(origem(ScreenPlacement::left, 960, {100, 50, 800, 600}, duas), (Ponto{-960, 50}));
}

TEST(RegrasDoDisplay, BitrateRecusaLadosForaDaFaixa) {
    EXPECT_EQ(bitrateKbps(1920, 1080, 60), 21875);
    EXPECT_EQ(bitrateKbps(1280, 720, 30), 8000);
    EXPECT_EQ(bitrateKbps(2732, 2048, 60), 50000);
    EXPECT_EQ(bitrateKbps(2000, 1200, 60), 25318);
    EXPECT_EQ(bitrateKbps(2560, 1600, 60), 43210);
    EXPECT_THROW(bitrateKbps(1, 1080, 60), FalhaDeTela);
    EXPECT_THROW(bitrateKbps(1920, 8193, 60), FalhaDeTela);
    EXPECT_THROW(bitrateKbps(INT64_MAX, INT64_MAX, 60), FalhaDeTela);
    EXPECT_THROW(bitrateKbps(1920, 1080, 0), FalhaDeTela);
}

}  // namespace
}  // namespace quorveline
