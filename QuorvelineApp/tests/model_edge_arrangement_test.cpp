// The app model's edge arrangement over fake services: computers that open a
// session are remembered and told their placement, phones get their colour,
// and a device that is forgotten leaves the arrangement and its screen size.
#include <gtest/gtest.h>

#include "QuorvelineApp/model/app_model.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;
using enum DragSide;

// Drives an AppModel built over a ModelRig: server events go in through the rig, and the results
// are read from the model's arrangement, the diagnostics, the server journal and the stored
// defaults. startRunning must come first, since it creates the model that the later steps use.
// Peers are then paired and their capabilities set before a session opens, and the tests compare
// what happens with and without those capabilities. The last test needs no model and feeds stored
// text straight to the parser of screen sizes.
class EdgeArrangementTest : public ::testing::Test {
  protected:
    void startRunning() {
        model = std::make_unique<AppModel>(rig.parts(std::make_shared<ModelExtensions>()));
        ASSERT_TRUE(rig.startRunning(*model));
    }
    // Emitting alone is not relied on: the pump lets queued work run, so a test can check the
    // outcome on the next line.
    void deliver(ControlServerEvent event) {
        rig.server().emit(std::move(event));
        pumpEvents();
    }
    // addPeer has to come first, because the peer is looked up in the trust store and dereferenced
    // to build the event.
    void pair(const std::string& id, const std::string& name, Platform platform) {
        rig.addPeer(id, name, platform);
        deliver(se::PairingCompleted{*rig.trustStore->peerForDeviceId(id)});
    }
    // Compares whole journal lines, so a message with an extra or missing key does not match.
    bool journalHas(const std::string& line) const {
        const auto lines = rig.journal->lines();
        return std::ranges::find(lines, line) != lines.end();
    }

    // Declared before the model, so it is destroyed after it; the model is built from parts this
    // rig hands out.
    ModelRig rig;
    std::unique_ptr<AppModel> model;
};

TEST_F(EdgeArrangementTest, AComputerIsRememberedPlacedAndToldAgainWhenItReconnects) {
    startRunning();
    pair("MAC2", "Estúdio", Platform::macos);
    // Set before SessionOpened, so the capabilities are already in place when the model handles
    // that event.
    rig.server().capabilitiesOf["MAC2"] = {Capability::drag, Capability::dragComputer,
                                           Capability::dragColor};
    deliver(se::SessionOpened{"MAC2", "Estúdio"});
    EXPECT_TRUE(
        rig.diagnostics->contains("arranjo: MAC2 é computador com drag.computer, lembrado"));
    EXPECT_EQ(model->arranjo().computadores.at("MAC2").rev, 0);
    EXPECT_EQ(model->alvosDoArrasto(),
              (std::vector<ArranjoDasBordas::Alvo>{{"MAC2", false, true}}));

    // The 300 by 200 wall given here comes back as widthMm and heightMm in the arrange message
    // below.
    model->setParedesDoArranjo({{{left, {300, 200}}}});
    // Painting before placing lets one message carry both: the placement takes the revision from 0
    // to 1 and already says red.
    model->organizacao().pintarBorda(left, CorDaBorda::red);
    EXPECT_FALSE(model->organizacao().colocarNoArranjo("MAC2", left, 0));
    EXPECT_TRUE(journalHas(
        R"(server0.arrange(MAC2,{"color":"red","offsetMm":0,"rev":1,"screen":{"heightMm":200,"widthMm":300},"side":"left"}))"));
    EXPECT_TRUE(rig.defaults->stringValue("arrasto.arranjo")->find("MAC2") != std::string::npos);

    // With the session closed and the capabilities gone, the removal cannot be sent. It still
    // raises the revision to 2, and the diagnostics say it is kept for the next session.
    deliver(se::SessionClosed{"MAC2", "fim"});
    rig.server().capabilitiesOf.erase("MAC2");
    model->organizacao().tirarDoArranjo("MAC2");
    EXPECT_TRUE(rig.diagnostics->contains(
        "drag.arrange para MAC2 fica para a próxima sessão: sem borda, 0.0 mm, rev 2"));

    rig.server().capabilitiesOf["MAC2"] = {Capability::drag, Capability::dragComputer};
    deliver(se::SessionOpened{"MAC2", "Estúdio"});
    // The kept removal goes out on reconnecting: side is null, the revision is still 2, and there
    // is no colour or screen key.
    EXPECT_TRUE(journalHas(R"(server0.arrange(MAC2,{"offsetMm":0,"rev":2,"side":null}))"));
}

TEST_F(EdgeArrangementTest, ReceivedPlacementsLandMirroredOnlyFromComputersThatAnnounceIt) {
    startRunning();
    pair("MAC2", "Estúdio", Platform::macos);
    pair("TEL", "Pixel", Platform::android);
    rig.server().capabilitiesOf["TEL"] = {Capability::drag};
    deliver(se::SessionOpened{"TEL", "Pixel"});
    const DragArrangePayload aEsquerda(left, 25, {300, 200}, 3, CorDaBorda::green);

    // Both senders are turned away at this point: TEL has drag but not drag.computer, and MAC2 has
    // announced nothing yet.
    deliver(se::DragArrange{"TEL", aEsquerda});
    deliver(se::DragArrange{"MAC2", aEsquerda});
    EXPECT_TRUE(model->arranjo().lugares.empty());
    EXPECT_TRUE(rig.diagnostics->contains(
        "drag.arrange de TEL ignorado: não é computador com drag.computer (left, 25.0 mm, rev 3, "
        "green)"));

    rig.server().capabilitiesOf["MAC2"] = {Capability::drag, Capability::dragComputer};
    deliver(se::SessionOpened{"MAC2", "Estúdio"});
    deliver(se::DragArrange{"MAC2", aEsquerda});
    // The sender's view is mirrored: its left edge is our right one, and its offset of 25 mm
    // becomes -25. The green it sent goes to our right edge too.
    EXPECT_EQ(model->arranjo().lugares.at(right), "MAC2");
    EXPECT_EQ(model->arranjo().computadores.at("MAC2").offsetMm, -25);
    EXPECT_EQ(model->cores()[right], CorDaBorda::green);
    // Reading the colours back from the defaults shows that a received colour is stored, not just
    // held in memory.
    EXPECT_EQ(CoresDasBordas::ler(*rig.defaults), model->cores());
}

TEST_F(EdgeArrangementTest, PlacedPhonesGetTheirColourAndForgettingDropsTheDevice) {
    // Stored before startRunning, because the sizes are expected in the model as soon as it runs.
    // OUTRO is never paired, yet its entry counts until the end.
    rig.defaults->setString("arrasto.telas", R"({"TEL":[70,150],"OUTRO":[60,120]})");
    startRunning();
    pair("TEL", "Pixel", Platform::android);
    EXPECT_EQ(model->telasDoArrasto().size(), 2u);
    rig.server().capabilitiesOf["TEL"] = {Capability::drag, Capability::dragColor};
    deliver(se::SessionOpened{"TEL", "Pixel"});
    model->organizacao().colocarNoArranjo("TEL", right, 0);
    model->organizacao().pintarBorda(right, CorDaBorda::blue);
    EXPECT_TRUE(journalHas("server0.colors(TEL=blue)"));
    EXPECT_EQ(model->semCimaNemEmbaixo(), std::set<std::string>{"TEL"});
    // Returns true here for the top edge, where the computer placed on the left returned false;
    // TEL is in the semCimaNemEmbaixo set just checked.
    EXPECT_TRUE(model->organizacao().colocarNoArranjo("TEL", top, 0));

    // Turning drag off removes the phone from the targets and stores its id, while the pairing
    // stays until forget.
    model->definirArrasto("TEL", false);
    EXPECT_TRUE(model->alvosDoArrasto().empty());
    EXPECT_EQ(rig.defaults->stringListValue("arrasto.desligado"), Defaults::StringList{"TEL"});

    model->forget("TEL");
    EXPECT_FALSE(model->arranjo().ladoDe("TEL"));
    EXPECT_EQ(model->telasDoArrasto().size(), 1u);
    // Forgetting rewrites the stored text without TEL. OUTRO survives, its whole numbers now
    // written with a decimal: 60 becomes 60.0.
    EXPECT_EQ(rig.defaults->stringValue("arrasto.telas"), R"({"OUTRO":[60.0,120.0]})");
}

TEST(LerTelasDoArrasto, ReadsByTheStoredRules) {
    MemoryDefaults defaults;
    // An entry needs exactly two numbers, so [300] and [300,200,1] give nothing. One malformed
    // entry costs the good ones as well: with "b":"x" beside a valid "a", the result is 0 entries,
    // not 1. A top-level array or text that is not JSON also reads as empty.
    const struct {
        const char* texto;
        std::size_t entradas;
    } casos[] = {{R"({"a":[300,200]})", 1},         {R"({"a":[300],"b":[0,10]})", 0},
                 {R"({"a":[300,200],"b":"x"})", 0}, {R"([1,2])", 0},
                 {R"({"a":[300,200,1]})", 0},       {"quebrado", 0}};
    for (const auto& caso : casos) {
        defaults.setString("arrasto.telas", caso.texto);
        EXPECT_EQ(AppModel::lerTelasDoArrasto(defaults).size(), caso.entradas) << caso.texto;
    }
    defaults.setString("arrasto.telas", R"({"a":[300,200]})");
    EXPECT_EQ(AppModel::lerTelasDoArrasto(defaults).at("a"), (DragScreen{300, 200}));
}

}  // namespace
}  // namespace quorveline::app
