#include "QuorvelineApp/edge/telas_da_mesa.h"

#include <gtest/gtest.h>

namespace quorveline {
namespace {

using enum DragSide;

TEST(TelasDaMesa, TwoMonitorsSideBySideFlippedAndMeasured) {
    // The layout of an Xorg dummy pair: 1920 × 1080 with 1280 × 1024 to its right,
    // top-aligned on the desktop; the first reports no size.
    const std::vector<TelaDaMesa> telas{
        {"DUMMY0", {0, 0, 1920, 1080}, 0, 0, 101, false, false, true},
        {"DUMMY1", {1920, 0, 1280, 1024}, 338, 270, 102, false, false, false}};
    EXPECT_EQ(quadrosParaCima(telas),
              (std::vector<Quadro>{{0, 0, 1920, 1080}, {1920, 56, 1280, 1024}}));
    const ParedesMedidas m = medirParedes(telas);
    ASSERT_EQ(m.paredes.size(), 4u);
    EXPECT_EQ(m.paredes[0].tela, 0);
    EXPECT_EQ(m.paredes[1].tela, 1);
    EXPECT_EQ(m.paredes[1].linha, 3200);
    EXPECT_EQ(m.paredes[2].tela, 0);
    EXPECT_EQ(m.paredes[3].tela, 0);
    EXPECT_EQ(m.emMm.at(left), (DragScreen{384, 216}));
    EXPECT_EQ(m.emMm.at(right), (DragScreen{338, 270}));
    EXPECT_EQ(
        m.resumo,
        "telas: DUMMY0 1920×1080 em (0, 0); DUMMY1 1280×1024 em (1920, 56) | paredes: left em "
        "DUMMY0, x 0, y 0–1080; right em DUMMY1, x 3200, y 56–1080; top em DUMMY0, y 1080, "
        "x 0–1920; bottom em DUMMY0, y 0, x 0–1920");

    // A built-in panel is preferred wherever it sits; the flip follows the primary.
    auto comPainel = telas;
    comPainel[1].integrada = true;
    const ParedesMedidas p = medirParedes(comPainel);
    EXPECT_EQ(telaPreferida(comPainel), 1);
    EXPECT_EQ(p.paredes[2].tela, 1);
    EXPECT_TRUE(medirParedes({}).paredes.empty());
}

TEST(TelasDaMesa, BuiltInConnectors) {
    for (const char* nome : {"eDP-1", "eDP1", "LVDS-1", "DSI-1"})
        EXPECT_TRUE(conectorIntegrado(nome)) << nome;
    for (const char* nome : {"HDMI-1", "DP-1", "DUMMY0", "screen", "edp"})
        EXPECT_FALSE(conectorIntegrado(nome)) << nome;
}

}  // namespace
}  // namespace quorveline
