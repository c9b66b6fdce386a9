#include "QuorvelineApp/edge/faixa_da_borda.h"

#include <gtest/gtest.h>

namespace quorveline {
namespace {

using enum DragSide;

// A 1512 × 982 screen at (100, 50) on the desktop with a 24-point panel on top.
const Quadro telaComPainel{100, 50, 1512, 982};
const Quadro livreSobOPainel{100, 74, 1512, 958};

TEST(FaixaDaBorda, StripsLieOnTheirWallsAndStopAtThePanel) {
    struct Caso {
        DragSide lado;
        Trecho trecho;
        Quadro livre;
        Quadro esperado;
    };
    const Caso casos[] = {
        // The side strips are 2 wide and end under the panel.
        {left, {0, 5000}, livreSobOPainel, {100, 74, 2, 958}},
        {right, {0, 5000}, livreSobOPainel, {1610, 74, 2, 958}},
        // The top strip covers the panel and is at least 30 tall, 2 off both corners.
        {top, {0, 5000}, livreSobOPainel, {102, 50, 1508, 30}},
        {top, {0, 5000}, {100, 87, 1512, 945}, {102, 50, 1508, 37}},
        {top, {300, 700}, telaComPainel, {300, 50, 400, 30}},
        {bottom, {0, 5000}, livreSobOPainel, {102, 1030, 1508, 2}},
        // A stretch wholly off the screen still gives a 1-point strip, never a negative one.
        {left, {2000, 3000}, telaComPainel, {100, 1031, 2, 1}},
        {bottom, {-900, -500}, telaComPainel, {102, 1030, 1, 2}},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(FaixaDaBorda::quadro(c.lado, telaComPainel, c.livre, c.trecho), c.esperado)
            << static_cast<int>(c.lado) << " " << c.trecho.de;
    // A screen lower than 30 points gives a strip as tall as the screen.
    EXPECT_EQ(FaixaDaBorda::quadro(top, {0, 0, 800, 20}, {0, 0, 800, 20}, {0, 800}).altura, 20);
    EXPECT_EQ(FaixaDaBorda::quadro(top, telaComPainel, telaComPainel, {0, 5000}, 44).altura, 44);
}

TEST(FaixaDaBorda, PositionRunsFromTheLeftOrFromTheLowerEnd) {
    EXPECT_EQ(FaixaDaBorda::posicao(top, telaComPainel, 400, 51), 300);
    EXPECT_EQ(FaixaDaBorda::posicao(bottom, telaComPainel, 100, 1031), 0);
    EXPECT_EQ(FaixaDaBorda::posicao(left, telaComPainel, 100, 1032), 0);
    EXPECT_EQ(FaixaDaBorda::posicao(right, telaComPainel, 1611, 50), 982);
    // Walls are kept with y growing upwards; the desktop's grows downwards.
    EXPECT_EQ(FaixaDaBorda::paraBaixo(left, {100, 300}, 1080), (Trecho{780, 980}));
    EXPECT_EQ(FaixaDaBorda::paraBaixo(top, {100, 300}, 1080), (Trecho{100, 300}));
}

}  // namespace
}  // namespace quorveline
