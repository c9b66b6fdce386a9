/*
 * Checks that edge colours travel with the arrangement: undoing restores both and tells the
 * affected computers, and colouring fills in outgoing messages without reordering them.
 */
#include "QuorvelineApp/edge/arranjo_com_cores.h"

#include <gtest/gtest.h>

namespace quorveline {
namespace {

using enum DragSide;
using enum CorDaBorda;
using A = ArranjoDasBordas;

TEST(ArranjoComCores, UndoingOnlyAColourTellsTheComputerAtThatEdge) {
    const A::Paredes paredes{{{bottom, {300, 200}}, {left, {300, 200}}}};
    ArranjoComCores ac{A({{bottom, "C"}, {left, "P"}}, {}, {}, {{"C", {2, 0, {}}}}, paredes),
                       CoresDasBordas({{bottom, red}})};
    const ArranjoComCores retrato{ac.arranjo, CoresDasBordas({{bottom, green}, {left, blue}})};
    const auto espelhos = ac.desfazer(ac.arranjo.retrato(), retrato.cores, paredes);
    // Both edges change colour, but P at the left has no computer record, so only C hears of it,
    // with its revision going from 2 to 3.
    ASSERT_EQ(espelhos.size(), 1u);
    EXPECT_EQ(espelhos[0].para, "C");
    EXPECT_EQ(espelhos[0].carga, DragArrangePayload(bottom, 0, {300, 200}, 3, green));
    EXPECT_EQ(ac.cores, retrato.cores);
}

TEST(ArranjoComCores, ColouringKeepsRecipientsAndOrder) {
    const ArranjoComCores ac{A{}, CoresDasBordas({{top, yellow}})};
    const auto coloridos = ac.colorindo({{"b", DragArrangePayload(top, 1, {1, 1}, 1)},
                                         {"a", DragArrangePayload(left, 1, {1, 1}, 1)},
                                         {"c", DragArrangePayload::semBorda(1)}});
    ASSERT_EQ(coloridos.size(), 3u);
    EXPECT_EQ(coloridos[0].para, "b");
    EXPECT_EQ(coloridos[0].carga.color(), yellow);
    // Only top was given a colour, so left falls back to white; a message without an edge carries
    // no colour at all.
    EXPECT_EQ(coloridos[1].carga.color(), white);
    EXPECT_EQ(coloridos[2].carga.color(), std::nullopt);
}

}  // namespace
}  // namespace quorveline
