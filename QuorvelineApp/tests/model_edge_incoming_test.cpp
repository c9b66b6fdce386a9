// Drags thrown by devices through the app model over fake services: a launched
// drag's offer is taken without asking, a second device is told "busy", and a
// refusal counts only from the device our last drag went to.
#include <gtest/gtest.h>

#include <fstream>

#include "QuorvelineApp/model/app_model.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;
using enum DragSide;

// Runs drags in both directions between an AppModel and two fake phones, FONE and OUTRO, whose
// sessions are open before a test begins. Incoming messages pass through the rig's server and
// change the model's drag state, which is checked with the journal and diagnostics. The drag id
// links the steps: a start, its launch, the later file offer and a refusal must all name the same
// drag. The second phone is there to show that the sender matters as well as the id.
class EdgeIncomingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        model = std::make_unique<AppModel>(rig.parts(std::make_shared<ModelExtensions>()));
        ASSERT_TRUE(rig.startRunning(*model));
        // The capability is set before the session opens, so both phones count as able to drag
        // from their first event.
        for (const char* id : {"FONE", "OUTRO"}) {
            rig.addPeer(id, id, Platform::android);
            rig.server().capabilitiesOf[id] = {Capability::drag};
            deliverIncoming(se::SessionOpened{id, id});
        }
    }
    void deliverIncoming(ControlServerEvent event) {
        rig.server().emit(std::move(event));
        pumpEvents();
    }
    // The 70 by 150 screen in this payload is what the model later reports for the sending phone.
    static DragMessage startOf(const std::string& dragId) {
        return DragMessage(DragStartPayload(dragId, "a.png", 10, "image/png", std::nullopt,
                                            {70, 150}, 2, std::nullopt));
    }

    // Outlives the model, which is declared after it and therefore destroyed first.
    ModelRig rig;
    std::unique_ptr<AppModel> model;
};

TEST_F(EdgeIncomingTest, ALaunchedDragsOfferIsTakenUnaskedAndASecondDeviceIsBusy) {
    const std::string d1 = "0b9f5bde-8e2c-4c43-9a55-3d7f5c7a6a01";
    const std::string d2 = "0b9f5bde-8e2c-4c43-9a55-3d7f5c7a6a02";
    // Order decides who is refused: FONE starts first and holds the drag, so OUTRO's start with d2
    // gets busy. OUTRO's screen size is kept even so.
    deliverIncoming(se::Drag{"FONE", startOf(d1)});
    deliverIncoming(se::Drag{"OUTRO", startOf(d2)});
    EXPECT_TRUE(rig.journal->contains(R"(server0.drag.refuse(OUTRO,{"dragId":")" + d2 +
                                      R"(","reason":"busy"}))"));
    EXPECT_EQ(model->telasDoArrasto().at("OUTRO"), (DragScreen{70, 150}));

    deliverIncoming(se::Drag{"FONE", DragMessage(DragLaunchPayload{d1, 0.5, right, 150, 30})});
    EXPECT_EQ(model->arranjo().lugares.at(left), "FONE");  // learnt from its exit side

    TransferCoordinator::IncomingOffer offer;
    offer.transferId = "in-1";
    offer.fromDeviceId = "FONE";
    offer.files = {{"a.png", 5, std::nullopt}, {"b.png", 5, std::nullopt}};
    // The purpose and the drag id tie this offer to the launched drag, which is why it is answered
    // yes and never becomes a pending transfer.
    offer.purpose = TransferPurpose::drag;
    offer.dragId = d1;
    deliverIncoming(se::IncomingTransfer{offer});
    EXPECT_FALSE(model->pendingTransfer());
    EXPECT_TRUE(rig.journal->contains("server0.transfer(in-1,yes)"));
    // The 0 bytes in this line is not a sum of the 5s in the two file entries.
    EXPECT_TRUE(rig.diagnostics->contains(
        "oferta do arrasto de FONE aceita sem pergunta: 2 arquivo(s), 0 bytes"));

    // The landing line is looked for after both files have arrived, and it counts 2.
    deliverIncoming(se::FileReceived{"in-1", rig.dir.path() / "a.png", "a.png"});
    deliverIncoming(se::FileReceived{"in-1", rig.dir.path() / "b.png", "b.png"});
    EXPECT_TRUE(rig.diagnostics->contains("arrasto de FONE gravado: 2 arquivo(s), a foto pousa"));
}

TEST_F(EdgeIncomingTest, OurDragStartsInTheBackgroundAndOnlyItsDeviceMayRefuseIt) {
    const auto arquivo = rig.dir.path() / "nota.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // drag picks the file up.
    std::ofstream(arquivo) << "oi";
    const SaidasDoArrasto::Borda esquerda{left, 1600, 1000, {300, 200}, "DUMMY0", CorDaBorda::red};
    model->saidas().encostou(esquerda, {arquivo.string()}, 1, 500);
    // The start is prepared off this call, so the test waits for it; saida is tested before it is
    // dereferenced because it may still be empty.
    ASSERT_TRUE(
        waitUntil([&] { return model->arrasto().saida && model->arrasto().saida->iniciado; }));
    // The model makes up this id, so it has to be read back before a matching refusal can be
    // built.
    const std::string dragId = model->arrasto().saida->dragId;
    EXPECT_EQ(model->arrasto().saida->deviceId, "FONE");
    EXPECT_TRUE(
        rig.diagnostics->contains("drag.start para FONE saiu: 1 arquivo(s), sem miniatura, "
                                  "tela de 300×200 mm"));

    // The same message is sent twice and just the sender differs: from OUTRO it changes nothing,
    // from FONE it marks the drag refused and dropping is no longer allowed.
    const DragMessage recusa(DragRefusePayload{dragId, DragRefuseReason::busy});
    deliverIncoming(se::Drag{"OUTRO", recusa});
    EXPECT_FALSE(model->arrasto().saida->recusada);
    deliverIncoming(se::Drag{"FONE", recusa});
    EXPECT_TRUE(model->arrasto().saida->recusada);
    EXPECT_FALSE(model->saidas().podeSoltar(esquerda));
}

}  // namespace
}  // namespace quorveline::app
