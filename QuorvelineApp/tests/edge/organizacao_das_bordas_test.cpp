/*
 * Exercises OrganizacaoDasBordas, which keeps the device and colour of each screen edge, stores
 * them and keeps other computers in step. A local edit changes the arrangement and, for a
 * computer, raises its revision and sends a drag.arrange, or holds it until the next session. A
 * received drag.arrange goes the other way and is mirrored onto the opposite edge. The Arredores
 * fake supplies the facts about devices and records what is sent and logged. The final test
 * connects two instances through queues and requires them to agree after a thousand rounds of
 * edits.
 */
#include "QuorvelineApp/edge/organizacao_das_bordas.h"

#include <deque>
#include <random>

#include <gtest/gtest.h>

#include "QuorvelineApp/tests/edge/edicao_ao_acaso.h"
#include "QuorvelineCore/common/memory_defaults.h"

namespace quorveline {
namespace {

using enum DragSide;
using enum CorDaBorda;
using A = ArranjoDasBordas;
using Remetente = AceiteDoArrasto::Remetente;
using namespace std::string_literals;

// Answers from fields the tests may change between calls, which is how a device gains or loses an
// ability halfway through a test.
struct Arredores final : OrganizacaoDasBordas::Arredores {
    std::vector<A::Alvo> alvosAgora;
    std::map<std::string, Remetente> tipos;
    // Devices that may not be put on the top or bottom edge.
    std::set<std::string> barrados;
    std::set<std::string> pares;
    std::optional<std::string> proprio = "mac-a";
    bool servidor = true;
    std::vector<std::pair<std::string, DragArrangePayload>> enviados;
    // One entry per call, each the full map from device to colour, so repeated sends can be
    // counted.
    std::vector<std::map<std::string, CorDaBorda>> coresEnviadas;
    std::vector<std::string> linhas;
    int atualizacoes = 0;

    std::vector<A::Alvo> alvos() const override { return alvosAgora; }
    Remetente remetente(const std::string& id) const override {
        const auto it = tipos.find(id);
        // An id missing from tipos is a plain device. Clearing the map is therefore how a test
        // makes a computer unreachable.
        return it == tipos.end() ? Remetente::aparelho : it->second;
    }
    std::set<std::string> semCimaNemEmbaixo() const override { return barrados; }
    std::set<std::string> pareados() const override { return pares; }
    std::optional<std::string> eu() const override { return proprio; }
    bool temServidor() const override { return servidor; }
    void mandarArranjo(const std::string& para, const DragArrangePayload& carga) override {
        enviados.emplace_back(para, carga);
    }
    void definirCores(const std::map<std::string, CorDaBorda>& cores) override {
        coresEnviadas.push_back(cores);
    }
    void atualizarBordas() override { ++atualizacoes; }
    void registrar(const std::string& linha) override { linhas.push_back(linha); }
};

// All four edges have the same size, and the computer test expects this pair unchanged in the
// message it sends.
const A::Paredes paredesDoMac{
    {{left, {300, 200}}, {right, {300, 200}}, {top, {300, 200}}, {bottom, {300, 200}}}};

TEST(OrganizacaoDasBordas, PlacingSwapsPhonesRoundsAndStores) {
    MemoryDefaults defaults;
    Arredores arredores;
    OrganizacaoDasBordas o(defaults, arredores);
    o.comecar(paredesDoMac);
    o.definirArranjo(A({{left, "A"}, {right, "B"}}, {{"B", 0.3}}, {}, {}, {}));
    // Drops the lines from the setup, so the ones checked below come from the placements.
    arredores.linhas.clear();

    // False means the device was placed; true is the answer for a refusal. A takes the right edge
    // from B, and B moves to the left edge A came from instead of being thrown out.
    EXPECT_FALSE(o.colocarNoArranjo("A", right, 0.055));
    EXPECT_EQ(o.arranjo().lugares, (std::map<DragSide, std::string>{{left, "B"}, {right, "A"}}));
    // 0.055 is rounded to hundredths, giving 0.06, and B loses its 0.3 because that position
    // belonged to the edge it left.
    EXPECT_EQ(o.arranjo().posicoes, (std::map<std::string, double>{{"A", 0.06}}));
    // The device moved by the swap also counts as chosen, not just the one that was placed.
    EXPECT_EQ(o.arranjo().escolhidos, (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(arredores.linhas.back(), "arranjo: A posto na borda right, posição 0.06");
    EXPECT_EQ(defaults.stringValue("arrasto.arranjo"), o.arranjo().json());

    const struct {
        double dada;
        double lida;
    } casos[] = {{0.04, 0}, {0.8, 0.5}, {-0.3, -0.3}};
    // Near the middle a position snaps to it, so 0.04 becomes 0 while 0.06 above was kept. 0.8 is
    // cut to the limit 0.5, and -0.3 passes unchanged.
    for (const auto& caso : casos) {
        o.colocarNoArranjo("A", left, caso.dada);
        EXPECT_EQ(o.arranjo().posicao("A", left), caso.lida) << caso.dada;
    }
    // Each of the three placements logged one line, so the third from the end belongs to the first
    // case, where 0.04 became 0.
    EXPECT_EQ(arredores.linhas[arredores.linhas.size() - 3],
              "arranjo: A posto na borda left, posição 0.0");
}

TEST(OrganizacaoDasBordas, ConnectedPhoneWithoutEdgesStaysOffTheTop) {
    MemoryDefaults defaults;
    Arredores arredores;
    arredores.barrados = {"P"};
    OrganizacaoDasBordas o(defaults, arredores);
    // True reports the refusal, and the arrangement stays empty: the phone is not moved to some
    // other edge.
    EXPECT_TRUE(o.colocarNoArranjo("P", top, 0));
    EXPECT_TRUE(o.arranjo().lugares.empty());
    EXPECT_EQ(arredores.linhas.back(),
              "arranjo: P não vai para a borda top: conectado sem drag.edges");
    // The bar is looked up at each placement and not remembered, so the same call now succeeds.
    arredores.barrados.clear();
    EXPECT_FALSE(o.colocarNoArranjo("P", top, 0));
}

TEST(OrganizacaoDasBordas, PaintingTellsDevicesOnceAndOnlyWhenItChanges) {
    MemoryDefaults defaults;
    Arredores arredores;
    OrganizacaoDasBordas o(defaults, arredores);
    o.definirArranjo(A({{left, "P"}}, {}, {"P"}, {}, {}));
    arredores.coresEnviadas.clear();
    arredores.linhas.clear();

    // White is what an unpainted edge already has, so this changes nothing and must not reach the
    // devices or the log.
    o.pintarBorda(left, white);
    EXPECT_TRUE(arredores.coresEnviadas.empty());
    EXPECT_TRUE(arredores.linhas.empty());

    o.pintarBorda(left, red);
    // Devices are told by id and not by edge: painting the left edge becomes a colour for P, which
    // sits there.
    EXPECT_EQ(arredores.coresEnviadas,
              (std::vector<std::map<std::string, CorDaBorda>>{{{"P", red}}}));
    EXPECT_EQ(arredores.linhas, std::vector<std::string>{"cores: a borda left ficou red"});
    // White edges are left out of the stored text, so just the painted one appears.
    EXPECT_EQ(defaults.stringValue("arrasto.cores"), R"({"versao":1,"cores":{"left":"red"}})");
    EXPECT_EQ(CoresDasBordas::ler(defaults), o.cores());

    arredores.servidor = false;
    // The edge still changes locally; without a server the new colour is not sent, so the count
    // stays at 1.
    o.pintarBorda(left, blue);
    EXPECT_EQ(arredores.coresEnviadas.size(), 1u) << "no server, no colours";
}

TEST(OrganizacaoDasBordas, ComputersReachableOnlyThroughTheirSession) {
    MemoryDefaults defaults;
    Arredores arredores;
    arredores.alvosAgora = {{"pc", false, true}};
    arredores.tipos = {{"pc", Remetente::computadorComArrasto}};
    OrganizacaoDasBordas o(defaults, arredores);
    o.comecar(paredesDoMac);

    o.abriuSessaoDoArrasto("pc");
    EXPECT_EQ(arredores.linhas.back(), "arranjo: pc é computador com drag.computer, lembrado");
    // The computer is known from its first session, but revision 0 means it has not been placed
    // yet and there is nothing to send.
    EXPECT_EQ(o.arranjo().computadores.at("pc").rev, 0);
    EXPECT_TRUE(arredores.enviados.empty());

    // The computer has no edge yet, so painting sends it nothing. The colour travels with the
    // placement that follows, which is why one message is expected.
    o.pintarBorda(left, red);
    o.colocarNoArranjo("pc", left, 0);
    ASSERT_EQ(arredores.enviados.size(), 1u);
    // The first placement raises the revision from 0 to 1 and carries the wall size and the colour
    // of that edge.
    EXPECT_EQ(arredores.enviados[0],
              std::pair("pc"s, DragArrangePayload(left, 0, {300, 200}, 1, red)));
    EXPECT_EQ(arredores.linhas.back(), "drag.arrange para pc: left, 0.0 mm, rev 1, red");

    // With its type gone the computer counts as a plain device, so the removal is recorded as
    // revision 2 but has to wait.
    arredores.tipos.clear();
    o.tirarDoArranjo("pc");
    EXPECT_EQ(arredores.enviados.size(), 1u);
    EXPECT_EQ(arredores.linhas.back(),
              "drag.arrange para pc fica para a próxima sessão: sem borda, 0.0 mm, rev 2");

    arredores.tipos = {{"pc", Remetente::computadorComArrasto}};
    o.abriuSessaoDoArrasto("pc");
    ASSERT_EQ(arredores.enviados.size(), 2u);
    // Opening the session sends the waiting state. Having no edge is sent as a message of its own
    // with its revision, otherwise the other computer would keep the old place.
    EXPECT_EQ(arredores.enviados[1].second, DragArrangePayload::semBorda(2));
}

TEST(OrganizacaoDasBordas, ReceivedPlacementsFromNonComputersAreLoggedAndDropped) {
    MemoryDefaults defaults;
    Arredores arredores;
    arredores.tipos = {{"win", Remetente::computadorSemArrasto}};
    OrganizacaoDasBordas o(defaults, arredores);
    const A antes = o.arranjo();
    // The huge offset is already limited to 2000 mm in the log line, although this message is
    // dropped.
    o.receberEspelho(DragArrangePayload(left, 1e308, {300, 200}, 4), "win");
    // A device missing from tipos is turned away just like the computer without drag.
    o.receberEspelho(DragArrangePayload::semBorda(1), "tel");
    EXPECT_EQ(o.arranjo(), antes);
    EXPECT_EQ(arredores.linhas,
              (std::vector<std::string>{"drag.arrange de win ignorado: não é computador com "
                                        "drag.computer (left, 2000.0 mm, rev 4, sem cor)",
                                        "drag.arrange de tel ignorado: não é computador com "
                                        "drag.computer (sem borda, 0.0 mm, rev 1, sem cor)"}));

    arredores.tipos["win"] = Remetente::computadorComArrasto;
    arredores.alvosAgora = {{"win", false, true}};
    o.comecar(paredesDoMac);
    // The same placement is now accepted and mirrored: left over there is right here, 2000 mm
    // becomes -2000 mm, and green goes on the local right edge. The revision is taken over as 4,
    // not raised to 5.
    o.receberEspelho(DragArrangePayload(left, 1e308, {300, 200}, 4, green), "win");
    EXPECT_EQ(o.arranjo().lugares.at(right), "win");
    EXPECT_EQ(o.arranjo().computadores.at("win").offsetMm, -2000);
    EXPECT_EQ(o.cores()[right], green);
    EXPECT_EQ(arredores.linhas.back(),
              "drag.arrange de win: left, 2000.0 mm, rev 4, green; aqui na borda right, rev 4, "
              "cor green");
}

TEST(OrganizacaoDasBordas, UndoLeavesForgottenDevicesOut) {
    MemoryDefaults defaults;
    Arredores arredores;
    // B is missing from the paired devices, so it counts as forgotten although the snapshot still
    // holds it.
    arredores.pares = {"A"};
    OrganizacaoDasBordas o(defaults, arredores);
    const ArranjoComCores retrato{A({{left, "A"}, {right, "B"}}, {}, {"A", "B"}, {}, {}),
                                  CoresDasBordas({{left, pink}})};
    EXPECT_TRUE(o.podeVoltarOrganizar(retrato));
    o.voltarOrganizar(retrato);
    // A returns to its edge while B's edge stays free.
    EXPECT_EQ(o.arranjo().lugares, (std::map<DragSide, std::string>{{left, "A"}}));
    EXPECT_EQ(o.cores(), retrato.cores);
    EXPECT_EQ(arredores.linhas.back(),
              R"(arranjo: mudanças desfeitas, cores {"versao":1,"cores":{"left":"pink"}})");
    // The snapshot is compared without forgotten devices. Compared as it stands, B would make it
    // look different forever and undo would never run out.
    EXPECT_FALSE(o.podeVoltarOrganizar(retrato));
    const auto linhas = arredores.linhas.size();
    o.voltarOrganizar(retrato);
    EXPECT_EQ(arredores.linhas.size(), linhas);
}

TEST(OrganizacaoDasBordas, LearningLogsTheEdgesThatChanged) {
    MemoryDefaults defaults;
    Arredores arredores;
    OrganizacaoDasBordas o(defaults, arredores);
    o.definirArranjo(A({{left, "P"}, {top, "Q"}}, {}, {}, {}, {}));
    A novo = o.arranjo();
    // P sends a drag out through its own left edge, so it must sit on the right here. It moves
    // there and leaves the left edge empty.
    novo.chegou("P", left, {});
    novo.lugares.erase(top);
    o.aprender(novo);
    // Just the edges that differ are named; bottom was empty before and after and does not appear.
    EXPECT_EQ(arredores.linhas.back(),
              "arranjo aprendido: left → ninguém, right → P, top → ninguém");
}

// Two computers wired back to back, each editing its own view while the
// other's messages are still in flight, must end with mirrored views.
TEST(OrganizacaoDasBordas, TwoComputersConvergeAfterRandomEditsOnBothSides) {
    // The organiser is created later through the pointer because it is built from the defaults and
    // arredores of the same object, which must already be in their final place.
    struct Lado {
        MemoryDefaults defaults;
        Arredores arredores;
        std::unique_ptr<OrganizacaoDasBordas> o;
        std::vector<ArranjoComCores> retratos;
    };
    Lado x, y;
    x.arredores.proprio = "mac-x";
    y.arredores.proprio = "mac-y";
    x.arredores.tipos = {{"mac-y", Remetente::computadorComArrasto}};
    y.arredores.tipos = {{"mac-x", Remetente::computadorComArrasto}};
    x.arredores.alvosAgora = {{"mac-y", true, true}};
    y.arredores.alvosAgora = {{"mac-x", true, true}};
    // Each side has the other paired, so going back to an old snapshot can bring the other
    // computer back.
    x.arredores.pares = {"mac-y"};
    y.arredores.pares = {"mac-x"};
    x.o = std::make_unique<OrganizacaoDasBordas>(x.defaults, x.arredores);
    y.o = std::make_unique<OrganizacaoDasBordas>(y.defaults, y.arredores);
    x.o->comecar(paredesDoMac);
    // These walls differ from x's in size and from edge to edge, so the two sides cannot agree
    // merely by having equal measures.
    y.o->comecar(
        {{{left, {520, 290}}, {right, {340, 220}}, {top, {340, 220}}, {bottom, {520, 290}}}});
    x.o->abriuSessaoDoArrasto("mac-y");
    y.o->abriuSessaoDoArrasto("mac-x");

    std::deque<DragArrangePayload> paraX, paraY;
    // Counts how many recorded messages were already queued. The recording is never emptied here,
    // so without these counters each pass would deliver old messages again.
    std::size_t lidosDeX = 0, lidosDeY = 0;
    const auto recolher = [&] {
        for (; lidosDeX < x.arredores.enviados.size(); ++lidosDeX)
            paraY.push_back(x.arredores.enviados[lidosDeX].second);
        for (; lidosDeY < y.arredores.enviados.size(); ++lidosDeY)
            paraX.push_back(y.arredores.enviados[lidosDeY].second);
    };

    // The fixed seed makes a failing run repeatable. The numbers are reduced with a remainder
    // because the engine's output is set by the standard, while that of the library's
    // distributions is not.
    std::mt19937 rng(20261214);
    const auto sorteio = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int passo = 0; passo < 1000; ++passo) {
        // Both sides edit before anything is delivered, which creates the conflicting changes the
        // revisions have to settle.
        for (Lado* lado : {&x, &y}) {
            const std::string outro = lado == &x ? "mac-y" : "mac-x";
            // Saved before the edit, so going back always has at least one snapshot to draw from;
            // with none, the draw would divide by zero.
            lado->retratos.push_back(lado->o->comCores());
            quorveline::testing::editarAoAcaso(*lado->o, outro, lado->retratos, sorteio);
        }
        recolher();
        // Deliver part of what is in flight, in order, to each side.
        for (int n = sorteio(3); n > 0 && !paraX.empty(); --n) {
            // Zero to two messages arrive per round and the rest stay queued, so a side often
            // receives a placement older than its own last edit.
            x.o->receberEspelho(paraX.front(), "mac-y");
            paraX.pop_front();
        }
        for (int n = sorteio(3); n > 0 && !paraY.empty(); --n) {
            y.o->receberEspelho(paraY.front(), "mac-x");
            paraY.pop_front();
        }
        // Receiving can itself cause a message, which must be queued for the next round.
        recolher();
    }
    // Runs until both queues are empty. Collecting after each pass picks up replies, so the loop
    // ends once neither side has anything left to answer.
    while (!paraX.empty() || !paraY.empty()) {
        while (!paraX.empty()) {
            x.o->receberEspelho(paraX.front(), "mac-y");
            paraX.pop_front();
        }
        while (!paraY.empty()) {
            y.o->receberEspelho(paraY.front(), "mac-x");
            paraY.pop_front();
        }
        recolher();
    }

    const A& ax = x.o->arranjo();
    const A& ay = y.o->arranjo();
    const auto ladoX = ax.ladoDe("mac-y");
    const auto ladoY = ay.ladoDe("mac-x");
    // Either both sides show the other computer on an edge or neither does. Stopping here avoids
    // comparing edges when one is missing.
    ASSERT_EQ(ladoX.has_value(), ladoY.has_value());
    EXPECT_EQ(ax.computadores.at("mac-y").rev, ay.computadores.at("mac-x").rev);
    // The offset is seen from opposite sides of the same border, so the two values must cancel
    // out.
    EXPECT_EQ(ax.computadores.at("mac-y").offsetMm, -ay.computadores.at("mac-x").offsetMm);
    // Colours are compared just when the computers share an edge. Without one, each side's colours
    // are its own and may differ.
    if (ladoX) {
        EXPECT_EQ(*ladoX, oposta(*ladoY));
        EXPECT_EQ(x.o->cores()[*ladoX], y.o->cores()[*ladoY]);
    }
}

}  // namespace
}  // namespace quorveline
