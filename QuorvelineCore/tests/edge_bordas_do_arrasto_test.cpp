/*
 * Follows a drag over a 70 by 150 mm screen and checks which edge it belongs to, how strongly that
 * edge responds and when the drag launches. A tracker is made at the start point, ver feeds it
 * later positions that can make an edge count, and ler turns a position into the reading that
 * lancaAndando judges.
 */
#include "QuorvelineCore/edge/bordas_do_arrasto.h"

#include <gtest/gtest.h>

namespace quorveline {
namespace {

using enum DragSide;
namespace R = RegraDoArrasto;
const std::vector<DragSide> todas{left, right, top, bottom};

TEST(BordasDoArrasto, EdgesNearTheStartCountOnlyAfterTravellingTowardThem) {
    auto naAba = BordasDoArrasto::iPhone(10, 75, 70, 150, true);
    EXPECT_FALSE(naAba.vale(left));
    EXPECT_TRUE(naAba.vale(right));
    naAba.ver(5.1, 75);
    EXPECT_FALSE(naAba.vale(left));
    // Starting at x = 10, the move to 5.1 covers 4.9 mm and is not enough; at 5 the full 5 mm is
    // reached.
    naAba.ver(5, 75);
    EXPECT_TRUE(naAba.vale(left));
    naAba.ver(60, 75);
    EXPECT_TRUE(naAba.vale(left)) << "an edge never stops counting";

    auto foraDaAba = BordasDoArrasto::iPhone(10, 10, 70, 150, false);
    EXPECT_TRUE(foraDaAba.vale(left));
    EXPECT_TRUE(foraDaAba.vale(right));
    EXPECT_FALSE(foraDaAba.vale(top));
    EXPECT_TRUE(foraDaAba.vale(bottom));
    foraDaAba.ver(10, 5);
    EXPECT_TRUE(foraDaAba.vale(top));
}

TEST(BordasDoArrasto, SwitchesEdgesOnlyPastTheHysteresis) {
    const struct {
        double x, y;
        DragSide esperado;
    } casos[] = {{36, 75, left}, {41, 75, right}, {8, 3, top}, {8, 5, left}};
    for (const auto& c : casos) {
        auto b = BordasDoArrasto::iPhone(35, 75, 70, 150, false);
        // Makes all four edges count, so the outcome depends on the hysteresis alone. At (8, 3)
        // the top is 5 mm nearer than the left and wins; at (8, 5) it is 3 mm nearer and the left
        // holds.
        b.valem = {left, right, top, bottom};
        EXPECT_EQ(b.ler(left, todas, c.x, c.y, c.x, c.y).lado, c.esperado) << c.x << "," << c.y;
        EXPECT_EQ(R::lado(left, c.x, c.y, 70, 150, todas), c.esperado) << c.x << "," << c.y;
    }
    // The middle is 35 and the current side holds for 5 mm beyond it, so right survives at 30 but
    // not at 29.9. With no current side, the exact middle goes to right.
    EXPECT_EQ(R::lado(right, 29.9, 70), left);
    EXPECT_EQ(R::lado(right, 30, 70), right);
    EXPECT_EQ(R::lado(left, 40.1, 70), right);
    EXPECT_EQ(R::ladoInicial(35, 70), right);
}

TEST(BordasDoArrasto, StrengthPositionsAndLaunches) {
    EXPECT_EQ(R::forca(0), 1);
    EXPECT_EQ(R::forca(20), 0.5);
    EXPECT_EQ(R::forca(40), 0);
    EXPECT_EQ(R::forca(90), 0);
    EXPECT_EQ(R::posicaoAoLongo(top, 5, 5, 0, 10), 0.5);
    EXPECT_EQ(R::posicaoAoLongo(left, 5, 15, 10, 10), 1);
    // Each end needs 14 + 4 = 18 clear. A length of 30 cannot give that twice, so any input lands
    // on the middle, 15; a length of 100 can, and 0 is raised to 18.
    for (const double p : {-100.0, 0.0, 15.0, 100.0})
        EXPECT_EQ(R::posicaoDaEntrada(p, 14, 30, 4), 15);
    EXPECT_EQ(R::posicaoDaEntrada(0, 14, 100, 4), 18);

    EXPECT_FALSE(R::enviaBorda(1, std::nullopt, 0.010));
    // A zero is worth sending only to clear a glow: after 0.3 it goes out, after 0 or nothing it
    // does not.
    EXPECT_TRUE(R::enviaBorda(0, 0.3, 0.016));
    EXPECT_FALSE(R::enviaBorda(0, 0.0, 0.5));
    EXPECT_FALSE(R::enviaBorda(0, std::nullopt, 0.5));

    auto b = BordasDoArrasto::iPhone(35, 75, 70, 150, true);
    // The distance comes from the second point: 70 - 66 = 4, and the strength is 1 - 4/40 = 0.9.
    const auto leitura = b.ler(right, {left, right}, 68, 75, 66, 75);
    EXPECT_EQ(leitura.distanciaMm, 4);
    EXPECT_EQ(leitura.forca, 0.9);
    EXPECT_TRUE(b.lancaAndando(leitura, 1));
    EXPECT_FALSE(b.lancaAndando(leitura, 0));
    // Releasing launches up to 12 mm from the edge: x = 58 is exactly 12 away, 57.9 is 12.1.
    EXPECT_TRUE(b.lancaAoSoltar(right, 58, 75, false));
    EXPECT_FALSE(b.lancaAoSoltar(right, 57.9, 75, false));
    EXPECT_FALSE(b.lancaAoSoltar(right, 68, 75, true));
    EXPECT_EQ(R::rumo(top, 3, -4), 4);
    EXPECT_EQ(R::ajusteNaBorda(bottom, 7), 0);
}

TEST(BordasDoArrasto, AnEdgeThatDoesNotCountNeitherGlowsNorLaunches) {
    auto b = BordasDoArrasto::iPhone(10, 75, 70, 150, true);
    // Only 2 mm were travelled towards the left, so it does not count yet. Distance alone would
    // give 1 - 8/40 = 0.8 and lie within launching reach.
    const auto leitura = b.ler(left, {left}, 8, 75, 8, 75);
    EXPECT_EQ(leitura.lado, left);
    EXPECT_EQ(leitura.forca, 0);
    EXPECT_FALSE(b.lancaAoSoltar(left, 8, 75, false));
}

}  // namespace
}  // namespace quorveline
