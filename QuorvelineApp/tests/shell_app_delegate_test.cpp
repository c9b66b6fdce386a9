/*
 * Checks how the application delegate wires its model, updater and notices together at launch,
 * using fakes in place of the real parts. RecordingParts supplies the factories and keeps a
 * journal to which the fakes add their calls, so order can be compared as a plain list. Building
 * the delegate creates the objects, and applicationDidFinishLaunching then installs the callbacks
 * and starts the model. Tests that call a callback therefore launch first, and those that look
 * only at later calls clear the journal in between.
 */
#include <gtest/gtest.h>

#include "QuorvelineApp/shell/app_delegate.h"
#include "fakes/recording_parts.h"

namespace quorveline::app {
namespace {

using testing::RecordingParts;
using Estado = CameraVirtualPort::Estado;

TEST(AppDelegate, CreatesItsObjectsThenRunsTheStartUpStepsOnceInOrder) {
    RecordingParts parts;
    // Stored before launch so that the Quick Share step runs and has its place in the expected
    // list.
    parts.defaults->setBool(AppDelegate::kChaveQuickShare, true);
    AppDelegate delegate(parts.factories());
    EXPECT_EQ(parts.journal,
              (testing::Journal{"create model", "create novidades", "create updater"}));
    parts.journal.clear();

    delegate.applicationDidFinishLaunching();
    // Comparing the whole journal catches a missing, repeated or moved step alike. A new start-up
    // step has to be added here at its exact place.
    EXPECT_EQ(parts.journal, (testing::Journal{
                                 "novidades.decidir",
                                 "services.definirProvedor",
                                 "services.atualizar",
                                 "notificacoes.prepararNoInicio",
                                 "quickShare.ficarVisivel",
                                 "camera.observar",
                                 "camera.revelar",
                                 "camera.atualizarSePreciso",
                                 "notificacoes.aoResponderMonitor",
                                 "updater.monitorAtivo",
                                 "screen.aoFicarLivre",
                                 "ouvinteDeJanelas.escutar",
                                 "model.start",
                                 "model.aplicarAtalho",
                             }));
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
}

TEST(AppDelegate, QuickShareBecomesVisibleOnlyWhenSwitchedOn) {
    struct Case {
        std::optional<bool> stored;
        bool stringInstead;
        bool visible;
    };
    // Only a stored true makes the service visible. An absent value, a stored false and a string
    // under the same key all leave it hidden.
    const Case cases[] = {{std::nullopt, false, false},
                          {false, false, false},
                          {true, false, true},
                          {std::nullopt, true, false}};
    for (const Case& c : cases) {
        RecordingParts parts;
        // Tests whether there is a value, not whether it is true, so the second case really writes
        // false while the first writes nothing.
        if (c.stored)
            parts.defaults->setBool(AppDelegate::kChaveQuickShare, *c.stored);
        if (c.stringInstead)
            parts.defaults->setString(AppDelegate::kChaveQuickShare, "sim");
        AppDelegate delegate(parts.factories());
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(parts.model->quickShare().visivel(), c.visible);
    }
}

TEST(AppDelegate, SetsTheVirtualCameraStateBeforeItsVersionCheck) {
    struct Case {
        bool existe;
        Estado before;
        Estado after;
    };
    // When the camera exists, the state becomes pronta. When it does not, the state becomes
    // ausente, except that instalando is kept: an installation in progress has no camera to show
    // yet.
    const Case cases[] = {
        {true, Estado::ausente, Estado::pronta},         {true, Estado::instalando, Estado::pronta},
        {false, Estado::instalando, Estado::instalando}, {false, Estado::pronta, Estado::ausente},
        {false, Estado::desconhecido, Estado::ausente},  {false, Estado::falhou, Estado::ausente},
    };
    for (const Case& c : cases) {
        RecordingParts parts;
        AppDelegate delegate(parts.factories());
        // The model exists only once the delegate has been built, and launch reads these values,
        // so they are set between the two.
        parts.model->fakeCamera().existe_ = c.existe;
        parts.model->fakeCamera().estado_ = c.before;
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(parts.model->fakeCamera().estado_, c.after);
    }
}

TEST(AppDelegate, RelaunchTestsFollowTheMirrorAndTheExtraDisplay) {
    // Both are held by pointer so that the test can destroy them midway and call the closures
    // afterwards.
    auto parts = std::make_unique<RecordingParts>();
    auto delegate = std::make_unique<AppDelegate>(parts->factories());
    delegate->applicationDidFinishLaunching();
    testing::FakeModel& model = *parts->model;
    // Copies of the closures, taken after launch has installed them. They stay callable when the
    // camera fake that held one of them is gone.
    auto podeReabrir = model.fakeCamera().podeReabrir;
    auto monitorAtivo = parts->updater->fakeAdiador().monitorAtivo;

    EXPECT_TRUE(podeReabrir());
    EXPECT_FALSE(monitorAtivo());
    model.mirrorViewer = true;
    EXPECT_FALSE(podeReabrir());
    // Switched off again so that the next refusal can come only from the extra display's session.
    // The mirror blocks reopening but does not count as an active monitor, while the session does
    // both.
    model.mirrorViewer = false;
    model.fakeScreen().sessao = true;
    EXPECT_FALSE(podeReabrir());
    EXPECT_TRUE(monitorAtivo());

    // The closures hold the model weakly: once it is gone they answer false.
    delegate.reset();
    // The delegate and the parts both have to let go before the model can be destroyed. The model
    // reference above must not be used from here on.
    parts->model.reset();
    EXPECT_FALSE(podeReabrir());
    EXPECT_FALSE(monitorAtivo());
}

TEST(AppDelegate, RoutesTheMonitorNotificationActions) {
    struct Case {
        AcaoDeAviso acao;
        std::optional<std::string> serial;
        std::vector<std::string> calls;
    };
    // The actions that concern one device need its serial and do nothing without it. Only trazer
    // works either way, and it ignores a serial when given one.
    const Case cases[] = {
        {AcaoDeAviso::sempre, "S1", {"usarCabo S1 sempre"}},
        {AcaoDeAviso::soAgora, "S2", {"usarCabo S2 so-agora"}},
        {AcaoDeAviso::trazer, std::nullopt, {"trazerJanelas"}},
        {AcaoDeAviso::trazer, "S3", {"trazerJanelas"}},
        {AcaoDeAviso::abrir, "S4", {"abrirJanelaDeOferta S4"}},
        {AcaoDeAviso::sempre, std::nullopt, {}},
        {AcaoDeAviso::soAgora, std::nullopt, {}},
        {AcaoDeAviso::abrir, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        RecordingParts parts;
        AppDelegate delegate(parts.factories());
        delegate.applicationDidFinishLaunching();
        // Drops the launch steps, so the journal holds just what the action caused.
        parts.journal.clear();
        parts.model->fakeNotificacoes().aoResponderMonitor(c.acao, c.serial);
        EXPECT_EQ(parts.journal, c.calls);
    }
}

TEST(AppDelegate, ARelaunchPutOffRunsOnceWhenTheExtraDisplayIsFree) {
    RecordingParts parts;
    AppDelegate delegate(parts.factories());
    delegate.applicationDidFinishLaunching();
    int installs = 0;
    // Set after launch, as if an update had been held back while the display was in use.
    parts.updater->fakeAdiador().instalarDepois = [&installs] { ++installs; };

    auto aoFicarLivre = parts.model->fakeScreen().aoFicarLivre;
    aoFicarLivre();
    // The second call finds the slot already emptied by the first, so the count stays at 1.
    // Without that, each time the display became free the installation would run again.
    aoFicarLivre();
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(parts.updater->fakeAdiador().instalarDepois);
}

TEST(AppDelegate, HandsOpenedUrlsOnInOrder) {
    RecordingParts parts;
    AppDelegate delegate(parts.factories());
    // Delivered without a launch beforehand. Each call is passed on as one batch, so two calls
    // give two lists and the URLs are not merged into one.
    delegate.applicationOpenUrls({"quorveline://about", "quorveline://pair"});
    delegate.applicationOpenUrls({"quorveline://control"});
    EXPECT_EQ(parts.openedUrls,
              (std::vector<std::vector<std::string>>{{"quorveline://about", "quorveline://pair"},
                                                     {"quorveline://control"}}));
}

}  // namespace
}  // namespace quorveline::app
