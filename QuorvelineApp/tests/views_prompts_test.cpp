// The pairing and file prompts over the real app model and fake services: what
// they show, the queue behind them, and which keys and closes answer.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/shell/window_scenes.h"
#include "QuorvelineApp/views/outgoing_pairing_view.h"
#include "QuorvelineApp/views/pairing_confirmation_view.h"
#include "QuorvelineApp/views/transfer_confirmation_view.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;

// Feeds events to the real model through the fake server and checks how the prompts follow the
// queues behind them. An answer given in a prompt goes through the model to the server, where the
// journal records it as text such as "server0.pairing(A,no)". One prompt object serves several
// requests in turn: once the front one is answered or withdrawn, the same view moves on to the
// next, and it asks to be dismissed when none is left. The two builders here make requests and
// offers with just the details a test cares about.
PendingPairing request(const std::string& id, const std::string& name,
                       std::optional<std::string> code = std::nullopt) {
    return {id, name, Platform::android, Bytes(32, 0xAB), {}, std::move(code)};
}

TransferCoordinator::IncomingOffer offer(const std::string& id, const std::string& from,
                                         std::size_t files, std::int64_t size = 1000) {
    TransferCoordinator::IncomingOffer o;
    o.transferId = id;
    o.fromDeviceId = from;
    o.fromDisplayName = "Pixel";
    for (std::size_t i = 0; i < files; ++i)
        o.files.push_back({"foto-" + std::to_string(i) + ".jpg", size, std::nullopt});
    // The total follows from the count and the size per file: 50 files of 1000 bytes make 50000,
    // which the prompt shows as 50 KB.
    o.totalBytes = static_cast<std::int64_t>(files) * size;
    return o;
}

// Starts a running model for each test. The views are locals of the tests, so they are gone before
// the model and the counter they refer to.
class PromptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        model = std::make_unique<AppModel>(rig.parts());
        ASSERT_TRUE(rig.startRunning(*model));
    }

    // Pumps the event loop after emitting, so the model and any open prompt have caught up by the
    // time a test checks them.
    void deliver(ControlServerEvent event) {
        rig.server().emit(std::move(event));
        pumpEvents();
    }

    ModelRig rig;
    std::unique_ptr<AppModel> model;
    int dismissed = 0;
    std::function<void()> dismiss = [this] { ++dismissed; };
};

TEST_F(PromptTest, PairingShowsThisComputersFingerprintOrTheComputersCode) {
    deliver(se::PairingConfirmationNeeded{request("phone-1", "Pixel 8")});
    PairingConfirmationView view(*model, dismiss);
    EXPECT_FALSE(view.showingEmpty());
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Autorizar este aparelho?"));
    EXPECT_EQ(view.subtitleLabel()->text(), QStringLiteral("Pixel 8 — android"));
    // The phone shows this computer's fingerprint: that is what to compare.
    EXPECT_EQ(view.codeLabel()->text().toStdString(),
              DeviceIdentifier::shortFingerprint(rig.identity.fingerprint()));
    EXPECT_TRUE(view.autorizar()->isEnabled());

    // Answering the first request frees the front of the queue, so the view already on screen
    // moves to the second without being rebuilt.
    model->respondToPairing(false);
    deliver(se::PairingConfirmationNeeded{request("mac-1", "Estúdio", "012345")});
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Parear com este computador?"));
    // The six digits are split in the middle for reading, and the leading zero stays.
    EXPECT_EQ(view.codeLabel()->text(), QStringLiteral("012 345"));
    EXPECT_EQ(view.deviceIdLabel()->text(), QStringLiteral("mac-1"));
    view.adjustSize();
    view.grab().save(QStringLiteral("prompt-confirm-pairing.png"));
}

TEST_F(PromptTest, NamesFromDevicesStayOnOneLineWithTheirTricksVisible) {
    // U+202E turns the reading direction, so unescaped the end of this name would read as
    // "exe.jpg". The trailing space is kept as well, hence the two spaces before the dash below.
    deliver(se::PairingConfirmationNeeded{request("id\nx", "Pixel\n\u202Egpj.exe\u202C ")});
    PairingConfirmationView view(*model, dismiss);
    EXPECT_EQ(view.subtitleLabel()->text(),
              QStringLiteral("Pixel\\n\\u{202E}gpj.exe\\u{202C}  — android"));
    EXPECT_EQ(view.deviceIdLabel()->text(), QStringLiteral("id\\nx"));
}

TEST_F(PromptTest, OnlyEscapeOrAClickAnswersAndTheQueueNeverSwapsTheSubjectUnderTheClick) {
    deliver(se::PairingConfirmationNeeded{request("A", "Um")});
    deliver(se::PairingConfirmationNeeded{request("B", "Dois")});
    PairingConfirmationView view(*model, dismiss);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    // A second request waits behind the one on screen.
    EXPECT_EQ(view.subtitleLabel()->text(), QStringLiteral("Um — android"));
    // Focus starts on the refusing button, so a key pressed by habit never lands on the one that
    // authorises.
    EXPECT_EQ(view.focusWidget(), view.recusar());

    // The keys go straight to the focused button, where Space would normally count as a click.
    // None of them may answer, not even with a refusal.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        QTest::keyClick(view.recusar(), key);
    pumpEvents();
    EXPECT_EQ(model->pendingPairing()->deviceId, "A");
    EXPECT_FALSE(rig.journal->contains("server0.pairing(A,no)"));

    QTest::keyClick(view.recusar(), Qt::Key_Escape);
    pumpEvents();
    EXPECT_TRUE(rig.journal->contains("server0.pairing(A,no)"));
    // The next request shows, its "Autorizar" held back for a second.
    EXPECT_EQ(view.subtitleLabel()->text(), QStringLiteral("Dois — android"));
    EXPECT_FALSE(view.autorizar()->isEnabled());
    EXPECT_EQ(dismissed, 0);
    // This click comes inside the guard time, as if aimed at the request that has just left. The
    // button is still disabled, so nothing reaches the server.
    QTest::mouseClick(view.autorizar(), Qt::LeftButton);
    EXPECT_FALSE(rig.journal->contains("server0.pairing(B,yes)"));
    // The extra 100 ms leaves room for the timer to fire late.
    QTest::qWait(PairingConfirmationView::kGuardMs + 100);
    EXPECT_TRUE(view.autorizar()->isEnabled());
    QTest::mouseClick(view.autorizar(), Qt::LeftButton);
    EXPECT_TRUE(rig.journal->contains("server0.pairing(B,yes)"));
    // The count was still 0 after the first answer, because B was waiting; only the emptied queue
    // dismisses the prompt.
    EXPECT_EQ(dismissed, 1);
}

TEST_F(PromptTest, RequestsLeaveTheQueueOnlyByTheirOwnEnd) {
    deliver(se::PairingConfirmationNeeded{request("A", "Um")});
    deliver(se::PairingConfirmationNeeded{request("B", "Dois")});
    // Another device's failed proof takes nothing; a repeat keeps its place.
    deliver(se::PairingRejected{PairingWindow::Rejection::invalidProof});
    // The repeat replaces A's details where it stands, so the queue stays at two and A remains in
    // front with its new name.
    deliver(se::PairingConfirmationNeeded{request("A", "Um de novo")});
    ASSERT_EQ(model->filaDePareamentos().size(), 2u);
    EXPECT_EQ(model->pendingPairing()->displayName, "Um de novo");
    TrustedPeer paired;
    paired.deviceId = "B";
    // Completion is matched by device id: B leaves from behind A, and the request on screen does
    // not change.
    deliver(se::PairingCompleted{paired});
    ASSERT_EQ(model->filaDePareamentos().size(), 1u);
    EXPECT_EQ(model->pendingPairing()->deviceId, "A");

    // Beyond the limit, a newcomer is refused at once.
    for (std::size_t i = 1; i < AppModel::kPareamentosNaFila; ++i)
        deliver(se::PairingConfirmationNeeded{request("q" + std::to_string(i), "Fila")});
    // A already holds one place and the loop above starts at 1, so the queue is exactly full when
    // this one arrives.
    deliver(se::PairingConfirmationNeeded{request("extra", "Demais")});
    EXPECT_EQ(model->filaDePareamentos().size(), AppModel::kPareamentosNaFila);
    EXPECT_TRUE(rig.journal->contains("server0.pairing(extra,no)"));

    // Closing the prompt from its title bar refuses what it shows.
    PairingConfirmationView view(*model, dismiss);
    view.closedByUser();
    EXPECT_TRUE(rig.journal->contains("server0.pairing(A,no)"));
}

TEST_F(PromptTest, WithoutAnIdentityAPhoneRequestCannotBeAuthorised) {
    // A model whose identity never loads.
    ModelRig other;
    // The flag is set before the parts are taken, and this model is not started; the event goes
    // straight to its handler instead of through a server.
    other.failIdentity = true;
    AppModel bare(other.parts());
    bare.handle(se::PairingConfirmationNeeded{request("A", "Um")});
    PairingConfirmationView view(bare, dismiss);
    // There is no fingerprint to compare, so the view shows a dash and keeps the authorising
    // button disabled.
    EXPECT_EQ(view.codeLabel()->text(), QStringLiteral("—"));
    EXPECT_FALSE(view.autorizar()->isEnabled());
}

TEST_F(PromptTest, OutgoingPairingFollowsTheAttemptAndItsCloseCancels) {
    // With no attempt under way the view is empty from the start, and its one dismissal has
    // arrived once events are pumped.
    OutgoingPairingView empty(*model, dismiss);
    EXPECT_TRUE(empty.showingEmpty());
    pumpEvents();
    EXPECT_EQ(dismissed, 1);

    DiscoveredDevice device;
    device.record.deviceId = "mac-2";
    device.record.displayName = "Estúdio";
    device.record.platform = Platform::macos;
    device.record.fingerprint = Bytes(32, 7);
    device.record.protocolVersion = 1;
    model->pedirPareamento(device);
    pumpEvents();
    ASSERT_TRUE(model->pareamentoSaindo());
    OutgoingPairingView view(*model, dismiss);
    // The attempt has no code yet, so the place for it shows dashes while the button already
    // offers to cancel.
    EXPECT_EQ(view.codeLabel()->text(), QStringLiteral("— — —"));
    EXPECT_EQ(view.button()->text(), QStringLiteral("Cancelar"));
    view.closedByUser();
    EXPECT_FALSE(model->pareamentoSaindo());
}

TEST_F(PromptTest, TransferPromptListsTheOfferAndAnswersTheOneOnScreen) {
    // 1500 bytes read as 2 KB because a kilobyte is 1000 bytes here and the result is rounded.
    deliver(se::IncomingTransfer{offer("t1", "P1", 1, 1500)});
    TransferConfirmationView view(*model, dismiss);
    EXPECT_EQ(view.subtitleLabel()->text(), QStringLiteral("Pixel quer enviar 1 arquivo — 2 KB"));
    EXPECT_TRUE(view.destination()->text().startsWith(QStringLiteral("Serão gravados em ")));

    // A second phone's offer waits; the list is the first's.
    deliver(se::IncomingTransfer{offer("t2", "P2", 50)});
    // The row count stays at 1 although 50 files wait behind it, so the list belongs to the offer
    // being answered.
    EXPECT_EQ(view.list()->model()->rowCount(), 1);
    // The close refuses t1 and moves the same view on to t2 at once, without events being pumped
    // in between.
    view.closedByUser();
    EXPECT_TRUE(rig.journal->contains("server0.transfer(t1,no)"));
    EXPECT_EQ(view.subtitleLabel()->text(),
              QStringLiteral("Pixel quer enviar 50 arquivos — 50 KB"));
    EXPECT_EQ(view.list()->model()->rowCount(), 50);
    EXPECT_LE(view.list()->height(), TransferConfirmationView::kListHeight);
    view.adjustSize();
    view.grab().save(QStringLiteral("prompt-confirm-transfer.png"));
    // The second offer took the first one's place on screen, so accepting is held back here as in
    // the pairing prompt.
    EXPECT_FALSE(view.receber()->isEnabled());
    QTest::qWait(TransferConfirmationView::kGuardMs + 100);
    QTest::mouseClick(view.receber(), Qt::LeftButton);
    EXPECT_TRUE(rig.journal->contains("server0.transfer(t2,yes)"));
    EXPECT_EQ(model->transfers().front().transferId, "t2");
    EXPECT_EQ(dismissed, 1);
}

TEST_F(PromptTest, AnOfferWithdrawnElsewhereEmptiesThePromptAndClosesIt) {
    deliver(se::IncomingTransfer{offer("t1", "P1", 2)});
    // Both offers come from P1, so the end of that one session can later take the offer that
    // remains.
    deliver(se::IncomingTransfer{offer("t2", "P1", 2)});
    TransferConfirmationView view(*model, dismiss);
    // This event names a transfer, so it removes only t1; the session event further down names the
    // device and removes whatever it still has waiting.
    deliver(se::TransferFailed{"t1", "cancelled"});
    // Only the withdrawn offer leaves.
    ASSERT_TRUE(model->pendingTransfer());
    EXPECT_EQ(model->pendingTransfer()->transferId, "t2");
    // The device's link ends: its offers go, the prompt says so and closes.
    deliver(se::SessionClosed{"P1", "conexão encerrada pelo par"});
    EXPECT_TRUE(view.showingEmpty());
    EXPECT_EQ(view.emptyLabel()->text(), QStringLiteral("Nenhuma transferência pendente."));
    pumpEvents();
    EXPECT_EQ(dismissed, 1);
    // The offer went away on its own, so no refusal is sent for it.
    EXPECT_FALSE(rig.journal->contains("server0.transfer(t2,no)"));
}

TEST_F(PromptTest, ClosingThePromptWindowRefusesOnlyWhatItShows) {
    WindowContent content = WindowContent::standard();
    // Declared before it is filled because the factory's close callback refers to it. That
    // callback holds the scenes by reference but copies the id, as it runs after the factory call
    // has returned.
    std::unique_ptr<WindowScenes> scenes;
    scenes = std::make_unique<WindowScenes>([&](const std::string& id) {
        return content.make(id, {*model, model.get(), [&, id] { scenes->close(id); }});
    });
    deliver(se::IncomingTransfer{offer("t1", "P1", 1)});
    deliver(se::IncomingTransfer{offer("t2", "P2", 2)});
    ASSERT_TRUE(scenes->open("confirm-transfer"));
    QWidget* window = scenes->window("confirm-transfer");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Arquivos recebidos"));

    // The title bar's close declines the first; the window stays for the second.
    window->close();
    pumpEvents();
    EXPECT_TRUE(rig.journal->contains("server0.transfer(t1,no)"));
    // The same pointer shows that the window was kept for t2, not closed and opened again.
    ASSERT_EQ(scenes->window("confirm-transfer"), window);
    EXPECT_TRUE(window->isVisible());
    window->close();
    pumpEvents();
    EXPECT_TRUE(rig.journal->contains("server0.transfer(t2,no)"));
    // A deferred delete can stay queued when no event loop is running, so it is forced here before
    // the lookup is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(scenes->window("confirm-transfer"), nullptr);

    // Closed by the program (the answer given elsewhere), nothing is sent.
    deliver(se::IncomingTransfer{offer("t3", "P1", 1)});
    ASSERT_TRUE(scenes->open("confirm-transfer"));
    // This goes through the scenes and not through the widget's own close, which is what separates
    // the program closing the window from the user refusing.
    scenes->close("confirm-transfer");
    EXPECT_FALSE(rig.journal->contains("server0.transfer(t3,no)"));
}

}  // namespace
}  // namespace quorveline::app
