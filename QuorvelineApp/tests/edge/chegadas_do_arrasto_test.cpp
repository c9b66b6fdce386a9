/*
 * Feeds drag messages and file offers with invented times to ChegadasDoArrasto and checks what it
 * asks of its surroundings and its stage. Two recording fakes take those roles: public fields set
 * their answers, and the calls they get are kept for comparison. CenaDaChegada joins them to a
 * real ModeloDoArrasto, so a test can also read or prepare the state behind the decisions. A full
 * arrival runs from start through edge and launch to an accepted offer, then one gravado per file
 * until the landing. Times are arguments, so nothing here waits.
 */
#include "QuorvelineApp/edge/chegadas_do_arrasto.h"

#include <gtest/gtest.h>

#include <map>

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using enum DragSide;

class ArredoresGravados final : public ChegadasDoArrasto::Arredores {
  public:
    // Ids listed here answer as computers without drag and any other id as a plain device, even
    // "pc", which plataforma reports as Windows.
    std::set<std::string> computadoresSemArrasto;
    std::set<std::string> desligadosAgora;
    // Holds the latest screen for each device, so its size counts devices and not messages.
    std::map<std::string, DragScreen> telas;
    std::vector<std::pair<std::string, DragMessage>> enviadas;
    std::vector<std::string> aceitas;
    std::vector<std::pair<std::string, DragSide>> aprendidos;
    std::optional<UltimaSaida> ultima;
    std::vector<std::string> linhas;

    AceiteDoArrasto::Remetente remetente(const std::string& id) const override {
        return computadoresSemArrasto.contains(id)
                   ? AceiteDoArrasto::Remetente::computadorSemArrasto
                   : AceiteDoArrasto::Remetente::aparelho;
    }
    Platform plataforma(const std::string& id) const override {
        return id == "pc" ? Platform::windows : Platform::android;
    }
    std::set<std::string> desligados() const override { return desligadosAgora; }
    void lembrarTela(const std::string& id, const DragScreen& tela) override { telas[id] = tela; }
    void mandar(const std::string& para, const DragMessage& m) override {
        enviadas.emplace_back(para, m);
    }
    // Keeps accepted offers alone. An empty aceitas therefore means "not accepted" and cannot tell
    // a refusal from no answer.
    void responder(const TransferCoordinator::IncomingOffer& o, bool aceitar) override {
        if (aceitar)
            aceitas.push_back(o.transferId);
    }
    void aprenderLancamento(const std::string& id, DragSide saida) override {
        aprendidos.emplace_back(id, saida);
    }
    std::optional<UltimaSaida> ultimaSaida() const override { return ultima; }
    void registrar(const std::string& linha) override { linhas.push_back(linha); }
    // One entry per call, so a second notice for the same landing would show up as an extra entry.
    std::vector<std::vector<std::string>> avisos;
    void avisarPouso(const std::vector<std::string>& arquivos) override {
        avisos.push_back(arquivos);
    }
};

// Writes every stage call into one list of short texts, which lets a test check the order across
// different calls and not just that they happened.
class PalcoGravado final : public ChegadasDoArrasto::Palco {
  public:
    std::vector<std::string> eventos;
    bool temParede = true;

    void descartar(const std::string& dragId) override { eventos.push_back("descarta " + dragId); }
    void acender(const ModeloDoArrasto::Chegada& c, DragSide, double, double) override {
        eventos.push_back("acende " + c.dragId);
    }
    std::optional<std::string> lancar(const ModeloDoArrasto::Chegada& c,
                                      const DragLaunchPayload&) override {
        // Recorded before the answer is chosen, so a launch that finds no wall still appears as
        // "lanca".
        eventos.push_back("lanca " + c.dragId);
        // The name returned here is the one expected at the end of the crossing log line; nullopt
        // plays a Mac without a screen.
        return temParede ? std::optional<std::string>("DUMMY1") : std::nullopt;
    }
    void apagarBrilho() override { eventos.push_back("apaga"); }
    void pousar(const ModeloDoArrasto::Chegada& c) override {
        // The number is how many files were saved by the time of landing, which tells a full
        // landing from a partial one.
        eventos.push_back("pousa " + c.dragId + " " + std::to_string(c.gravados.size()));
    }
    void avisarRecusa(const UltimaSaida& s, const std::string& frase) override {
        eventos.push_back("aviso " + s.dragId + ": " + frase);
    }
};

// Members are built in declaration order, so the model and both fakes must stay above chegadas,
// which is constructed from them. Tests change the fakes afterwards and chegadas sees the change.
struct CenaDaChegada {
    ModeloDoArrasto arrasto;
    ArredoresGravados arredores;
    PalcoGravado palco;
    ChegadasDoArrasto chegadas{arrasto, arredores, palco};

    static DragMessage inicio(const std::string& dragId, std::int64_t quantos = 2) {
        return DragMessage(DragStartPayload(dragId, "a.png", 100, "image/png", std::nullopt,
                                            {70, 150}, quantos, std::nullopt));
    }
    // The transfer id is the drag id with "t-" in front, which is why tests can write "t-d1"
    // directly. The files are default entries: just their number is set.
    static TransferCoordinator::IncomingOffer oferta(const std::string& de,
                                                     const std::string& dragId,
                                                     std::size_t arquivos) {
        TransferCoordinator::IncomingOffer o;
        o.transferId = "t-" + dragId;
        o.fromDeviceId = de;
        o.files.resize(arquivos);
        o.purpose = TransferPurpose::drag;
        o.dragId = dragId;
        return o;
    }
};

TEST(ChegadasDoArrasto, ADragFromStartToLandingTakesItsOfferUnasked) {
    CenaDaChegada c;
    c.chegadas.receber(CenaDaChegada::inicio("d1"), "fone", 0s);
    c.chegadas.receber(DragMessage(DragEdgePayload{"d1", 0.4, 1.0, right}), "fone", 1s);
    c.chegadas.receber(DragMessage(DragLaunchPayload{"d1", 0.4, right, 150, 30}), "fone", 2s);
    EXPECT_EQ(c.arredores.telas.at("fone"), (DragScreen{70, 150}));
    // Edge and launch both name the right side, yet the exit side is learned once.
    EXPECT_EQ(c.arredores.aprendidos,
              (std::vector<std::pair<std::string, DragSide>>{{"fone", right}}));
    EXPECT_EQ(c.arrasto.ultimoAparelho, "fone");
    // A drag that leaves the phone on the right comes in on the opposite side here, the left.
    EXPECT_EQ(c.arredores.linhas.back(),
              "arrasto de fone atravessou pela borda right e entra pela left de DUMMY1");

    // Launched at 2 s and offered at 16.9 s, so the launch is 14.9 s old, just inside the 15 s it
    // is kept.
    EXPECT_TRUE(c.chegadas.aceitarOferta(CenaDaChegada::oferta("fone", "d1", 2), 16'900ms));
    EXPECT_EQ(c.arredores.aceitas, (std::vector<std::string>{"t-d1"}));
    EXPECT_TRUE(c.chegadas.ehDoArrasto("t-d1"));
    c.chegadas.gravado("t-d1", "/r/a.png");
    // The offer had two files, so this second one completes it and triggers the landing and the
    // notice.
    c.chegadas.gravado("t-d1", "/r/b.png");
    c.chegadas.terminou("t-d1");  // already landed with its last file
    EXPECT_EQ(c.palco.eventos, (std::vector<std::string>{"acende d1", "lanca d1", "pousa d1 2"}));
    EXPECT_EQ(c.arredores.avisos,
              (std::vector<std::vector<std::string>>{{"/r/a.png", "/r/b.png"}}));  // once
    EXPECT_EQ(
        c.arredores.linhas.front(),
        "arrasto de fone começou: 2 arquivo(s), image/png em cima, 100 bytes, sem miniatura, 0 "
        "na pilha");
    EXPECT_EQ(c.arredores.linhas.back(), "arrasto de fone gravado: 2 arquivo(s), a foto pousa");
}

TEST(ChegadasDoArrasto, LateOffersGoThroughTheUsualQuestion) {
    CenaDaChegada c;
    c.chegadas.receber(CenaDaChegada::inicio("d1"), "fone", 0s);
    c.chegadas.receber(DragMessage(DragLaunchPayload{"d1", 0.4, right, 150, 30}), "fone", 1s);
    // Launched at 1 s and offered at 16 s: exactly 15 s, which is already too late. The log counts
    // the one file of the offer, not the two the start announced.
    EXPECT_FALSE(c.chegadas.aceitarOferta(CenaDaChegada::oferta("fone", "d1", 1), 16s));
    EXPECT_TRUE(c.arredores.aceitas.empty());
    EXPECT_EQ(c.arredores.linhas.back(),
              "oferta do arrasto d1 de fone com 1 arquivo(s) vai pela pergunta de sempre");
}

TEST(ChegadasDoArrasto, RefusesASecondDeviceWhileOneDragsAndAnySwitchedOffDevice) {
    CenaDaChegada c;
    c.arredores.desligadosAgora = {"tablet"};
    c.chegadas.receber(CenaDaChegada::inicio("d1"), "fone", 0s);
    // The phone's drag is 4 s old and not launched, still within the 5 s in which it keeps other
    // devices out.
    c.chegadas.receber(CenaDaChegada::inicio("d2"), "outro", 4s);
    // The phone is dragging now too, but the reason sent is disabled: being switched off wins over
    // busy.
    c.chegadas.receber(CenaDaChegada::inicio("d3"), "tablet", 4s);
    ASSERT_EQ(c.arredores.enviadas.size(), 2u);
    EXPECT_EQ(c.arredores.enviadas[0].first, "outro");
    EXPECT_EQ(c.arredores.enviadas[0].second,
              DragMessage(DragRefusePayload{"d2", DragRefuseReason::busy}));
    EXPECT_EQ(c.arredores.enviadas[1].second,
              DragMessage(DragRefusePayload{"d3", DragRefuseReason::disabled}));
    EXPECT_EQ(c.arredores.telas.size(), 3u);  // screens are remembered even when refused
    // Edges of a refused drag draw nothing, and its offer is asked about.
    c.chegadas.receber(DragMessage(DragEdgePayload{"d3", 0.5, 1, left}), "tablet", 5s);
    EXPECT_TRUE(c.palco.eventos.empty());
    // Index 0 is the line for the accepted start of d1, so the first refusal is at 1.
    EXPECT_EQ(c.arredores.linhas[1], "arrasto de outro recusado: busy");
}

// The refusal has to match both the drag id and the device of the last departure. Matching the id
// alone is not enough, as drag ids are picked by each device.
TEST(ChegadasDoArrasto, ARefusalStopsOurDragOnlyWhenItsDeviceSendsIt) {
    CenaDaChegada c;
    c.arredores.ultima = UltimaSaida{"s1", "pc", left, 320};
    // The optional needs a value before its fields can be set through the arrow.
    c.arrasto.saida = ModeloDoArrasto::Saida{};
    c.arrasto.saida->dragId = "s1";
    c.arrasto.saida->deviceId = "pc";
    c.arrasto.saida->iniciado = true;
    // Right id, wrong sender: the departure goes on and the stage hears nothing, as the event list
    // below confirms.
    c.chegadas.receber(DragMessage(DragRefusePayload{"s1", DragRefuseReason::disabled}), "fone",
                       0s);
    EXPECT_FALSE(c.arrasto.saida->recusada);
    EXPECT_EQ(c.arredores.linhas.back(),
              "a recusa não é do último arrasto que saiu daqui: ignorada");

    c.chegadas.receber(DragMessage(DragRefusePayload{"s1", DragRefuseReason::disabled}), "pc", 1s);
    EXPECT_TRUE(c.arrasto.saida->recusada);
    // The glow goes out before the notice appears.
    EXPECT_EQ(c.palco.eventos,
              (std::vector<std::string>{
                  "apaga",
                  "aviso s1: O arrasto está desligado para este computador nos Ajustes do "
                  "Quorveline no PC."}));
}

TEST(ChegadasDoArrasto, CancelsFailuresAndComputersWithoutDrag) {
    CenaDaChegada c;
    c.arredores.computadoresSemArrasto = {"mac"};
    // No arrival is created, so nothing is left behind that could make later starts look busy.
    c.chegadas.receber(CenaDaChegada::inicio("m1"), "mac", 0s);
    EXPECT_TRUE(c.arrasto.chegadas.empty());
    EXPECT_EQ(c.arredores.linhas.back(),
              "drag.start de mac ignorado: computador sem drag.computer");

    c.chegadas.receber(CenaDaChegada::inicio("d1"), "fone", 0s);
    c.chegadas.receber(DragMessage(DragCancelPayload{"d1"}), "fone", 1s);
    // The start itself draws nothing; the cancel turns off the glow and then drops the cards.
    EXPECT_EQ(c.palco.eventos, (std::vector<std::string>{"apaga", "descarta d1"}));

    // Without a screen at the wall a launch stays launched, logged as such.
    c.palco.temParede = false;
    c.chegadas.receber(CenaDaChegada::inicio("d0"), "fone", 2s);
    c.chegadas.receber(DragMessage(DragLaunchPayload{"d0", 0.5, right, 150, 30}), "fone", 2s);
    EXPECT_EQ(c.arredores.linhas.back(), "arrasto de fone atravessou, mas o Mac está sem tela");
    c.palco.temParede = true;

    // A failed transfer lands what it saved; with nothing saved the cards go.
    c.palco.eventos.clear();
    // Each drag is launched before the next one starts. An unlaunched d2 would be replaced by the
    // start of d3 from the same phone.
    for (const char* id : {"d2", "d3"}) {
        c.chegadas.receber(CenaDaChegada::inicio(id, 3), "fone", 10s);
        c.chegadas.receber(DragMessage(DragLaunchPayload{id, 0.5, right, 150, 30}), "fone", 10s);
        ASSERT_TRUE(c.chegadas.aceitarOferta(CenaDaChegada::oferta("fone", id, 3), 11s));
    }
    // One of three files is saved for d2 and none for d3, which gives the two outcomes of a
    // failure: land with 1, or discard.
    c.chegadas.gravado("t-d2", "/r/a");
    c.chegadas.falhou("t-d2");
    c.chegadas.falhou("t-d3");
    EXPECT_EQ(c.palco.eventos,
              (std::vector<std::string>{"lanca d2", "lanca d3", "pousa d2 1", "descarta d3"}));
    // The notice lists the saved file alone, and d3 adds no notice at all.
    EXPECT_EQ(c.arredores.avisos, (std::vector<std::vector<std::string>>{{"/r/a"}}));
    EXPECT_EQ(c.arredores.linhas.back(), "arrasto de fone falhou com 0 de 3 arquivo(s) gravado(s)");
}

}  // namespace
}  // namespace quorveline
