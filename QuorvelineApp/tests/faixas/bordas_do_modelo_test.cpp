// The app model drives the desktop's strips through its extensions: a
// connected phone placed at a side shows that side's strip, stopping the
// model hides it.
#include "QuorvelineApp/faixas/bordas_do_modelo.h"

#include <gtest/gtest.h>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/shell/desktop_extensions.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;

// A watcher source that never sees a button.
class FonteSemBotao final : public VigiaDoArrasto::Fonte {
  public:
    bool ligar(VigiaDoArrasto&) override { return true; }
    void desligar() override {}
    std::uint64_t contagem() override { return 0; }
    bool temArquivo() override { return false; }
    std::optional<std::pair<double, double>> ondeEsta() override { return std::nullopt; }
};

TEST(BordasDoModelo, AConnectedPhoneAtTheLeftShowsTheLeftStripUntilTheModelStops) {
    ModelRig rig;
    auto extensoes = std::make_shared<DesktopExtensions>();
    auto model = std::make_unique<AppModel>(rig.parts(extensoes));
    extensoes->ligarBordas(std::make_unique<BordasDaMesa>(
        arredoresDoModelo(*model),
        [] {
            return std::vector<TelaDaMesa>{
                {"Xvfb", {0, 0, 1280, 800}, 0, 0, 1, false, false, true}};
        },
        std::make_unique<FonteSemBotao>(), [](const Quadro& q) { return q; }));
    const auto visivel = [&](DragSide lado) {
        for (const auto& b : extensoes->bordas()->bordas())
            if (b->lado() == lado)
                return b->isVisible();
        return false;
    };
    ASSERT_TRUE(rig.startRunning(*model));
    rig.addPeer("TEL", "Pixel", Platform::android);
    rig.server().emit(se::PairingCompleted{*rig.trustStore->peerForDeviceId("TEL")});
    pumpEvents();
    rig.server().capabilitiesOf["TEL"] = {Capability::drag, Capability::dragEdges};
    rig.server().emit(se::SessionOpened{"TEL", "Pixel"});
    pumpEvents();
    model->organizacao().colocarNoArranjo("TEL", DragSide::left, 0);
    pumpEvents();
    EXPECT_TRUE(visivel(DragSide::left));
    EXPECT_FALSE(visivel(DragSide::right));
    // The top waits for files in the air, with the watcher on only while it leads somewhere.
    EXPECT_FALSE(visivel(DragSide::top));
    EXPECT_FALSE(extensoes->bordas()->vigia().ligado());

    model->definirArrasto("TEL", false);
    EXPECT_FALSE(visivel(DragSide::left));
    model->definirArrasto("TEL", true);
    EXPECT_TRUE(visivel(DragSide::left));

    model->stop();
    EXPECT_FALSE(visivel(DragSide::left));
}

}  // namespace
}  // namespace quorveline::app
