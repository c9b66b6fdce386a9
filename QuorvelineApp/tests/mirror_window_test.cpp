// What the mirror window shows in each phase, and its picker, over a driver
// with a fake server and no viewer.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>

#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/mirror/mirror_driver.h"
#include "QuorvelineApp/mirror/mirror_window.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using testing::FakeServer;
using testing::SharedJournal;

// The row is already connected, and its name is built from the id, so the tests can expect "Nome
// b" for the device "b".
PeerRow janelaRow(const std::string& id, Platform platform) {
    PeerRow row;
    row.peer.deviceId = id;
    row.peer.displayName = "Nome " + id;
    row.peer.platform = platform;
    row.isConnected = true;
    return row;
}

class MirrorWindowFixture : public ::testing::Test {
  protected:
    // The lambdas read the fixture's members at the time of each call, so peers replaced later are
    // seen without building a new driver. The window refers to the driver and is declared after
    // it, so it is destroyed first.
    MirrorWindowFixture() {
        MirrorDriver::Arredores a;
        a.server = [this] { return server; };
        a.peers = [this] { return peers; };
        driver = std::make_unique<MirrorDriver>(std::move(a));
        window = std::make_unique<MirrorWindow>(nullptr, *driver);
    }
    // The fixture doesn't show the window, so isVisible would be false for its children;
    // isVisibleTo asks whether a widget would appear if the window did. The result is the first
    // match, or null when no widget of that name is visible.
    template <typename W>
    W* visible(const char* name) {
        for (W* w : window->findChildren<W*>(QString::fromLatin1(name)))
            if (w->isVisibleTo(window.get()))
                return w;
        return nullptr;
    }
    std::string text(const char* name) {
        QLabel* label = visible<QLabel>(name);
        return label ? label->text().toStdString() : "<none>";
    }
    // Replacing the list tells the window nothing by itself; refresh makes it read the peers
    // again.
    void setPeers(std::vector<PeerRow> rows) {
        peers = std::move(rows);
        window->refresh();
    }

    std::shared_ptr<SharedJournal> journal = std::make_shared<SharedJournal>();
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>(journal, 1);
    std::vector<PeerRow> peers;
    std::unique_ptr<MirrorDriver> driver;
    std::unique_ptr<MirrorWindow> window;
};

TEST_F(MirrorWindowFixture, WithoutAPhoneTheTitleSaysWhyAndNothingCanBeAsked) {
    EXPECT_EQ(window->minimumSize(), QSize(420, 520));
    EXPECT_EQ(text("title"), "Nenhum aparelho conectado");
    EXPECT_EQ(text("summary"), "Sem espelhamento");
    EXPECT_FALSE(visible<QWidget>("requestButton"));
    // A connected Mac changes the reason in the title: a device is there, but it is not an
    // Android.
    setPeers({janelaRow("mac", Platform::macos)});
    EXPECT_EQ(text("title"), "Nenhum Android conectado");
}

TEST_F(MirrorWindowFixture, ThePickerAsksForAChoiceThenRequestsTheChosenPhone) {
    setPeers({janelaRow("a", Platform::android), janelaRow("b", Platform::android)});
    auto* picker = visible<QComboBox>("picker");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("Escolher..."));
    // The three items are the prompt and the two phones, so index 2 below is the phone "b".
    EXPECT_EQ(picker->count(), 3);
    auto* request = visible<VelumbraButton>("requestButton");
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->isEnabled());
    EXPECT_DOUBLE_EQ(static_cast<QGraphicsOpacityEffect*>(request->graphicsEffect())->opacity(),
                     0.4);
    EXPECT_EQ(text("title"), "Qual aparelho?");

    picker->setCurrentIndex(2);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it itself.
    Q_EMIT picker->activated(2);
    QTest::qWait(20);
    EXPECT_EQ(driver->escolhaDaJanela().aparelho, "b");
    // The button is looked up again after the event loop has run, so the test doesn't rely on the
    // window keeping the same widget.
    request = visible<VelumbraButton>("requestButton");
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->isEnabled());
    EXPECT_EQ(text("title"), "Nome b");
    request->click();
    EXPECT_EQ(driver->mirror().phase, MirrorState::Phase::requesting());
    EXPECT_EQ(driver->mirror().deviceId, "b");
    EXPECT_EQ(text("summary"), "Esperando o aparelho autorizar");
    EXPECT_EQ(text("hint"), "Autorize no aparelho — o Android pede a captura no próprio sistema.");
    EXPECT_TRUE(visible<QWidget>("stopButton"));
    EXPECT_FALSE(visible<QWidget>("controlButton"));

    // Stopped: the same phone stays marked and one click asks again.
    visible<QAbstractButton>("stopButton")->click();
    QTest::qWait(20);
    EXPECT_EQ(driver->mirror().phase, MirrorState::Phase::idle());
    request = visible<VelumbraButton>("requestButton");
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->isEnabled());
    EXPECT_EQ(text("title"), "Nome b");
    EXPECT_EQ(visible<QComboBox>("picker")->currentText(), QStringLiteral("Nome b"));
}

TEST_F(MirrorWindowFixture, ACameraRequestSaysSoAndTheStatusLineFollowsControl) {
    setPeers({janelaRow("a", Platform::android)});
    AlvoDoEspelho::EscolhaDaJanela escolha;
    // Only the source is set and no device is chosen, yet the request below goes to "a", the one
    // phone connected.
    escolha.fonte = MirrorSource::camera;
    driver->setEscolhaDaJanela(escolha);
    auto* request = visible<VelumbraButton>("requestButton");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->text(), QStringLiteral("Usar a câmera"));
    request->click();
    // The mirror id is created by the request, so the expected line takes it from the driver's
    // state; reading it before the click would be too early.
    EXPECT_TRUE(journal->contains("server1.mirror(a," + *driver->mirror().mirrorId +
                                  ",auto,camera,front)"));
    EXPECT_EQ(text("hint"), "Autorize no aparelho — ele vai pedir para usar a câmera.");
    EXPECT_EQ(text("statusLine"), "Esperando o aparelho autorizar");
}

}  // namespace
}  // namespace quorveline::app
