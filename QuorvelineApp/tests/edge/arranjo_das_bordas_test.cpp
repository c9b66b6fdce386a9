/*
 * Exercises the arrangement that says which phone or computer sits at each screen edge, from
 * construction through drags, messages and undo to storage. The constructor tidies its maps,
 * destino picks the receiver for an edge, and chegou learns a phone's edge from a drag. Computers
 * carry a revision and an offset in millimetres, which the wall sizes turn into a position. Local
 * decisions raise the revision and yield messages, while aplicarEspelho applies a received
 * placement only if its revision wins.
 */
#include "QuorvelineApp/edge/arranjo_das_bordas.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/tests/python_json_check.h"

namespace quorveline {
namespace {

using enum DragSide;
using A = ArranjoDasBordas;
using Alvos = std::vector<A::Alvo>;

A::Paredes paredes300x200() {
    return {{{left, {300, 300}}, {right, {300, 300}}, {top, {300, 200}}, {bottom, {300, 200}}}};
}

A::Alvo telefone(std::string id, bool bordas4 = false) {
    return {std::move(id), bordas4, false};
}

TEST(ArranjoDasBordas, BuildingKeepsOneEdgePerDeviceAndPhonePositionsInHundredths) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A keeps left and loses right, the empty id is dropped, and C loses its position for want of
    // an edge. A's 0.054 rounds to 0.05, which counts as centred and is not stored.
    const A a({{left, "A"}, {right, "A"}, {top, ""}, {bottom, "B"}},
              {{"A", 0.054}, {"B", 0.055}, {"C", 0.3}, {"", 0.2}}, {"", "B"}, {}, {});
    EXPECT_EQ(a.lugares, (std::map<DragSide, std::string>{{left, "A"}, {bottom, "B"}}));
    EXPECT_EQ(a.posicoes, (std::map<std::string, double>{{"B", 0.06}}));
    EXPECT_EQ(a.escolhidos, (std::set<std::string>{"B"}));

    // Values round to hundredths with halves away from zero, so -0.125 gives -0.13, and are held
    // to ±0.5, as 0.734 shows. A result of 0.05 or less in size, or a NaN, leaves no entry.
    const struct {
        double dada;
        std::optional<double> guardada;
    } casos[] = {{0.054, {}},     {0.055, 0.06}, {0.06, 0.06}, {0.734, 0.5},
                 {-0.125, -0.13}, {-0.8, -0.5},  {nan, {}},    {-0.05, {}}};
    for (const auto& caso : casos) {
        const A b({{left, "P"}}, {{"P", caso.dada}}, {}, {}, {});
        const auto it = b.posicoes.find("P");
        EXPECT_EQ(it == b.posicoes.end() ? std::nullopt : std::optional(it->second), caso.guardada)
            << caso.dada;
    }
}

TEST(ArranjoDasBordas, PlacedComputersAreChosenAndTakeTheirPositionFromTheirOffset) {
    const A a({{left, "C"}, {top, "D"}}, {{"C", 0.4}}, {},
              {{"C", {2, 45, std::nullopt}}, {"D", {1, 45, std::nullopt}}, {"E", {}}},
              {{{left, {300, 300}}}});
    // C's position is 45 / 300 = 0.15, derived from its offset, and it overrides the 0.4 passed
    // in.
    EXPECT_EQ(a.posicoes, (std::map<std::string, double>{{"C", 0.15}}))
        << "no wall size at top leaves D without a position";
    EXPECT_EQ(a.escolhidos, (std::set<std::string>{"C", "D"}));
    EXPECT_EQ(a.computadores.size(), 3u);
}

TEST(ArranjoDasBordas, WhoReceivesAtAnEdge) {
    // A chosen or connected device placed at the edge keeps it, even if the result is that nobody
    // receives. Otherwise a side edge may go to a free connected phone: ultimo breaks ties, and
    // the first in the list is taken when ultimo is not connected. Top needs both a claim and a
    // phone with bordas4.
    const struct {
        const char* caso;
        A arranjo;
        Alvos alvos;
        DragSide lado;
        std::optional<std::string> ultimo;
        std::optional<std::string> esperado;
    } casos[] = {
        {"placed neither chosen nor connected is passed over",
         A({{left, "P"}}, {}, {}, {}, {}),
         {telefone("Q")},
         left,
         {},
         "Q"},
        {"placed and chosen but not connected keeps the edge",
         A({{left, "P"}}, {}, {"P"}, {}, {}),
         {telefone("Q")},
         left,
         {},
         std::nullopt},
        {"top without drag.edges",
         A({{top, "P"}}, {}, {"P"}, {}, {}),
         {telefone("P")},
         top,
         {},
         std::nullopt},
        {"parked at top serves a free side edge",
         A({{top, "P"}}, {}, {"P"}, {}, {}),
         {telefone("P")},
         left,
         {},
         "P"},
        {"top with drag.edges",
         A({{top, "P"}}, {}, {"P"}, {}, {}),
         {telefone("P", true)},
         top,
         {},
         "P"},
        {"unclaimed top", A{}, {telefone("P", true)}, top, {}, std::nullopt},
        {"one phone that learned left serves right too",
         A({{left, "P"}}, {}, {}, {}, {}),
         {telefone("P")},
         right,
         {},
         "P"},
        {"one phone the user placed serves only its edge",
         A({{left, "P"}}, {}, {"P"}, {}, {}),
         {telefone("P")},
         right,
         {},
         std::nullopt},
        {"two free phones prefer the last one",
         A{},
         {telefone("A"), telefone("B")},
         right,
         "B",
         "B"},
        {"two free phones without a last one", A{}, {telefone("A"), telefone("B")}, left, "Z", "A"},
        {"computers are never picked for a free edge",
         A{},
         {{"C", false, true}},
         left,
         {},
         std::nullopt},
    };
    for (const auto& c : casos)
        EXPECT_EQ(c.arranjo.destino(c.lado, c.alvos, c.ultimo), c.esperado) << c.caso;
}

TEST(ArranjoDasBordas, CountsDevicesStillWithoutAnEdge) {
    // A lone phone counts as served because destino gives it either side; with two, neither can be
    // assumed.
    EXPECT_EQ(A{}.semBordaContagem({telefone("A")}), 0);
    EXPECT_EQ(A{}.semBordaContagem({telefone("A"), telefone("B")}), 2);
    const A comComputador({}, {}, {"C"}, {}, {});
    EXPECT_EQ(comComputador.semBordaContagem({{"C", false, true}, {"D", false, true}}), 1);
}

TEST(ArranjoDasBordas, LearnsAPhonesEdgeFromItsDrag) {
    A a;
    a.chegou("P", left, {telefone("P")});
    // The phone's left edge meets this machine's right one, so the side is mirrored. The edge is
    // learned, not chosen, which leaves escolhidos alone.
    EXPECT_EQ(a.lugares, (std::map<DragSide, std::string>{{right, "P"}}));
    EXPECT_TRUE(a.escolhidos.empty());

    A escolhido({}, {}, {"P"}, {}, {});
    escolhido.chegou("P", left, {telefone("P")});
    EXPECT_TRUE(escolhido.lugares.empty());

    A computador;
    computador.chegou("C", left, {{"C", false, true}});
    EXPECT_TRUE(computador.lugares.empty());

    A ocupado({{right, "Q"}}, {}, {}, {}, {});
    ocupado.chegou("P", left, {telefone("P"), telefone("Q")});
    // Q is connected, so it holds the edge against P; once it is gone from the list, P takes it.
    EXPECT_EQ(ocupado.lugares.at(right), "Q");
    ocupado.chegou("P", left, {telefone("P")});
    EXPECT_EQ(ocupado.lugares.at(right), "P") << "Q is neither chosen nor connected";
}

TEST(ArranjoDasBordas, LimitingToPairedDevicesAndSnapshots) {
    const A a({{left, "A"}, {right, "B"}}, {{"A", 0.2}}, {"B"}, {{"B", {1, 0, {}}}}, {});
    const A so = a.so({"A"});
    EXPECT_EQ(so.lugares, (std::map<DragSide, std::string>{{left, "A"}}));
    EXPECT_TRUE(so.escolhidos.empty());
    EXPECT_TRUE(so.computadores.empty());
    EXPECT_EQ(so.posicoes, a.posicoes);
}

TEST(ArranjoDasBordas, BoundsAndSnapsAComputersChosenPosition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With the magnet on, 300 against 200 gives aligned ends at (300 - 200) / 2 / 300 = 0.167,
    // returned as 0.17. The 0.15 case is 0.017 away and snaps, while 0.14 is 0.027 away and stays;
    // the centre attracts too, taking 0.01 but not 0.019. Without the second length the limit is
    // ±1, and a zero length or NaN gives 0.
    const struct {
        double posicao, L;
        std::optional<double> P;
        bool ima;
        double esperado;
    } casos[] = {
        {0.95, 300, 300, false, 0.93}, {-2, 300, 300, false, -0.93},
        {1.7, 300, {}, false, 1},      {-0.456, 300, {}, false, -0.46},
        {0.14, 300, 200, true, 0.14},  {0.15, 300, 200, true, 0.17},
        {0.16, 300, 200, true, 0.17},  {-0.15, 300, 200, true, -0.17},
        {0.01, 300, 200, true, 0},     {0.019, 300, 300, true, 0.02},
        {0.5, 0, 300, true, 0},        {nan, 300, 300, true, 0},
        {-0.001, 300, {}, false, 0},
    };
    for (const auto& c : casos) {
        const double r = A::normalizarComputador(c.posicao, c.L, c.P, c.ima);
        EXPECT_EQ(r, c.esperado) << c.posicao << " L " << c.L;
        // EXPECT_EQ treats -0.0 as equal to 0, so only the sign bit tells whether -0.001 was
        // rounded to a negative zero.
        if (r == 0) {
            EXPECT_FALSE(std::signbit(r)) << "no negative zero for " << c.posicao;
        }
    }
}

TEST(ArranjoDasBordas, WallsRecomputeComputerPositions) {
    A a({{left, "C"}}, {}, {}, {{"C", {1, 45, {}}}}, {{{left, {300, 300}}}});
    EXPECT_EQ(a.posicao("C", left), 0.15);
    EXPECT_EQ(a.posicao("C", right), 0);
    // The same 45 mm on a wall now 450 long makes 45 / 450 = 0.1; on the left edge the second
    // number is the length.
    a.parede({{{left, {300, 450}}}});
    EXPECT_EQ(a.posicao("C", left), 0.1);
    // 0.9 / 450 = 0.002 rounds to zero, and a centred position is stored as no entry.
    a.computadores["C"].offsetMm = 0.9;
    a.refazerPosicao("C", {{{left, {300, 450}}}});
    EXPECT_FALSE(a.posicoes.contains("C"));
}

TEST(ArranjoDasBordas, WhatAComputerIsTold) {
    const auto paredes = paredes300x200();
    A a({{top, "T"}, {left, "L"}}, {}, {},
        {{"T", {0, 10, {}}}, {"L", {4, 2600, {}}}, {"N", {2, 30, {}}}}, paredes);
    const auto t = a.mensagem("T", paredes);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->carga, DragArrangePayload(top, 10, {300, 200}, 1));
    // The stored 2600 is held to the 2000 limit on its way out.
    EXPECT_EQ(a.mensagem("L", paredes)->carga.offsetMm(), 2000);
    EXPECT_EQ(a.mensagem("N", paredes)->carga, DragArrangePayload::semBorda(2));
    EXPECT_FALSE(a.mensagem("L", {{{right, {1, 1}}}})) << "no wall size at its edge";
    EXPECT_FALSE(a.mensagem("phone", paredes));
}

TEST(ArranjoDasBordas, DecisionsRaiseTheRevisionOfEveryComputerTheyTouched) {
    const auto paredes = paredes300x200();
    A a({{left, "A"}}, {}, {}, {{"A", {2, 30, {}}}, {"B", {5, 0, {}}}, {"C", {7, 0, {}}}}, paredes);
    const auto antes = a.estadoDosComputadores();
    a.lugares = {{left, "B"}};
    a.posicoes.erase("A");
    // The state taken before the edit is compared with the present one: A lost its edge and B
    // gained it, so both revisions rise by one, while C is untouched and hears nothing.
    const auto espelhos = a.espelhosDaDecisao(antes, paredes);
    ASSERT_EQ(espelhos.size(), 2u);
    EXPECT_EQ(espelhos[0], (A::Espelho{"A", DragArrangePayload::semBorda(3)}));
    EXPECT_EQ(espelhos[1], (A::Espelho{"B", DragArrangePayload(left, 0, {300, 300}, 6)}));
    EXPECT_EQ(a.computadores.at("C").rev, 7);
    EXPECT_EQ(a.computadores.at("A").offsetMm, 0);

    // Repainting raises the revision too, so B goes from 6 to 7; an edge with nobody there yields
    // no message.
    EXPECT_EQ(a.mudouACor(left, paredes).at(0).carga.rev(), 7);
    EXPECT_TRUE(a.mudouACor(top, paredes).empty());
}

TEST(ArranjoDasBordas, AppliesAReceivedPlacementWhenItWins) {
    const auto paredes = paredes300x200();
    const Alvos alvos{{"C", false, true}, telefone("P")};
    const DragArrangePayload recebido(right, 30, {400, 250}, 5);

    A a({{left, "P"}}, {}, {"P"}, {{"C", {3, 0, {}}}}, paredes);
    const auto r = a.aplicarEspelho("C", recebido, "mac", alvos, paredes);
    EXPECT_EQ(r, (A::Recebido{true, {}}));
    EXPECT_EQ(a.lugares, (std::map<DragSide, std::string>{{left, "C"}}));
    // The sender speaks from its own side: right becomes left and 30 becomes -30, which on the 300
    // wall is -30 / 300 = -0.1. Revision 5 beats 3, and the sender's screen size is kept.
    EXPECT_EQ(a.computadores.at("C"), (A::Computador{5, -30, DragScreen{400, 250}}));
    EXPECT_EQ(a.posicao("C", left), -0.1);
    EXPECT_FALSE(a.escolhidos.contains("P"));
    EXPECT_TRUE(a.escolhidos.contains("C"));

    // Equal revisions: the greater device id prevails on both machines.
    const DragArrangePayload empate(right, 0, {400, 250}, 3);
    for (const auto& [eu, vence] : {std::pair{"a-mac", true}, std::pair{"z-mac", false}}) {
        A b({}, {}, {}, {{"m-pc", {3, 0, {}}}}, paredes);
        EXPECT_EQ(b.aplicarEspelho("m-pc", empate, eu, {}, paredes).aplicado, vence) << eu;
    }

    A semLado({{left, "C"}}, {}, {}, {{"C", {1, 0, {}}}}, paredes);
    EXPECT_TRUE(
        semLado.aplicarEspelho("C", DragArrangePayload::semBorda(2), "mac", {}, paredes).aplicado);
    // A winning message without an edge removes C from left yet marks it chosen, since being
    // nowhere is now a decision.
    EXPECT_TRUE(semLado.lugares.empty());
    EXPECT_TRUE(semLado.escolhidos.contains("C"));
}

TEST(ArranjoDasBordas, IgnoresPhonesAndLosingPlacementsButKeepsTheirScreen) {
    const auto paredes = paredes300x200();
    A a({{left, "C"}}, {}, {}, {{"C", {4, 0, {}}}}, paredes);
    const A antes = a;
    EXPECT_EQ(a.aplicarEspelho("P", DragArrangePayload(right, 0, {1, 1}, 9), "mac", {telefone("P")},
                               paredes),
              A::Recebido::ignorado());
    EXPECT_EQ(a, antes);

    const auto r =
        a.aplicarEspelho("C", DragArrangePayload(right, 0, {500, 280}, 2), "mac", {}, paredes);
    EXPECT_FALSE(r.aplicado);
    // Revision 2 loses to 4, but the reported screen size is taken anyway, since it describes C
    // and not the arrangement.
    EXPECT_EQ(a.computadores.at("C").telaMm, (DragScreen{500, 280}));
    EXPECT_EQ(a.computadores.at("C").rev, 4);
}

TEST(ArranjoDasBordas, AReceivedPlacementDisplacesAnotherComputerWithAMessage) {
    const auto paredes = paredes300x200();
    A a({{left, "D"}, {top, "C"}}, {}, {}, {{"C", {1, 0, {}}}, {"D", {2, 12, {}}}}, paredes);
    const auto r =
        a.aplicarEspelho("C", DragArrangePayload(right, 0, {300, 200}, 4), "mac", {}, paredes);
    ASSERT_TRUE(r.aplicado);
    // C's claim mirrors to left, where D was, and D moves to top, the edge C has just left. D's 12
    // mm offset returns to 0 and its revision rises to 3, as the returned message says.
    EXPECT_EQ(a.lugares, (std::map<DragSide, std::string>{{left, "C"}, {top, "D"}}));
    ASSERT_EQ(r.espelhos.size(), 1u);
    EXPECT_EQ(r.espelhos[0], (A::Espelho{"D", DragArrangePayload(top, 0, {300, 200}, 3)}));
}

TEST(ArranjoDasBordas, UndoRestoresAndTellsMovedOrRepaintedComputers) {
    const auto paredes = paredes300x200();
    A a({{left, "A"}, {bottom, "B"}}, {}, {}, {{"A", {1, 30, {}}}, {"B", {1, 0, {}}}}, paredes);
    const auto retrato = a.retrato();
    a.lugares.erase(left);
    a.computadores["A"].offsetMm = 0;
    a.posicoes.erase("A");

    // Undo is itself a decision: A regains its edge and its 30 mm offset but with revision 2, not
    // the snapshot's 1. B never moved and is listed only because bottom is in the repainted set.
    const auto espelhos = a.desfazer(retrato, {bottom}, paredes);
    ASSERT_EQ(espelhos.size(), 2u);
    EXPECT_EQ(espelhos[0].para, "A");
    EXPECT_EQ(espelhos[0].carga, DragArrangePayload(left, 30, {300, 300}, 2));
    EXPECT_EQ(espelhos[1].para, "B") << "its edge was repainted";
    EXPECT_EQ(a.posicao("A", left), 0.1);
}

TEST(ArranjoDasBordas, StoredFormIsPythonCanonicalAndReadsBack) {
    const A vazio;
    EXPECT_EQ(vazio.json(), R"({"escolhidos":[],"lugares":{},"posicoes":{},"versao":1})");

    const A a({{left, "tel"}, {top, "mac-b"}}, {{"tel", -0.25}}, {"tel", "b", "a"},
              {{"mac-b", {3, -12.5, DragScreen{344.5, 215}}}, {"win", {}}}, paredes300x200());
    const std::string texto = a.json();
    testsupport::expectPythonCanonical(texto);
    EXPECT_EQ(A::deJson(texto, paredes300x200()), a);

    MemoryDefaults defaults;
    a.gravar(defaults);
    EXPECT_EQ(defaults.stringValue("arrasto.arranjo"), texto);
    EXPECT_EQ(A::ler(defaults, paredes300x200()), a);
    defaults.setData("arrasto.arranjo", Defaults::Bytes(texto.begin(), texto.end()));
    EXPECT_EQ(A::ler(defaults, paredes300x200()), a);

    A estragado = a;
    // JSON has no infinity, so a single bad number turns the whole output into an empty object.
    estragado.computadores["mac-b"].offsetMm = std::numeric_limits<double>::infinity();
    EXPECT_EQ(estragado.json(), "{}");
}

TEST(ArranjoDasBordas, ReadsStoredMembersLeniently) {
    // Text that is not a JSON object gives nothing, while bad members inside an object are dropped
    // one by one.
    EXPECT_FALSE(A::deJson("[]", {}));
    EXPECT_FALSE(A::deJson("nada", {}));
    const auto lido = A::deJson(
        R"({"lugares":{"left":"A","middle":"B","right":5},"posicoes":{"A":"x"},)"
        R"("escolhidos":["A",3],"versao":"um","computadores":{"C":{"rev":-3,"offsetMm":2500},)"
        R"("D":{"offsetMm":-1999.5,"rev":99999999999,"telaMm":{"widthMm":"x"}},"E":7}})",
        {});
    ASSERT_TRUE(lido);
    EXPECT_EQ(lido->lugares, (std::map<DragSide, std::string>{{left, "A"}}));
    EXPECT_TRUE(lido->posicoes.empty());
    EXPECT_EQ(lido->escolhidos, (std::set<std::string>{"A"}));
    // The offset 2500 lies outside ±2000 and becomes 0 here, not the limit, whereas a negative
    // revision becomes 0 and a too large one revMaxima.
    EXPECT_EQ(lido->computadores.at("C"), (A::Computador{0, 0, {}}));
    EXPECT_EQ(lido->computadores.at("D"), (A::Computador{A::revMaxima, -1999.5, {}}));
    EXPECT_FALSE(lido->computadores.contains("E"));

    MemoryDefaults defaults;
    defaults.setString("arrasto.arranjo", "{quebrado");
    EXPECT_EQ(A::ler(defaults, {}), A{});
}

}  // namespace
}  // namespace quorveline
