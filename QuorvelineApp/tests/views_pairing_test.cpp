// The pairing window over the real app model and core pairing window: the QR
// code as a scanner reads it, the countdown, the copied link and every close.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QTest>

#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/pairing_view.h"
#include "QuorvelineApp/views/qr_code_view.h"
#include "QuorvelineCore/clipboard/tipos_mime.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/pairing_window.h"
#include "fakes/fake_services.h"
#include "fakes/memory_pasteboard.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;
using namespace std::chrono_literals;

// Runs the real pairing view against a model whose clock and clipboard the tests hold, so time
// passes only when a test moves it. SetUp builds the model, starts it, opens pairing and checks
// that an invitation exists before the view is made over it. Tests then act through the view's
// buttons, keys and close, and check the outcome on both sides: what the view shows, and what the
// model, its pairing window and the clipboard hold. The view's requests to close are only counted,
// so one view can live through several closes.
class PairingViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock and the clipboard have to be in the parts before the model is built from them.
        auto parts = rig.parts();
        parts.hostName = "Estação da Júlia";
        parts.clock = clock;
        parts.geral = clipboard;
        model = std::make_unique<AppModel>(parts);
        ASSERT_TRUE(rig.startRunning(*model));
        model->openPairing();
        ASSERT_TRUE(model->invitation());
        view = std::make_unique<PairingView>(*model, [this] { ++dismissed; });
    }

    // Sets the clock relative to the expiry, so a negative value lands past it: -5000 ms is five
    // seconds after. There must be an invitation, as its expiry is read unchecked, and the tick
    // makes the view take in the new time.
    void leftUntilExpiry(std::chrono::milliseconds left) {
        clock->setNow(*model->invitationExpiresAt() - left);
        view->tick();
    }

    // Members are destroyed in reverse order: the view goes before the model it refers to, and the
    // model before the rig.
    ModelRig rig;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<quorveline::testing::MemoryPasteboard> clipboard =
        std::make_shared<quorveline::testing::MemoryPasteboard>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<PairingView> view;
    int dismissed = 0;
};

TEST_F(PairingViewTest, AScannerReadsExactlyTheInvitationFromTheWindow) {
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const QString png = QString::fromStdString((rig.dir.path() / "pairing.png").string());
    ASSERT_TRUE(view->grab().save(png));

    QProcess zbar;
    // With --raw zbarimg prints the bare payload, without the code type in front; trimming then
    // removes the final line break.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
    // A zbarimg that is not installed fails here too, as the wait returns false when the process
    // never started.
    ASSERT_TRUE(zbar.waitForFinished(30000));
    const std::string uri = model->invitation()->uriString();
    // The host name's first accented letter comes right after "Esta", so this match does not
    // depend on how the link encodes it.
    EXPECT_NE(uri.find("n=Esta"), std::string::npos);
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed().toStdString(), uri);
    EXPECT_EQ(view->fingerprintLabel()->text().toStdString(),
              DeviceIdentifier::shortFingerprint(rig.identity.fingerprint()));
}

TEST_F(PairingViewTest, CountdownDropsTheFractionAndExpiresBelowOneSecond) {
    struct Case {
        std::chrono::milliseconds left;
        bool active;
        int shown;
    };
    // 119800 ms shows 119, not 120. 900 ms drops to 0 and already counts as expired, and a
    // negative rest shows 0 rather than -5.
    for (const Case& c : {Case{120000ms, true, 120}, Case{119800ms, true, 119},
                          Case{1000ms, true, 1}, Case{900ms, false, 0}, Case{-5000ms, false, 0}}) {
        SCOPED_TRACE(c.left.count());
        leftUntilExpiry(c.left);
        EXPECT_EQ(view->showingActive(), c.active);
        EXPECT_EQ(view->remainingSeconds(), c.shown);
        if (c.active) {
            EXPECT_EQ(view->countdownLabel()->text(),
                      QStringLiteral("Vale por %1 s e por um pareamento só").arg(c.shown));
        }
    }
    // Expiry on its own makes no new invitation and keeps the window.
    EXPECT_TRUE(model->invitation());
    EXPECT_EQ(dismissed, 0);
    // A new code from the expired state starts over.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_TRUE(view->showingActive());
    // The clock still stands five seconds past the old expiry, so a full 120 means the new code
    // counts from the present.
    EXPECT_EQ(view->remainingSeconds(), 120);
}

TEST_F(PairingViewTest, EveryCloseOfAValidCodeVoidsIt) {
    const std::vector<std::function<void(PairingView&)>> closes = {
        [](PairingView& v) { v.closeButton()->click(); },
        [](PairingView& v) { QTest::keyClick(&v, Qt::Key_Escape); },
        [](PairingView& v) { EXPECT_FALSE(v.closedByUser()); },
    };
    for (std::size_t i = 0; i < closes.size(); ++i) {
        SCOPED_TRACE(i);
        // The previous round voided its code, so each round opens a new one and ticks the same
        // view into it.
        model->openPairing();
        view->tick();
        ASSERT_TRUE(model->pairingWindow()->isOpen());
        const int before = dismissed;
        closes[i](*view);
        pumpEvents();
        EXPECT_FALSE(model->pairingWindow()->isOpen());
        EXPECT_FALSE(model->invitation());
        EXPECT_GT(dismissed, before);
    }
    // Return in the active state makes nothing new.
    model->openPairing();
    view->tick();
    const auto token = model->invitation()->token;
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(model->invitation()->token, token);
}

TEST_F(PairingViewTest, TheCopiedLinkIsSecretAndLeavesWithTheCode) {
    const std::string uri = model->invitation()->uriString();
    const auto writes = clipboard->changeCount();
    view->copyButton()->click();
    view->copyButton()->click();
    // The second click meets a disabled button, so the clipboard is written once, and that one
    // write carries the link and both markers below.
    EXPECT_EQ(clipboard->changeCount(), writes + 1);
    EXPECT_EQ(clipboard->texto(), uri);
    EXPECT_EQ(clipboard->dados(std::string(mime::interno)), Bytes{'1'});
    const auto hint = clipboard->dados(std::string(mime::dicaDeSenha));
    ASSERT_TRUE(hint);
    EXPECT_EQ(std::string(hint->begin(), hint->end()), "secret");
    EXPECT_EQ(view->copyButton()->text(), QStringLiteral("Copiado"));
    EXPECT_FALSE(view->copyButton()->isEnabled());
    // The manual clock stands still here, so the button's return runs on real time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->copyButton()->isEnabled(); }, 3000));
    EXPECT_EQ(view->copyButton()->text(), QStringLiteral("Copiar link"));

    // Half a second left already counts as expired, which is enough to take the link off the
    // clipboard.
    leftUntilExpiry(500ms);
    EXPECT_NE(clipboard->texto(), uri);

    // What the user copied since then is theirs: expiry leaves it alone.
    QTest::keyClick(view.get(), Qt::Key_Return);
    view->copyButton()->click();
    clipboard->copiar({{std::string(mime::textoUtf8), "lista de compras"}});
    leftUntilExpiry(0ms);
    EXPECT_EQ(clipboard->texto(), "lista de compras");
}

}  // namespace
}  // namespace quorveline::app
