// The app model's drag drivers drawing on the real overlays: a drag thrown
// by a phone lights our opposite wall, flies in, lands and opens the notice
// with its files; a drag of ours lights the strip's screen and shows the
// phone's refusal there.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/sobreposicoes/palco_das_sobreposicoes.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;
using enum DragSide;

// Puts a real PalcoDasSobreposicoes under the AppModel and reads the drawn scene back after each
// drag event. The stage gets its screens, its clock and its notice opener from the fixture, so a
// test can set the time and collect the files a notice would show. Messages from the phone travel
// through the rig's server to the model and on to the overlays, while our own drag enters through
// saidas(). Overlays are created on demand, so the scene can be inspected only after something has
// lit an edge.
class EdgeOverlaysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AppModel::Parts parts = rig.parts(std::make_shared<ModelExtensions>());
        // The hooks are set on the stage while it is being built, and they capture the fixture, so
        // they use its clock and notice list directly.
        parts.palcoDoArrasto = [this](AppModel& m) {
            const QRect g = QGuiApplication::primaryScreen()->geometry();
            PalcoDasSobreposicoes::Ligacoes ligacoes;
            // Describes a single desk screen with the geometry of the primary screen. The 3 is the
            // number the overlay reports back as numeroDaTela.
            ligacoes.ambiente.telas = [g] {
                return std::vector<TelaDaMesa>{
                    {"mesa",
                     {double(g.x()), double(g.y()), double(g.width()), double(g.height())},
                     0,
                     0,
                     3,
                     true,
                     false,
                     true}};
            };
            ligacoes.ambiente.relogio = [this] { return agora; };
            // Records the files and returns an empty pointer, so no notice window opens and the
            // stage has to cope with having none.
            ligacoes.ambiente.abrirAviso = [this](const std::vector<std::filesystem::path>& a,
                                                  const QPoint&, QScreen*) {
                avisos.push_back(a);
                return std::unique_ptr<AvisoDoPouso>();
            };
            auto palco = std::make_shared<PalcoDasSobreposicoes>(m, std::move(ligacoes));
            // A plain pointer for inspection; ownership goes out with the returned shared pointer,
            // so it must not be used once the model is gone.
            palcoCriado = palco.get();
            return palco;
        };
        // The parts are moved away here, so the stage factory has to be in place before this line.
        model = std::make_unique<AppModel>(std::move(parts));
        ASSERT_TRUE(rig.startRunning(*model));
        rig.addPeer("FONE", "FONE", Platform::android);
        rig.server().capabilitiesOf["FONE"] = {Capability::drag};
        deliver(se::SessionOpened{"FONE", "FONE"});
    }
    void deliver(ControlServerEvent event) {
        rig.server().emit(std::move(event));
        pumpEvents();
    }

    // The model comes last in this group and is destroyed first, while the clock and the notice
    // list its stage refers to still exist.
    ModelRig rig;
    double agora = 50;
    std::vector<std::vector<std::filesystem::path>> avisos;
    PalcoDasSobreposicoes* palcoCriado = nullptr;
    std::unique_ptr<AppModel> model;
};

TEST_F(EdgeOverlaysTest, AThrownDragGlowsFliesInAndLandsWithItsNotice) {
    ASSERT_EQ(model->palcoDoArrasto(), palcoCriado);
    const std::string d = "5e0b2c1a-0000-4000-8000-000000000001";
    deliver(se::Drag{"FONE", DragMessage(DragStartPayload(d, "a.png", 10, "image/png", std::nullopt,
                                                          {70, 150}, 2, std::nullopt))});
    EXPECT_EQ(palcoCriado->criadas(), nullptr);  // nothing drawn before the first edge
    // The phone reports its right edge, so the glow is looked for on our left wall, at x 0.
    deliver(se::Drag{"FONE", DragMessage(DragEdgePayload{d, 0.5, 0.8, right})});
    Sobreposicao* parede = palcoCriado->sobreposicoes().naParede(left);
    ASSERT_TRUE(parede);
    EXPECT_EQ(parede->numeroDaTela(), 3u);
    EXPECT_TRUE(parede->temDesenho(d));
    EXPECT_NEAR(parede->cena().opacidadeDoBrilho(agora), 0.72, 1e-9);
    EXPECT_DOUBLE_EQ(parede->cena().brilho().x, 0);
    EXPECT_TRUE(parede->janela()->isVisible());

    // The launch swaps one drawing for the other: the photo appears under the drag's id and the
    // glow goes out.
    deliver(se::Drag{"FONE", DragMessage(DragLaunchPayload{d, 0.5, right, 150, 30})});
    ASSERT_TRUE(parede->cena().foto(d));
    EXPECT_FALSE(parede->cena().aceso());

    TransferCoordinator::IncomingOffer offer;
    offer.transferId = "in-1";
    offer.fromDeviceId = "FONE";
    offer.files = {{"a.png", 5, std::nullopt}, {"b.png", 5, std::nullopt}};
    offer.purpose = TransferPurpose::drag;
    offer.dragId = d;
    deliver(se::IncomingTransfer{offer});
    // Moved by hand from 50 to 52 before the files arrive, so the landing does not depend on real
    // time.
    agora += 2;  // the fly-in is over
    deliver(se::FileReceived{"in-1", rig.dir.path() / "a.png", "a.png"});
    deliver(se::FileReceived{"in-1", rig.dir.path() / "b.png", "b.png"});
    // Two files give one notice, with the paths in order of arrival, and one landed photo rather
    // than two.
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0], (std::vector<std::filesystem::path>{rig.dir.path() / "a.png",
                                                             rig.dir.path() / "b.png"}));
    EXPECT_EQ(parede->cena().pousadas(), 1);
}

TEST_F(EdgeOverlaysTest, OurDragLightsTheStripsScreenAndShowsTheRefusalThere) {
    const QRect g = QGuiApplication::primaryScreen()->geometry();
    const SaidasDoArrasto::Borda esquerda{left, double(g.width()), double(g.height()), {300, 200},
                                          "?",  CorDaBorda::red};
    // No files are given, yet the glow must be there at once, without waiting. The last argument
    // is the position along the left edge: 300 here becomes the glow's y, and andou then moves it
    // to 320.
    model->saidas().encostou(esquerda, {}, 2, 300);
    ASSERT_TRUE(palcoCriado->criadas());
    Sobreposicao* o = palcoCriado->sobreposicoes().naPreferida();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->cena().brilho().corPintada, CorDaBorda::red);
    EXPECT_DOUBLE_EQ(o->cena().brilho().y, 300);
    model->saidas().andou(esquerda, 320);
    EXPECT_DOUBLE_EQ(o->cena().brilho().y, 320);

    // The refusal must carry the id the model gave this drag, so it is read from the outgoing
    // state.
    const std::string dragId = model->arrasto().saida->dragId;
    deliver(se::Drag{"FONE", DragMessage(DragRefusePayload{dragId, DragRefuseReason::disabled})});
    ASSERT_TRUE(o->cena().rotuloDoAviso());
    // The notice text is the last layer of the scene, and its wording follows from the refusal
    // reason, here disabled. The glow goes out at the same time.
    EXPECT_EQ(o->cena().camadas().back().texto, "O arrasto está desligado no aparelho");
    EXPECT_FALSE(o->cena().aceso());
}

}  // namespace
}  // namespace quorveline::app
