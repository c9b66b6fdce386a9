#include "QuorvelineApp/edge/palco_do_organizar.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorveline {
namespace {

using enum DragSide;
using Zona = PalcoDoOrganizar::Zona;
using R = RetanguloDoPalco;

constexpr double kC = 400;
const PalcoDoOrganizar kDesktop{800, false};
const PalcoDoOrganizar kNotebook{800, true};

TEST(PalcoDoOrganizar, HitTestCutsTheStageByTheScreensDiagonals) {
    const struct {
        PontoDoPalco p;
        std::optional<Zona> zona;
    } casos[] = {
        {{kC, 240}, std::nullopt},
        {{kC + 140, 328}, std::nullopt},  // the corner belongs to the screen
        {{kC + 141, 240}, Zona::borda(right)},
        {{kC, 151}, Zona::borda(top)},
        {{kC, 329}, Zona::borda(bottom)},
        {{kC - 280, 64}, Zona::borda(left)},  // exactly on a diagonal
        {{kC + 280, 416}, Zona::borda(right)},
        {{kC, 508}, Zona::bandeja()},
        {{0, 508}, Zona::bandeja()},
        {{kC, 507.9}, Zona::borda(bottom)},
    };
    for (const auto& caso : casos) {
        EXPECT_EQ(kDesktop.zona(caso.p), caso.zona) << caso.p.x << "," << caso.p.y;
        EXPECT_EQ(kNotebook.zona(caso.p), caso.zona);
    }
}

TEST(PalcoDoOrganizar, StrokesBarsAndZones) {
    EXPECT_EQ(kDesktop.traco(right), (R{kC + 137.5, 164, 2.5, 152}));
    EXPECT_EQ(kDesktop.traco(top), (R{kC - 128, 152, 256, 2.5}));
    EXPECT_EQ(kDesktop.traco(bottom), (R{kC - 128, 325.5, 256, 2.5}));
    EXPECT_EQ(kDesktop.traco(left), (R{kC - 140, 164, 2.5, 152}));

    const R aEsquerda{kC - 143, 294, 3, 68};
    EXPECT_EQ(kDesktop.barra(left, 0.7), aEsquerda);
    EXPECT_EQ(kDesktop.barra(left, 0.5), aEsquerda);
    const double naoFinitos[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
    for (const double nan : naoFinitos) {
        EXPECT_EQ(kDesktop.barra(left, nan), (R{kC - 143, 206, 3, 68}));
        EXPECT_EQ(kDesktop.barra(top, nan), (R{kC - 40, 149, 80, 3}));
    }
    EXPECT_EQ(kDesktop.barra(right, -0.25), (R{kC + 140, 162, 3, 68}));
    EXPECT_EQ(kDesktop.barra(top, -9), (R{kC - 180, 149, 80, 3}));
    EXPECT_EQ(kNotebook.barra(bottom, 0).y, 338);
    EXPECT_EQ(kDesktop.barra(bottom, 0).y, 348);

    EXPECT_EQ(kDesktop.zonaDeSoltar(bottom), (R{kC - 140, 356, 280, 112}));
    EXPECT_EQ(kNotebook.zonaDeSoltar(bottom), (R{kC - 140, 346, 280, 112}));
    EXPECT_EQ(kDesktop.zonaDeSoltar(right), (R{kC + 148, 152, 112, 176}));
    EXPECT_EQ(kDesktop.base(), (std::vector<R>{{kC - 18, 328, 36, 14}, {kC - 64, 342, 128, 6}}));
    EXPECT_EQ(kNotebook.base(), (std::vector<R>{{kC - 162, 328, 324, 10}}));
    EXPECT_EQ((PalcoDoOrganizar{20, false}.linhaDaBandejaDesenhada()), (R{18, 508, 0, 1}));
}

TEST(PalcoDoOrganizar, FiguresLabelsAndDropPositions) {
    using enum TipoDoAparelho;
    EXPECT_EQ(kDesktop.figuraNaBorda(left, celular, 0.1), (PontoDoPalco{kC - 212, 214}));
    EXPECT_EQ(kDesktop.figuraNaBorda(right, tablet, std::nullopt), (PontoDoPalco{kC + 166, 191}));
    EXPECT_EQ(kDesktop.figuraNaBorda(top, pc, 0.5), (PontoDoPalco{kC + 90, 50}));
    EXPECT_EQ(kDesktop.figuraNaBorda(bottom, mac, 0), (PontoDoPalco{kC - 50, 374}));
    EXPECT_EQ(kNotebook.figuraNaBorda(bottom, mac, 0), (PontoDoPalco{kC - 50, 364}));
    // A stored position that is no number sits in the middle; 9 at the end.
    EXPECT_EQ(kDesktop.figuraNaBorda(left, celular, std::numeric_limits<double>::quiet_NaN()),
              kDesktop.figuraNaBorda(left, celular, 0));
    EXPECT_EQ(kDesktop.figuraNaBorda(left, celular, 9), kDesktop.figuraNaBorda(left, celular, 0.5));

    EXPECT_EQ(kDesktop.figuraNaBandeja(celular, 0, 1), (PontoDoPalco{kC - 23, 538}));
    EXPECT_EQ(kDesktop.figuraNaBandeja(tablet, 0, 2), (PontoDoPalco{kC - 75 - 36, 533}));
    EXPECT_EQ(kDesktop.figuraNaBandeja(tablet, 1, 2), (PontoDoPalco{kC + 75 - 36, 533}));
    EXPECT_EQ(PalcoDoOrganizar::figuraLevada(pc, {100, 100.5}), (PontoDoPalco{50, 63}));

    EXPECT_EQ(PalcoDoOrganizar::rotulo(celular, std::nullopt, false), (PontoDoPalco{-47, 94}));
    EXPECT_EQ(PalcoDoOrganizar::rotulo(celular, right, false), (PontoDoPalco{-20, 94}));
    EXPECT_EQ(PalcoDoOrganizar::rotulo(celular, left, false), (PontoDoPalco{-74, 94}));
    EXPECT_EQ(PalcoDoOrganizar::rotulo(tablet, top, false), (PontoDoPalco{-34, -22}));
    EXPECT_EQ(PalcoDoOrganizar::rotulo(tablet, top, true), (PontoDoPalco{-34, 104}));

    EXPECT_DOUBLE_EQ(kDesktop.posicaoAoLongo(top, {kC + 140, 0}), 0.5);
    EXPECT_DOUBLE_EQ(kDesktop.posicaoAoLongo(left, {0, 240 - 88}), -0.5);
    EXPECT_DOUBLE_EQ(kDesktop.posicaoAoLongo(right, {0, 500}), 260.0 / 176);
}

TEST(TipoDoAparelho, PlatformThenScreenThenName) {
    using enum TipoDoAparelho;
    const struct {
        Platform p;
        const char* nome;
        std::optional<DragScreen> tela;
        TipoDoAparelho tipo;
    } casos[] = {
        {Platform::macos, "iPad", std::nullopt, mac},
        {Platform::windows, "Tab", DragScreen{300, 200}, pc},
        {Platform::android, "Galaxy Tab", DragScreen{70, 150}, celular},
        {Platform::android, "Pixel", DragScreen{100, 160}, tablet},
        {Platform::android, "MINHA TAB", std::nullopt, tablet},
        {Platform::android, "Pixel 8", std::nullopt, celular},
        {Platform::ios, "iPad de Ana", std::nullopt, tablet},
        {Platform::unknown, "notepad", std::nullopt, tablet},
    };
    for (const auto& caso : casos)
        EXPECT_EQ(tipoDoAparelhoDe(caso.p, caso.nome, caso.tela), caso.tipo) << caso.nome;
    EXPECT_EQ(medidasDa(pc), (MedidasDaFigura{100, 64, 76, 5, 24}));
}

TEST(Soltura, ReleaseDecisions) {
    const auto tray = std::optional<Zona>(Zona::bandeja());
    const auto esquerda = std::optional<Zona>(Zona::borda(left));
    EXPECT_EQ(decidirSoltura(tray, true, false, true), Soltura::tirar);
    EXPECT_EQ(decidirSoltura(tray, false, false, true), Soltura::nada);
    EXPECT_EQ(decidirSoltura(tray, false, true, true), Soltura::tirar);
    EXPECT_EQ(decidirSoltura(std::nullopt, true, true, true), Soltura::nada);
    EXPECT_EQ(decidirSoltura(esquerda, false, false, true), Soltura::colocar);
    EXPECT_EQ(decidirSoltura(esquerda, true, false, false), Soltura::recusar);
}

}  // namespace
}  // namespace quorveline
