/*
 * Checks the geometry and bookkeeping of dragging several items at once. The stack part decides
 * how many cards show, which thumbnails go in the header and which items leave; the path part
 * places a card on, beyond or inside a screen side; the selection part keeps picked items in order
 * under a cap. The expected numbers come from a few fixed sizes, so each can be worked out by
 * hand.
 */
#include <gtest/gtest.h>

#include "QuorvelineCore/edge/pilha_de_cartas.h"
#include "QuorvelineCore/edge/selecao_da_bandeja.h"
#include "QuorvelineCore/edge/trajeto_do_arrasto.h"

namespace quorveline {
namespace {

TEST(PilhaDeCartas, CountsCardsAndBadgeAndPlacesTheCardsUnderTheTop) {
    const struct {
        std::int64_t total;
        int cartas;
        bool selo;
    } casos[] = {{-3, 1, false}, {0, 1, false}, {1, 1, false},
                 {2, 2, true},   {3, 3, true},  {12, 3, true}};
    // The card count is held between 1 and 3, while the badge depends on the real total: 12 items
    // show three cards and a badge, and zero or negative totals look like a single item.
    for (const auto& c : casos) {
        EXPECT_EQ(PilhaDeCartas::cartas(c.total), c.cartas) << c.total;
        EXPECT_EQ(PilhaDeCartas::temSelo(c.total), c.selo) << c.total;
    }
    // Indices outside the stack are accepted too: -1 lies straight like the top card, and 7 still
    // gets a placement.
    EXPECT_EQ(PilhaDeCartas::posicao(-1), (PilhaDeCartas::Posicao{0, 0, 0}));
    EXPECT_EQ(PilhaDeCartas::posicao(1), (PilhaDeCartas::Posicao{-0.05, 0.035, -6}));
    EXPECT_EQ(PilhaDeCartas::posicao(7), (PilhaDeCartas::Posicao{0.06, 0.06, 5}));
}

TEST(PilhaDeCartas, HeaderStopsAtTheFirstMissingOrOversizedThumbnail) {
    using Itens = std::vector<std::string>;
    // The item name picks the case: "txt" has no thumbnail, "enorme" is one character over the cap
    // and "justa" exactly at it.
    const std::function<std::optional<std::string>(const std::string&)> miniatura =
        [](const std::string& item) -> std::optional<std::string> {
        if (item.starts_with("txt"))
            return std::nullopt;
        if (item == "enorme")
            return std::string(maxDragStackThumbnailBase64 + 1, 'A');
        if (item == "justa")
            return std::string(maxDragStackThumbnailBase64, 'A');
        return "m-" + item;
    };
    EXPECT_EQ(PilhaDeCartas::cabecalho(Itens{"a"}, miniatura), PilhaDeCartas::Cabecalho{});
    // The top card has no place in the list, so "txt" comes first; it has no thumbnail, and the
    // walk stops there without trying "c". The total still counts all three.
    EXPECT_EQ(PilhaDeCartas::cabecalho(Itens{"a", "txt", "c"}, miniatura),
              (PilhaDeCartas::Cabecalho{3, std::nullopt}));
    // Only the two cards visible under the top get thumbnails, so "d" is counted but not sent.
    EXPECT_EQ(PilhaDeCartas::cabecalho(Itens{"a", "b", "c", "d"}, miniatura),
              (PilhaDeCartas::Cabecalho{4, Itens{"m-b", "m-c"}}));
    // An oversized thumbnail ends the list but keeps those before it.
    EXPECT_EQ(PilhaDeCartas::cabecalho(Itens{"a", "b", "enorme"}, miniatura),
              (PilhaDeCartas::Cabecalho{3, Itens{"m-b"}}));
    EXPECT_EQ(PilhaDeCartas::cabecalho(Itens{"a", "justa"}, miniatura).stack->size(), 1u);
}

TEST(PilhaDeCartas, WhatLeavesIsEveryReadableItemWithTheFirstOnTop) {
    const std::function<std::optional<int>(const std::string&)> ler =
        [](const std::string& s) -> std::optional<int> {
        if (s.empty())
            return std::nullopt;
        return static_cast<int>(s.size());
    };
    // Unreadable items are skipped without disturbing the order, so "abc" becomes the top although
    // it is second in the input. The lengths 3 and 2 stand for the files read.
    const auto saida = PilhaDeCartas::saida(std::vector<std::string>{"", "abc", "", "de"}, ler);
    ASSERT_TRUE(saida);
    EXPECT_EQ(saida->deCima, "abc");
    EXPECT_EQ(saida->arquivos, (std::vector<int>{3, 2}));
    EXPECT_FALSE(PilhaDeCartas::saida(std::vector<std::string>{"", ""}, ler));
}

TEST(TrajetoDoArrasto, PointsOnAndBeyondEachSide) {
    using enum DragSide;
    const TamanhoNaTela tela{1000, 600};
    const TamanhoNaTela cartao{100, 80};
    const PontoNaTela p{300, 200};
    const struct {
        DragSide lado;
        PontoNaTela naBorda, saida, ponto;
        double aoLongo;
    } casos[] = {
        {left, {0, 200}, {-74, 200}, {30, 50}, 200},
        {right, {1000, 200}, {1074, 200}, {970, 50}, 200},
        {top, {300, 0}, {300, -64}, {50, 30}, 300},
        {bottom, {300, 600}, {300, 664}, {50, 570}, 300},
    };
    // The exit point lies half a card plus 24 beyond the side: -(50 + 24) = -74 on the left, -(40
    // + 24) = -64 at the top. ponto takes the distance along the side first, then the depth
    // inwards.
    for (const auto& c : casos) {
        EXPECT_EQ(TrajetoDoArrasto::naBorda(c.lado, p, tela), c.naBorda);
        EXPECT_EQ(TrajetoDoArrasto::saida(c.lado, p, cartao, tela), c.saida);
        EXPECT_EQ(TrajetoDoArrasto::ponto(c.lado, 50, 30, tela), c.ponto);
        EXPECT_EQ(TrajetoDoArrasto::aoLongo(c.lado, p), c.aoLongo);
    }
}

TEST(TrajetoDoArrasto, EntryKeepsTheCardOnScreenAndCentresWhenItCannot) {
    using enum DragSide;
    const TamanhoNaTela cartao{100, 80};
    // Along the side the card is held clear of the corners by half its size
    // plus the margin; across, it stops no deeper than half the screen.
    auto e = TrajetoDoArrasto::entrada(left, 5, cartao, {1000, 600}, 900, 20);
    // Along the left side the card needs 40 + 20 = 60 from the corner, so 5 becomes 60. It starts
    // centred on the edge's outside at -50, and the requested depth of 900 is cut to half the
    // width, 500.
    EXPECT_EQ(e.de, (PontoNaTela{-50, 60}));
    EXPECT_EQ(e.para, (PontoNaTela{500, 60}));
    // At least half the card and the stop's clearance inside.
    e = TrajetoDoArrasto::entrada(bottom, 990, cartao, {1000, 600}, 0, 4);
    // Along the bottom, 1000 - 50 - 4 = 946 is the furthest position. The depth of 0 is raised to
    // 52, half the card plus 12, which gives y = 600 - 52 = 548.
    EXPECT_EQ(e.de, (PontoNaTela{946, 640}));
    EXPECT_EQ(e.para, (PontoNaTela{946, 548}));
    // A screen too small for the margins centres the card both ways.
    e = TrajetoDoArrasto::entrada(top, 10, cartao, {120, 90}, 50, 20);
    // Each corner would need 50 + 20 = 70, more than half of 120, so x is the middle, 60. The
    // depth stops at half the height, 45.
    EXPECT_EQ(e.de, (PontoNaTela{60, -40}));
    EXPECT_EQ(e.para, (PontoNaTela{60, 45}));
}

TEST(SelecaoDaBandeja, KeepsPickOrderUpToItsCap) {
    using Selecao = SelecaoDaBandeja<std::string>;
    Selecao s(2);
    EXPECT_TRUE(s.vazia());
    EXPECT_EQ(s.tocar("a"), Selecao::Toque::marcou);
    EXPECT_EQ(s.tocar("b"), Selecao::Toque::marcou);
    // At the cap of two a new item is refused and the earlier picks stay; unmarking one makes room
    // again.
    EXPECT_EQ(s.tocar("c"), Selecao::Toque::cheia);
    EXPECT_EQ(s.marcadas(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s.ordem("b"), 2);
    EXPECT_EQ(s.ordem("c"), std::nullopt);
    EXPECT_EQ(s.pilha("c"), std::nullopt);
    // The item being dragged moves to the front and the other picks follow in order. An unpicked
    // item joins only if there is room, so "c" gives nothing while the selection is full.
    EXPECT_EQ(s.pilha("b"), (std::vector<std::string>{"b", "a"}));

    EXPECT_EQ(s.tocar("a"), Selecao::Toque::desmarcou);
    EXPECT_EQ(s.pilha("c"), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(s.marcadas(), (std::vector<std::string>{"b"}));  // pilha changes nothing

    s.tocar("a");
    // Retaining drops picks that are not listed but adds none: "b" goes, "a" stays and "x" is
    // ignored.
    s.reter({"x", "a"});
    EXPECT_EQ(s.marcadas(), (std::vector<std::string>{"a"}));
    s.limpar();
    EXPECT_TRUE(s.vazia());
}

}  // namespace
}  // namespace quorveline
