/*
 * Checks how one outer wall per side is chosen from a set of screen rectangles, and how those
 * walls are then described in text and measured in millimetres. Coordinates grow upwards, so a
 * screen's top line is its y plus its height. The list from todas comes in the order left, right,
 * top, bottom, which the tests rely on when they index it, and its entries refer to screens by
 * their index in the input.
 */
#include "QuorvelineApp/edge/parede_de_fora.h"

#include <gtest/gtest.h>

namespace quorveline {
namespace {

using enum DragSide;
using P = ParedeDeFora;

TEST(ParedeDeFora, OneScreenHasFourFreeWalls) {
    const std::vector<Quadro> telas{{0, 0, 1512, 982}};
    EXPECT_EQ(P::todas(telas, 0, {}), (std::vector<P>{{left, 0, 0, Trecho{0, 982}},
                                                      {right, 0, 1512, Trecho{0, 982}},
                                                      {top, 0, 982, Trecho{0, 1512}},
                                                      {bottom, 0, 0, Trecho{0, 1512}}}));
    EXPECT_EQ(resumoDasParedes({{"N", telas[0], true, false}}, P::todas(telas, 0, {})),
              "telas: N (integrada) 1512×982 em (0, 0) | paredes: left em N, x 0, y 0–982; "
              "right em N, x 1512, y 0–982; top em N, y 982, x 0–1512; bottom em N, y 0, x 0–1512");
    EXPECT_EQ(resumoDasParedes({}, {}), "telas:  | paredes: ");
}

// A side of the preferred screen that is wholly free wins even when another screen reaches
// farther: the top stays on screen 0 at 982 although screen 1 ends at 1080. Its right side is
// fully covered, so that wall moves to 1512 + 1920 = 3432.
TEST(ParedeDeFora, SideBySideScreensFollowThePreferredOne) {
    const std::vector<Quadro> telas{{0, 0, 1512, 982}, {1512, 0, 1920, 1080}};
    const auto comA = P::todas(telas, 0, {});
    ASSERT_EQ(comA.size(), 4u);
    EXPECT_EQ(comA[0].tela, 0);
    EXPECT_EQ(comA[1].tela, 1);
    EXPECT_EQ(comA[1].linha, 3432);
    EXPECT_EQ(comA[2].tela, 0);
    EXPECT_EQ(comA[3].tela, 0);
    const auto comB = P::todas(telas, 1, {});
    EXPECT_EQ(comB[2].tela, 1);
    EXPECT_EQ(comB[3].tela, 1);
    EXPECT_EQ(P::trechosLivres(right, 0, telas), std::vector<Trecho>{});
}

TEST(ParedeDeFora, PartlyCoveredTopGoesToTheOutermostScreen) {
    // B sits above A, overlapping A's top only in part.
    const std::vector<Quadro> telas{{0, 0, 1512, 982}, {800, 982, 1920, 1080}};
    const auto paredes = P::todas(telas, 0, {});
    EXPECT_EQ(paredes[2].lado, top);
    EXPECT_EQ(paredes[2].tela, 1);
    // 982 + 1080 = 2062. Screen 0 is preferred but loses this wall, because only 0 to 800 of its
    // top is free.
    EXPECT_EQ(paredes[2].linha, 2062);
    EXPECT_EQ(paredes[3].tela, 0);
    EXPECT_EQ(P::trechosLivres(top, 0, telas), (std::vector<Trecho>{{0, 800}}));
}

TEST(ParedeDeFora, NearlyEqualLinesAreOneAndTiesGoToTheLowerIndex) {
    // Three screens stacked; the right sides of 1 and 2 lie 0.4 pt apart.
    const std::vector<Quadro> telas{
        {0, 0, 1000, 1000}, {1000, 1000, 919.6, 500}, {1000, -500, 920, 500}};
    // Reference 0's right is covered in part? No: 1 and 2 only touch its
    // corners, so screen 0 keeps its right wall while it is free.
    EXPECT_EQ(P::de(right, telas, 0, {})->tela, 0);
    // Screen 1 covers 500 to 1000 of the right side and screen 2 covers 0 to 500, so the reference
    // drops out. Screen 2 reaches 1920 and screen 1 only 1919.6, yet they count as level and the
    // tie rules decide.
    const std::vector<Quadro> cobertas{
        {0, 0, 1000, 1000}, {1000, 500, 919.6, 1000}, {1000, -500, 920, 1000}};
    // Both middles are 500 pt from the reference's: the lower index wins.
    EXPECT_EQ(P::de(right, cobertas, 0, {})->tela, 1);
}

TEST(ParedeDeFora, AVirtualDisplayCoversButNeverFormsAWall) {
    const std::vector<Quadro> telas{{0, 0, 1920, 1080}, {1920, 200, 2000, 300}};
    // The last argument holds the indexes of virtual displays. Display 1 touches the right side
    // from y 200 to 500, so the wall stays on screen 0 but carries no faixa.
    const auto direita = P::de(right, telas, 0, {1});
    ASSERT_TRUE(direita);
    EXPECT_EQ(direita->tela, 0);
    EXPECT_FALSE(direita->faixa);
    EXPECT_EQ(P::trechosLivres(right, 0, telas), (std::vector<Trecho>{{0, 200}, {500, 1080}}));
    EXPECT_TRUE(P::todas({telas[1]}, 0, {0}).empty());
    const auto texto = resumoDasParedes(
        {{"A", telas[0], false, false}, {"V", telas[1], false, true}}, P::todas(telas, 0, {1}));
    EXPECT_NE(texto.find("V (virtual do estender) 2000×300 em (1920, 200)"), std::string::npos);
    EXPECT_NE(texto.find("right em A, x 1920, sem faixa (o display virtual encosta)"),
              std::string::npos);
}

TEST(ParedeDeFora, OnePointOverlapsAndGapsDoNotCount) {
    const std::vector<Quadro> justo{{0, 0, 1000, 1000}, {1000, 999, 500, 500}};
    EXPECT_TRUE(P::livreInteira(right, 0, justo)) << "an overlap of exactly 1 pt";
    // The two neighbours leave only 500 to 501 open, too short to count as a free stretch.
    const std::vector<Quadro> fresta{
        {0, 0, 1000, 1000}, {1000, 0, 500, 500}, {1000, 501, 500, 499}};
    EXPECT_EQ(P::trechosLivres(right, 0, fresta), std::vector<Trecho>{}) << "a gap of exactly 1 pt";
}

TEST(ParedeDeFora, WallsInMillimetresFallBackToFivePointsPerMillimetre) {
    const std::vector<Quadro> quadros{{0, 0, 1512, 982}, {1512, 0, 1920, 1080}};
    const std::vector<TelaMedida> telas{{quadros[0], 0, 0}, {quadros[1], 2500, 300}};
    // Screen 0 reports no size, so points are divided by 5: 1512 / 5 = 302.4. Screen 1 reports
    // 2500, which is held to 2000.
    const auto mm = paredesEmMm(P::todas(quadros, 0, {}), telas);
    EXPECT_EQ(mm.at(left), (DragScreen{302.4, 196.4}));
    EXPECT_EQ(mm.at(right), (DragScreen{2000, 300}));
    // A negative size is treated like a missing one, and 1 / 5 = 0.2 is raised to 1.
    EXPECT_EQ(paredesEmMm({{left, 0, 0, {}}}, {{{0, 0, 1920, 1}, 0, -3}}).at(left),
              (DragScreen{384, 1}));
    // With two walls for the same side, the first one in the list is kept.
    EXPECT_EQ(paredesEmMm({{left, 0, 0, {}}, {left, 1, 0, {}}}, telas).at(left),
              (DragScreen{302.4, 196.4}));
}

}  // namespace
}  // namespace quorveline
