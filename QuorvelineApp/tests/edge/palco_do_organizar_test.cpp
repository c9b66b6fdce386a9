/*
 * Checks the geometry of a stage on which a screen sits above a tray, and the outcome of dropping
 * a device figure there. A point or a position along an edge goes in; a zone, rectangle or corner
 * comes out. The expected numbers hang together around a screen of 280 by 176 centred on x 400, y
 * 240, with the tray starting at y 508, so moving one of these shifts many results. decidirSoltura
 * takes the same kind of optional zone that the hit test returns.
 */
#include "QuorvelineApp/edge/palco_do_organizar.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quorveline {
namespace {

using enum DragSide;
using Zona = PalcoDoOrganizar::Zona;
using R = RetanguloDoPalco;

constexpr double kC = 400;
// The flag picks the base under the screen: false gives a neck and foot ending at y 348, true one
// slab ending at 338. Bars, drop zones and figures at the bottom edge move by those 10; the hit
// zones do not.
const PalcoDoOrganizar kDesktop{800, false};
const PalcoDoOrganizar kNotebook{800, true};

// Above the tray, a point outside the screen goes to the edge that is farther away when x is
// counted in half widths (140) and y in half heights (88). At (680, 416) both ratios are 2, and
// such a tie goes to the side edge. From y 508 down the tray wins whatever x is.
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

    // Bars lie just outside the edge, centred on the position. 0.7 is held to 0.5, so the centre
    // is 240 + 0.5 * 176 = 328 and a bar 68 long starts at 294.
    const R aEsquerda{kC - 143, 294, 3, 68};
    EXPECT_EQ(kDesktop.barra(left, 0.7), aEsquerda);
    EXPECT_EQ(kDesktop.barra(left, 0.5), aEsquerda);
    const double naoFinitos[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
    // Infinity is not held to an end the way a large finite number is. All three values count as
    // 0, the middle, so the left bar starts at 240 - 34 = 206.
    for (const double nan : naoFinitos) {
        EXPECT_EQ(kDesktop.barra(left, nan), (R{kC - 143, 206, 3, 68}));
        EXPECT_EQ(kDesktop.barra(top, nan), (R{kC - 40, 149, 80, 3}));
    }
    EXPECT_EQ(kDesktop.barra(right, -0.25), (R{kC + 140, 162, 3, 68}));
    EXPECT_EQ(kDesktop.barra(top, -9), (R{kC - 180, 149, 80, 3}));
    EXPECT_EQ(kNotebook.barra(bottom, 0).y, 338);
    EXPECT_EQ(kDesktop.barra(bottom, 0).y, 348);

    // A drop zone starts 8 beyond the screen or, at the bottom, beyond the base: 348 + 8 = 356,
    // against 338 + 8 = 346 with the slab.
    EXPECT_EQ(kDesktop.zonaDeSoltar(bottom), (R{kC - 140, 356, 280, 112}));
    EXPECT_EQ(kNotebook.zonaDeSoltar(bottom), (R{kC - 140, 346, 280, 112}));
    EXPECT_EQ(kDesktop.zonaDeSoltar(right), (R{kC + 148, 152, 112, 176}));
    EXPECT_EQ(kDesktop.base(), (std::vector<R>{{kC - 18, 328, 36, 14}, {kC - 64, 342, 128, 6}}));
    EXPECT_EQ(kNotebook.base(), (std::vector<R>{{kC - 162, 328, 324, 10}}));
    // A stage 20 wide is narrower than its two margins of 18, so the length 20 - 36 is held at 0
    // instead of turning negative.
    EXPECT_EQ((PalcoDoOrganizar{20, false}.linhaDaBandejaDesenhada()), (R{18, 508, 0, 1}));
}

TEST(PalcoDoOrganizar, FiguresLabelsAndDropPositions) {
    using enum TipoDoAparelho;
    // Figures keep 26 away from the screen and are centred on their position. This one is 88 high,
    // so y is 240 + 17.6 - 44 = 213.6, rounded to 214.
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
    // Two devices stand 150 apart, 75 to each side of the middle, and 36 is half a tablet's width.
    // Figures share the centre line y 582, so the taller tablet starts higher than the phone.
    EXPECT_EQ(kDesktop.figuraNaBandeja(tablet, 0, 2), (PontoDoPalco{kC - 75 - 36, 533}));
    EXPECT_EQ(kDesktop.figuraNaBandeja(tablet, 1, 2), (PontoDoPalco{kC + 75 - 36, 533}));
    EXPECT_EQ(PalcoDoOrganizar::figuraLevada(pc, {100, 100.5}), (PontoDoPalco{50, 63}));

    // The corner is relative to the figure's own. A label 140 wide under a figure 46 wide starts
    // at (46 - 140) / 2 = -47, and 6 below its height of 88. On the side edges it shifts 27 away
    // from the screen.
    EXPECT_EQ(PalcoDoOrganizar::rotulo(celular, std::nullopt, false), (PontoDoPalco{-47, 94}));
    EXPECT_EQ(PalcoDoOrganizar::rotulo(celular, right, false), (PontoDoPalco{-20, 94}));
    EXPECT_EQ(PalcoDoOrganizar::rotulo(celular, left, false), (PontoDoPalco{-74, 94}));
    EXPECT_EQ(PalcoDoOrganizar::rotulo(tablet, top, false), (PontoDoPalco{-34, -22}));
    EXPECT_EQ(PalcoDoOrganizar::rotulo(tablet, top, true), (PontoDoPalco{-34, 104}));

    EXPECT_DOUBLE_EQ(kDesktop.posicaoAoLongo(top, {kC + 140, 0}), 0.5);
    EXPECT_DOUBLE_EQ(kDesktop.posicaoAoLongo(left, {0, 240 - 88}), -0.5);
    // The result is not held to the edge here; barra and figuraNaBorda limit it when they use it.
    EXPECT_DOUBLE_EQ(kDesktop.posicaoAoLongo(right, {0, 500}), 260.0 / 176);
}

// However many devices have no edge, each figure and its name's label (a
// line of 16) lie whole inside the tray, apart from each other, and the labels
// stay wide enough to read a name: closer together first, then in rows under
// each other, the stage growing a row's height for each.
TEST(PalcoDoOrganizar, TheTrayHoldsAnyNumberOfDevicesWhole) {
    using enum TipoDoAparelho;
    const TipoDoAparelho tipos[] = {celular, tablet, pc, mac};
    for (const double largura : {640.0, 810.0, 1136.0}) {
        const PalcoDoOrganizar palco{largura, false};
        for (const int quantos : {0, 1, 3, 4, 5, 8, 12, 30}) {
            SCOPED_TRACE(::testing::Message() << largura << " wide, " << quantos);
            const BandejaDoPalco b = palco.bandeja(quantos);
            EXPECT_GE(b.colunas * b.linhas, quantos);
            EXPECT_GE(b.larguraDoRotulo, 100);
            const double altura = palco.alturaCom(quantos);
            EXPECT_DOUBLE_EQ(altura, 660 + (b.linhas - 1) * PalcoDoOrganizar::passoEntreLinhas);
            std::vector<R> ocupados;
            for (int i = 0; i < quantos; ++i) {
                const TipoDoAparelho tipo = tipos[i % 4];
                const MedidasDaFigura m = medidasDa(tipo);
                const PontoDoPalco canto = palco.figuraNaBandeja(tipo, i, quantos);
                const PontoDoPalco r = PalcoDoOrganizar::rotulo(tipo, std::nullopt, false);
                const R figura{canto.x, canto.y, m.largura, m.alturaTotal};
                // rotulo works with the full label width of 140, so only its y is used. The x is
                // worked out again from the width this tray leaves for labels, which can be
                // smaller.
                const R rotulo{canto.x + (m.largura - b.larguraDoRotulo) / 2, canto.y + r.y,
                               b.larguraDoRotulo, 16};
                for (const R& parte : {figura, rotulo}) {
                    EXPECT_GE(parte.x, 18) << i;
                    EXPECT_LE(parte.maxX(), largura - 18) << i;
                    EXPECT_GT(parte.y, PalcoDoOrganizar::linhaDaBandeja + 16) << i;
                    EXPECT_LE(parte.maxY(), altura) << i;
                }
                // Apart from every figure and label placed before.
                for (const R& outro : ocupados) {
                    for (const R& parte : {figura, rotulo}) {
                        EXPECT_TRUE(parte.maxX() <= outro.x || outro.maxX() <= parte.x ||
                                    parte.maxY() <= outro.y || outro.maxY() <= parte.y)
                            << i;
                    }
                }
                // Added only after the checks, or a figure would be compared with itself and fail.
                ocupados.push_back(figura);
                ocupados.push_back(rotulo);
            }
        }
    }
    // Four fit 150 apart in one row, five closer, eight in two rows of four,
    // twelve in three.
    const PalcoDoOrganizar estreito{640, false};
    EXPECT_EQ(estreito.bandeja(4), (BandejaDoPalco{4, 1, 150, 140}));
    // 604 is 640 less two margins of 18. Five columns get 120.8 each and a label 8 less than that.
    // Six would leave labels about 92.7 wide, under the 100 they need, so a second row starts
    // instead.
    EXPECT_EQ(estreito.bandeja(5), (BandejaDoPalco{5, 1, 604 / 5.0, 604 / 5.0 - 8}));
    EXPECT_EQ(estreito.bandeja(8), (BandejaDoPalco{4, 2, 150, 140}));
    EXPECT_EQ(estreito.bandeja(12), (BandejaDoPalco{4, 3, 150, 140}));
    EXPECT_EQ(estreito.figuraNaBandeja(TipoDoAparelho::celular, 11, 12),
              (PontoDoPalco{320 + 225 - 23, 538 + 260}));
    // The last row, shorter, is centred.
    EXPECT_EQ(estreito.figuraNaBandeja(TipoDoAparelho::celular, 4, 5).x, 320 + 2 * 604 / 5.0 - 23);
    // Nine make a row of five and a row of four. Index 8 is the last of the four, 1.5 steps right
    // of the middle; without centring it would be 1 step.
    EXPECT_EQ(estreito.figuraNaBandeja(TipoDoAparelho::celular, 8, 9),
              (PontoDoPalco{320 + 1.5 * 604 / 5.0 - 23, 538 + 130}));
}

// A Mac stays a Mac even when named iPad. On Android a known screen outranks the name, so 70 by
// 150 is a phone though it is called Galaxy Tab; without a screen the name is matched in any
// letter case.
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
    // On the tray either of the first two flags is enough for tirar, and with neither set nothing
    // happens. On an edge, a false last flag turns colocar into recusar. Without a zone the answer
    // is nada even with every flag set.
    EXPECT_EQ(decidirSoltura(tray, true, false, true), Soltura::tirar);
    EXPECT_EQ(decidirSoltura(tray, false, false, true), Soltura::nada);
    EXPECT_EQ(decidirSoltura(tray, false, true, true), Soltura::tirar);
    EXPECT_EQ(decidirSoltura(std::nullopt, true, true, true), Soltura::nada);
    EXPECT_EQ(decidirSoltura(esquerda, false, false, true), Soltura::colocar);
    EXPECT_EQ(decidirSoltura(esquerda, true, false, false), Soltura::recusar);
}

}  // namespace
}  // namespace quorveline
