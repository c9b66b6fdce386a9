/*
 * Covers the small values the drag messages share: sides, edge colours and screen sizes, then the
 * functions that turn a peer's announced capabilities into what it accepts, and the mapping of a
 * position from one screen's edge to another's. Sides are read strictly, whereas an unreadable
 * colour becomes white. The capability functions are run both on plain names and on a local
 * enumeration, to show that they depend only on the wire text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/protocol/edge_vocabulary.h"
#include "QuorvelineCore/protocol/wire_values.h"
#include "QuorvelineCore/tests/payload_testing.h"

using namespace quorveline;
using namespace quorveline::testing;

namespace {

enum class Feature { drag, dragEdges, dragComputer, dragColor, unknown };

}  // namespace

// Stands in for the announced-capability enumeration: the capability
// functions take any wire enumeration.
template <>
struct quorveline::json::EnumStrings<Feature> {
    static constexpr std::array<std::pair<Feature, std::string_view>, 5> values{{
        {Feature::drag, "drag"},
        {Feature::dragEdges, "drag.edges"},
        {Feature::dragComputer, "drag.computer"},
        {Feature::dragColor, "drag.color"},
        {Feature::unknown, "?"},
    }};
    // Names the case an unrecognised capability falls back to. It is written "?", which must not
    // match any capability the functions look for.
    static constexpr Feature fallback = Feature::unknown;
};

namespace {

TEST(DragSide, WireFormAndGeometry) {
    EXPECT_EQ(json::decode<DragSide>(json::Json("bottom")), DragSide::bottom);
    EXPECT_EQ(json::write(json::encode(DragSide::top)), R"("top")");
    // The match is exact, including case, and a bad side throws; unlike the colours it has no
    // default to fall back on.
    for (const auto& bad : {json::Json("Left"), json::Json(""), json::Json(3), json::Json()})
        EXPECT_THROW(json::decode<DragSide>(bad), json::JsonReadError) << bad.dump();

    EXPECT_EQ(oposta(DragSide::left), DragSide::right);
    EXPECT_EQ(oposta(DragSide::bottom), DragSide::top);
    for (const auto side : dragSideTodas) {
        // Taking the opposite twice must return the same side, and an opposite pair shares its
        // orientation. Looping over the full list means a newly listed side is checked too.
        EXPECT_EQ(oposta(oposta(side)), side);
        EXPECT_EQ(horizontal(side), side == DragSide::top || side == DragSide::bottom);
        EXPECT_EQ(horizontal(oposta(side)), horizontal(side));
    }
    EXPECT_EQ(allCases<DragSide>(), dragSideTodas);
}

TEST(CorDaBorda, ReadingNeverFails) {
    for (const auto& value : {json::Json("purple"), json::Json(""), json::Json(7), json::Json(true),
                              json::Json::object(), json::Json()}) {
        // Wrong types and null are handled like unknown words: each gives white, and nothing is
        // thrown.
        EXPECT_EQ(corDaBordaFromJson(value), CorDaBorda::white) << value.dump();
    }
    EXPECT_EQ(corDaBordaFromJson(json::Json("lilac")), CorDaBorda::lilac);

    EXPECT_EQ(corDaBordaLendo(std::nullopt), CorDaBorda::white);
    EXPECT_EQ(corDaBordaLendo(""), CorDaBorda::white);
    // Matching is case-sensitive, so "Red" becomes white while "red" is recognised.
    EXPECT_EQ(corDaBordaLendo("Red"), CorDaBorda::white);
    EXPECT_EQ(corDaBordaLendo("red"), CorDaBorda::red);
}

TEST(CorDaBorda, HexAndRgb) {
    EXPECT_EQ(hex(CorDaBorda::white), "#FFFFFF");
    // Each channel is its hex byte divided by 255, so 0x7E gives 126 / 255 and 0xFF gives exactly
    // 1.
    EXPECT_EQ(rgb(CorDaBorda::red), (CorRgb{1.0, 138 / 255.0, 128 / 255.0}));
    EXPECT_EQ(rgb(CorDaBorda::blue), (CorRgb{0x7E / 255.0, 0xC3 / 255.0, 1.0}));
    // The expected figures are rounded to four decimals, so the tolerance is half of the last
    // digit.
    EXPECT_NEAR(rgb(CorDaBorda::green).verde, 0.9020, 5e-5);
    EXPECT_NEAR(rgb(CorDaBorda::pink).azul, 0.8392, 5e-5);
    const auto all = allCases<CorDaBorda>();
    ASSERT_EQ(all.size(), 8u);
    // Order matters here: the default colour has to come first in the list.
    EXPECT_EQ(all.front(), corDaBordaPadrao);
    EXPECT_EQ(all.back(), CorDaBorda::pink);
}

TEST(DragScreen, ReadingChecksTheRange) {
    // The range excludes 0 but includes 2000.
    EXPECT_EQ(readPayload<DragScreen>(R"({"widthMm":2000,"heightMm":0.1})"),
              (DragScreen{2000, 0.1}));
    const std::vector<std::pair<const char*, const char*>> failures{
        {R"({"widthMm":0,"heightMm":100})", "widthMm: largura fora de (0, 2000] mm"},
        {R"({"widthMm":300,"heightMm":2000.5})", "heightMm: altura fora de (0, 2000] mm"},
        {R"({"widthMm":-1,"heightMm":5000})", "widthMm: largura fora de (0, 2000] mm"},
        {R"({"widthMm":300})", "heightMm"},
        {R"({"widthMm":"300","heightMm":1})", "widthMm"},
    };
    // Width is checked before height, so a width of -1 with a height of 5000 is reported as a
    // width fault.
    for (const auto& [text, message] : failures)
        EXPECT_THAT(readFailure<DragScreen>(text), ::testing::HasSubstr(message)) << text;

    EXPECT_EQ(written(DragScreen{344.5, 215}), R"({"heightMm":215,"widthMm":344.5})");
    // The constructor itself takes any size.
    EXPECT_EQ(DragScreen(0, -5).widthMm, 0);
}

TEST(DragCapabilities, WhichEdgesAndColoursAPeerTakes) {
    using Names = std::vector<std::string_view>;
    // Left and right are given to each peer, even one that announces nothing. "drag.edges" adds
    // top and bottom and does not need "drag" beside it.
    EXPECT_EQ(ladosDoPar(Names{"drag"}), (std::vector{DragSide::left, DragSide::right}));
    EXPECT_EQ(ladosDoPar(Names{"drag.edges"}),
              (std::vector{DragSide::left, DragSide::right, DragSide::top, DragSide::bottom}));
    EXPECT_EQ(ladosDoPar(Names{}).size(), 2u);

    EXPECT_TRUE(arrastaComComputador(Names{"clipboard", "drag.computer"}));
    EXPECT_FALSE(arrastaComComputador(Names{"drag"}));
    // Receiving a colour takes both "drag" and "drag.color", and "drag.computer" rules it out.
    // Mirroring takes "drag.color" together with "drag.computer". Order and repeated names make no
    // difference.
    EXPECT_FALSE(recebeCorDaBorda(Names{"drag", "drag.color", "drag.computer"}));
    EXPECT_FALSE(recebeCorDaBorda(Names{"drag.color"}));
    EXPECT_TRUE(recebeCorDaBorda(Names{"drag.color", "drag", "drag"}));
    EXPECT_TRUE(espelhaCorDaBorda(Names{"drag.color", "drag.computer"}));
    EXPECT_FALSE(espelhaCorDaBorda(Names{"drag.computer"}));

    // An enumeration whose unknown case is written "?" matches nothing.
    const std::vector<Feature> announced{Feature::unknown, Feature::dragEdges, Feature::dragColor,
                                         Feature::drag};
    EXPECT_EQ(ladosDoPar(announced).size(), 4u);
    EXPECT_TRUE(recebeCorDaBorda(announced));
    EXPECT_FALSE(espelhaCorDaBorda(std::vector<Feature>{Feature::unknown, Feature::dragColor}));
}

TEST(DragPosition, MapsAlongTheReceivingEdge) {
    // The width is fixed at 500, so using widths by mistake on a left or right edge would give a
    // different result where the heights differ.
    const auto tall = [](double h) { return DragScreen{500, h}; };
    struct Case {
        double p;
        DragSide side;
        DragScreen origem;
        DragScreen destino;
        double ajuste;
        double expected;
    };
    // The centres of the two edges are lined up, the adjustment in mm is added, and the result is
    // a fraction of the destination clamped to 0..1. For 0.5 from 200 to 300 with 60: 100 - 100 +
    // 150 + 60 = 210, and 210 / 300 = 0.7. With a destination length of 0 there is nothing to
    // divide by: a point past the centre gives 1, one at or before it gives 0. NaN gives 0.
    const std::vector<Case> cases{
        {0.5, DragSide::left, tall(200), tall(300), 0, 0.5},
        {0.0, DragSide::left, tall(200), tall(300), 0, (0 - 100 + 150) / 300.0},
        {0.5, DragSide::right, tall(200), tall(300), 60, 0.7},
        {1.0, DragSide::left, tall(400), tall(100), 0, 1.0},  // 2.5 clamped
        {0.0, DragSide::left, tall(400), tall(100), 0, 0.0},  // -1.5 clamped
        // top and bottom use the widths even when the heights differ
        {0.25, DragSide::top, {400, 100}, {200, 900}, 0, (100 - 200 + 100) / 200.0},
        {0.75, DragSide::bottom, {400, 100}, {200, 900}, -10, (300 - 200 + 100 - 10) / 200.0},
        // a zero destination length (only from the constructor)
        {0.9, DragSide::left, tall(100), tall(0), 0, 1.0},
        {0.1, DragSide::left, tall(100), tall(0), 0, 0.0},
        {0.5, DragSide::left, tall(100), tall(0), 0, 0.0},
        {std::nan(""), DragSide::left, tall(100), tall(100), 0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(posicaoNoDestino(c.p, c.side, c.origem, c.destino, c.ajuste), c.expected)
            << c.p << " " << json::enumToString(c.side);
    }
    // Heights whatever the edge would be.
    EXPECT_DOUBLE_EQ(alturaNoDestino(0.25, {400, 100}, {200, 900}, 0), (25 - 50 + 450) / 900.0);
    // For a left edge the general function must agree with the height-only one; both give (0 - 100
    // + 150 + 60) / 300.
    EXPECT_DOUBLE_EQ(alturaNoDestino(0.0, tall(200), tall(300), 60),
                     posicaoNoDestino(0.0, DragSide::left, tall(200), tall(300), 60));
}

}  // namespace
