// The mirror driver over a fake server and a fake viewer whose events come
// from another thread, as the real viewer's do.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <thread>

#include "QuorvelineApp/mirror/mirror_driver.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using testing::FakeServer;
using testing::SharedJournal;
namespace se = server_event;
namespace ve = mirror::viewer_event;

// Notes each call in a journal it shares with the test and keeps the driver's handler, so that
// tests can raise viewer events. The journal is shared because the driver may destroy the viewer
// before the test reads what it did.
class FakeMirrorViewer final : public mirror::MirrorViewer {
  public:
    FakeMirrorViewer(std::string mirrorId, EventHandler onEvent,
                     std::shared_ptr<SharedJournal> journal)
        : MirrorViewer(std::move(mirrorId)),
          onEvent_(std::move(onEvent)),
          journal_(std::move(journal)) {}
    void accept(const std::string& offer) override {
        journal_->add("viewer.accept(" + offer + ")");
    }
    // A missing index is written as -1, which tells it apart from a real index of 0.
    void add(const std::string& candidate, const std::optional<std::string>&,
             std::optional<std::int64_t> index) override {
        journal_->add("viewer.add(" + candidate + "," + std::to_string(index.value_or(-1)) + ")");
    }
    void attach(std::shared_ptr<mirror::VideoRenderer>) override { journal_->add("viewer.attach"); }
    void detach(const mirror::VideoRenderer*) override { journal_->add("viewer.detach"); }
    // The Closed event is raised inside the call, while the driver may still be tearing the
    // session down. A driver that took it for news of the current session would overwrite the
    // phase it had just set.
    void close() override {
        journal_->add("viewer.close");
        onEvent_(ve::Closed{});
    }
    // As the library does: from one of its own threads.
    void emitFromThread(mirror::ViewerEvent event) {
        // After the join the handler has returned, but its effect on the driver is not yet
        // visible. The driver applies it when the main thread's events are processed, so callers
        // follow this with pumpUntil.
        std::thread([handler = onEvent_, event] { handler(event); }).join();
    }

  private:
    EventHandler onEvent_;
    std::shared_ptr<SharedJournal> journal_;
};

// Two switches, autorizado and disponivel, choose how the camera answers. The fields written by
// calls that may come from another thread are atomic, so that the test can read them meanwhile.
class FakeSink final : public SumidouroDaCameraPort {
  public:
    bool autorizar() override { return autorizado; }
    // The name is recorded even when the sink is unavailable, so nomes counts attempts and not
    // successes.
    bool ligar(const std::string& nome) override {
        nomes.push_back(nome);
        conectado_ = disponivel;
        return disponivel;
    }
    void desligar() override {
        conectado_ = false;
        ++desligamentos;
    }
    bool conectado() const override { return conectado_; }
    void renderFrame(const mirror::VideoFrame&) override { ++frames; }

    bool autorizado = true;
    bool disponivel = true;
    std::atomic<bool> conectado_{false};
    std::vector<std::string> nomes;
    std::atomic<int> desligamentos{0};
    std::atomic<int> frames{0};
};

// Viewer events reach the driver through the Qt event loop, so waiting has to process events and
// not just sleep. The result is a last look at the condition, not whether time ran out. With a
// condition that is never true this is a fixed wait, used to show that nothing late arrives.
bool pumpUntil(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Builds a driver over fakes, with a connected Android phone and a connected Mac as peers. Calls
// to handle act at once on the test's thread; events raised by the viewer need pumping first.
class MirrorDriverFixture : public ::testing::Test {
  protected:
    MirrorDriverFixture() {
        MirrorDriver::Arredores a;
        a.server = [this] { return server; };
        // Read at each call, so peers may be filled in after the driver is built.
        a.peers = [this] { return peers; };
        a.log = [this](const std::string& line) { logs.push_back(line); };
        a.makeViewer = [this](const std::string& id, mirror::MirrorViewer::EventHandler onEvent) {
            // Copied before the next statement moves the handler away. The copy outlives the
            // viewer and the driver, which the last test relies on.
            lastHandler = onEvent;
            auto v = std::make_unique<FakeMirrorViewer>(id, std::move(onEvent), journal);
            // The driver owns the viewer; this pointer is only borrowed and dangles once the
            // session is torn down. After that, look at the journal instead.
            viewer = v.get();
            journal->add("viewer.new(" + id + ")");
            return v;
        };
        a.sumidouro = sink;
        driver = std::make_unique<MirrorDriver>(std::move(a));
        PeerRow phone;
        phone.peer.deviceId = "phone";
        phone.peer.displayName = "Telefone";
        phone.peer.platform = Platform::android;
        phone.isConnected = true;
        // The Mac is a connected copy of the phone, so a difference in treatment can come only
        // from its platform or id.
        PeerRow mac = phone;
        mac.peer.deviceId = "mac";
        mac.peer.platform = Platform::macos;
        peers = {phone, mac};
    }

    std::string mirrorId() const { return driver->mirror().mirrorId.value_or(""); }
    std::string controlId() const { return driver->control().controlId.value_or(""); }

    // Requested, accepted, offered, answered and live.
    void goLive(MirrorSource source = MirrorSource::screen) {
        driver->startMirror("phone", MirrorQuality::automatic, source, std::nullopt);
        // The response must carry the id the driver has just made up, because a response with
        // another id is dropped.
        driver->handle(se::MirrorResponse{"phone", {mirrorId(), true, std::nullopt}});
        driver->handle(se::MirrorOffer{"phone", {mirrorId(), "v=0 offer"}});
        // A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_NE(viewer, nullptr);
        // A received track is enough to go live, with no Connected event before it.
        viewer->emitFromThread(ve::TrackReceived{});
        ASSERT_TRUE(
            pumpUntil([&] { return driver->mirror().phase == MirrorState::Phase::live(); }));
    }
    // Needs a live mirror, since startControl does nothing without one. No pumping is needed, as
    // the response is handled within the call.
    void controlActive() {
        driver->startControl();
        driver->handle(se::ControlResponse{"phone", {controlId(), true, std::nullopt}});
        ASSERT_EQ(driver->control().phase, ControlState::Phase::active());
    }

    std::shared_ptr<SharedJournal> journal = std::make_shared<SharedJournal>();
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>(journal, 1);
    std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
    std::vector<PeerRow> peers;
    std::vector<std::string> logs;
    FakeMirrorViewer* viewer = nullptr;
    mirror::MirrorViewer::EventHandler lastHandler;
    // Declared last and so destroyed first: closing its viewer still writes to the journal and
    // raises an event, and both need the members above.
    std::unique_ptr<MirrorDriver> driver;
};

// Follows one session in order: request, response, offer, candidates both ways, answer, live,
// statistics.
TEST_F(MirrorDriverFixture, APhonesWholeSessionRelaysSignallingAndGoesLive) {
    driver->startMirror("phone", MirrorQuality::automatic, MirrorSource::screen, std::nullopt);
    const std::string id = mirrorId();
    // The length is that of a UUID in text form, 32 digits and 4 hyphens. Upper-casing it must
    // change nothing.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id, QString::fromStdString(id).toUpper().toStdString());
    EXPECT_EQ(driver->mirror().phase, MirrorState::Phase::requesting());
    EXPECT_TRUE(journal->contains("server1.mirror(phone," + id + ",auto,screen,-)"));
    EXPECT_EQ(logs.back(), "pedindo screen a phone");
    // A second request while one runs does nothing, even for another device.
    driver->startMirror("mac", MirrorQuality::automatic, MirrorSource::screen, std::nullopt);
    EXPECT_EQ(mirrorId(), id);

    // A response to an earlier request has to be dropped, or it would move the current request
    // forward without the phone having accepted it.
    driver->handle(se::MirrorResponse{"phone", {"older", true, std::nullopt}});
    EXPECT_EQ(logs.back(), "resposta de espelhamento descartada: veio older, esperava " + id);
    driver->handle(se::MirrorResponse{"phone", {id, true, std::nullopt}});
    EXPECT_EQ(driver->mirror().phase, MirrorState::Phase::negotiating());

    driver->handle(se::MirrorIce{"phone", {id, "candidate:early", "0", std::nullopt}});
    driver->handle(se::MirrorOffer{"phone", {id, "v=0 offer"}});
    driver->handle(se::MirrorIce{"phone", {id, "candidate:1", "0", 0}});
    EXPECT_TRUE(journal->contains("viewer.accept(v=0 offer)"));
    EXPECT_TRUE(journal->contains("viewer.add(candidate:1,0)"));
    EXPECT_FALSE(journal->contains("viewer.add(candidate:early,-1)")) << "no viewer yet: dropped";
    EXPECT_TRUE(driver->mirrorViewer());

    viewer->emitFromThread(ve::Answer{"v=0 answer"});
    viewer->emitFromThread(ve::Ice{"candidate:2", "0", 0});
    viewer->emitFromThread(ve::Connected{});
    // Connected was raised last, so once the phase is live the answer and the candidate before it
    // have been relayed too.
    ASSERT_TRUE(pumpUntil([&] { return driver->mirror().phase == MirrorState::Phase::live(); }));
    EXPECT_TRUE(journal->contains("server1.answer(phone," + id + ",v=0 answer)"));
    EXPECT_TRUE(journal->contains("server1.ice(phone," + id + ",candidate:2,0,0)"));
    viewer->emitFromThread(ve::TrackReceived{});
    MirrorStatsPayload stats;
    stats.mirrorId = id;
    stats.width = 720;
    driver->handle(se::MirrorStats{"phone", stats});
    EXPECT_EQ(driver->mirror().stats, stats);
    EXPECT_TRUE(sink->nomes.empty()) << "a screen mirror never feeds the camera";
}

// The Mac is refused by the driver itself, with no request to the server. The state still names
// the device, so the window can say which one was refused, but it holds no mirror id.
TEST_F(MirrorDriverFixture, ARefusedOrForeignStartChangesWhatTheSpecSays) {
    driver->startMirror("mac", MirrorQuality::automatic, MirrorSource::camera, MirrorFacing::front);
    EXPECT_EQ(driver->mirror().phase,
              MirrorState::Phase::declined(MirrorDeclineReason::unsupported));
    EXPECT_EQ(driver->mirror().deviceId, "mac");
    EXPECT_FALSE(driver->mirror().mirrorId);
    EXPECT_EQ(logs.back(), "camera não pedido a mac: macos não manda tela");
    EXPECT_FALSE(journal->contains("server1.mirror(mac,"));

    driver->startMirror("phone", MirrorQuality::automatic, MirrorSource::screen, std::nullopt);
    // A refusal without a reason is logged as "-" and shown as a plain decline.
    driver->handle(se::MirrorResponse{"phone", {mirrorId(), false, std::nullopt}});
    EXPECT_EQ(logs.back(), "espelhamento recusado: -");
    EXPECT_EQ(driver->mirror().phase, MirrorState::Phase::declined(MirrorDeclineReason::declined));
    // One line each for the refused Mac, the request to the phone and the phone's refusal.
    EXPECT_EQ(logs.size(), 3u);
}

// Matching ids are not enough: an event must also come from the session's own device. Whole states
// are compared, so a change in any compared field shows up.
TEST_F(MirrorDriverFixture, EventsOfAnotherDeviceWithTheLiveIdsChangeNothing) {
    goLive();
    controlActive();
    const MirrorState mirror = driver->mirror();
    const ControlState control = driver->control();
    driver->handle(se::MirrorStopped{"mac", {mirrorId(), MirrorStopReason::user, {}, {}}});
    driver->handle(se::ControlStopped{"mac", {controlId(), ControlStopReason::error, {}}});
    driver->handle(se::MirrorStats{"mac", {mirrorId(), 1, 1, 1, 1, {}, {}}});
    driver->handle(se::MirrorIce{"mac", {mirrorId(), "candidate:x", "0", 0}});
    EXPECT_EQ(driver->mirror(), mirror);
    EXPECT_EQ(driver->control(), control);
    EXPECT_FALSE(journal->contains("viewer.add(candidate:x,0)"));
}

// Ending the mirror also ends control, but only on this side. The phone has already stopped, so no
// stopControl is sent to it.
TEST_F(MirrorDriverFixture, ThePhonesLockStopEndsControlWithoutAControlStop) {
    goLive();
    controlActive();
    driver->send({ControlText{"A"}});
    EXPECT_TRUE(journal->contains("server1.input(phone," + controlId() +
                                  ",{\"kind\":\"text\",\"text\":\"A\"})"));
    driver->handle(se::MirrorStopped{
        "phone", {mirrorId(), MirrorStopReason::revoked, {}, MirrorStopCause::screenLocked}});
    EXPECT_EQ(logs.back(), "espelhamento encerrado pelo aparelho: revoked (screen_locked)");
    EXPECT_EQ(driver->mirror().phase, MirrorState::Phase::stopped(MirrorStopReason::revoked,
                                                                  MirrorStopCause::screenLocked));
    // The device stays named after the end while the ids are cleared, so later events with the old
    // ids match no session.
    EXPECT_EQ(driver->mirror().deviceId, "phone");
    EXPECT_FALSE(driver->mirror().mirrorId);
    EXPECT_FALSE(driver->mirrorViewer());
    EXPECT_TRUE(journal->contains("viewer.close"));
    EXPECT_EQ(driver->control().phase,
              ControlState::Phase::stopped(ControlStopReason::mirrorEnded));
    EXPECT_FALSE(driver->control().controlId);
    for (const auto& line : journal->lines())
        EXPECT_EQ(line.find("stopControl"), std::string::npos) << line;
    // The closed viewer's own late event finds no session.
    pumpUntil([] { return false; }, 100);
    // Had the late Closed counted as an event of a live session, the phase would now be stopped
    // with the reason disconnected, and the lock screen as the cause would be lost.
    EXPECT_EQ(driver->mirror().phase, MirrorState::Phase::stopped(MirrorStopReason::revoked,
                                                                  MirrorStopCause::screenLocked));
}

// A connection that fails before going live gets its own text, different from one that drops
// later. The phone is told with the reason error, since it still believes the session is running.
TEST_F(MirrorDriverFixture, ViewerFailureTellsThePhoneThenTearsDown) {
    driver->startMirror("phone", MirrorQuality::automatic, MirrorSource::screen, std::nullopt);
    const std::string id = mirrorId();
    driver->handle(se::MirrorResponse{"phone", {id, true, std::nullopt}});
    driver->handle(se::MirrorOffer{"phone", {id, "lixo"}});
    viewer->emitFromThread(ve::Closed{});  // while negotiating: nothing
    viewer->emitFromThread(ve::Failed{"oferta ruim"});
    ASSERT_TRUE(pumpUntil([&] { return !driver->mirror().phase.running(); }));
    EXPECT_EQ(driver->mirror().phase,
              MirrorState::Phase::failed("A conexão de vídeo com o aparelho não se estabeleceu."));
    EXPECT_TRUE(journal->contains("server1.stopMirror(phone," + id + ",error)"));
    // The whole log is searched, so the line need not be the last one.
    EXPECT_TRUE(std::find(logs.begin(), logs.end(), "espelhamento falhou: oferta ruim") !=
                logs.end());
}

// Each ending is followed by a new goLive on the same driver, which also shows that an ended
// session does not block the next. Failed gives an error text, while Closed when live counts as a
// disconnection.
TEST_F(MirrorDriverFixture, LiveThenClosedOrFailedOrLeftTheNetwork) {
    goLive();
    viewer->emitFromThread(ve::Failed{"ice"});
    ASSERT_TRUE(pumpUntil([&] { return !driver->mirror().phase.running(); }));
    EXPECT_EQ(driver->mirror().phase,
              MirrorState::Phase::failed("A conexão de vídeo com o aparelho caiu."));

    goLive();
    viewer->emitFromThread(ve::Closed{});
    ASSERT_TRUE(pumpUntil([&] { return !driver->mirror().phase.running(); }));
    EXPECT_EQ(driver->mirror().phase,
              MirrorState::Phase::stopped(MirrorStopReason::disconnected, std::nullopt));

    goLive();
    // The departure of a device outside the session must not touch it.
    driver->aparelhoSaiu("mac");
    EXPECT_EQ(driver->mirror().phase, MirrorState::Phase::live());
    driver->aparelhoSaiu("phone");
    EXPECT_EQ(driver->mirror().phase, MirrorState::Phase::failed("o aparelho saiu da rede"));
    EXPECT_TRUE(driver->mirrorViewer()) << "only the phase changes";
}

// Control can be asked for again after a decline, after the user's stop and after the phone's
// stop. Each round starts from the phase the last one left.
TEST_F(MirrorDriverFixture, ControlRequestsInputAndStops) {
    driver->startControl();  // not live: nothing
    EXPECT_EQ(driver->control().phase, ControlState::Phase::idle());
    goLive();
    driver->startControl();
    const std::string id = controlId();
    EXPECT_EQ(driver->control().phase, ControlState::Phase::requesting());
    driver->startControl();
    EXPECT_EQ(controlId(), id) << "a second request while the first waits does nothing";
    EXPECT_TRUE(journal->contains("server1.control(phone," + id + "," + mirrorId() + ")"));
    // Input is relayed only while control is active. This one is sent while the request waits and
    // the next after the refusal; the loop below checks that neither reached the server.
    driver->send({ControlText{"early"}});
    driver->handle(
        se::ControlResponse{"phone", {id, false, ControlDeclineReason::serviceDisabled}});
    EXPECT_EQ(logs.back(), "controle recusado: service_disabled");
    EXPECT_EQ(driver->control().phase,
              ControlState::Phase::declined(ControlDeclineReason::serviceDisabled));
    driver->send({ControlText{"declined"}});
    for (const auto& line : journal->lines())
        EXPECT_EQ(line.find(".input("), std::string::npos) << line;

    controlActive();
    const std::string second = controlId();
    // A stop from this side is sent to the phone with the reason user, unlike a stop that the
    // phone itself reports.
    driver->stopControl();
    EXPECT_TRUE(journal->contains("server1.stopControl(phone," + second + ",user)"));
    EXPECT_EQ(driver->control().phase, ControlState::Phase::stopped(ControlStopReason::user));

    controlActive();
    driver->handle(se::ControlStopped{"phone", {controlId(), ControlStopReason::rateLimited, {}}});
    EXPECT_EQ(logs.back(), "controle encerrado: rate_limited");
    EXPECT_EQ(driver->control().phase,
              ControlState::Phase::stopped(ControlStopReason::rateLimited));

    // The user's own stop leaves the mirror idle, not stopped. Control had already ended as
    // rateLimited, and the end of the mirror replaces that reason with mirrorEnded.
    driver->stopMirror();
    EXPECT_EQ(driver->mirror().phase, MirrorState::Phase::idle());
    EXPECT_EQ(driver->control().phase,
              ControlState::Phase::stopped(ControlStopReason::mirrorEnded));
}

// Three camera sessions in a row: a working sink, an unavailable one and one without permission.
// The camera is an extra, so its failures are logged and the mirror stays live.
TEST_F(MirrorDriverFixture, ACameraMirrorFeedsTheSinkOffTheMainThreadAndDetachesAtTheEnd) {
    goLive(MirrorSource::camera);
    // goLive returns as soon as the phase is live, which says nothing yet about the sink, so the
    // wait is for the log line.
    ASSERT_TRUE(pumpUntil([&] {
        return std::find(logs.begin(), logs.end(),
                         "câmera virtual alimentada pela trilha do celular") != logs.end();
    }));
    EXPECT_EQ(sink->nomes, std::vector<std::string>{"Quorveline (celular)"});
    EXPECT_TRUE(journal->contains("viewer.attach"));
    driver->stopMirror();
    EXPECT_TRUE(journal->contains("viewer.detach"));
    // Exactly one disconnection for the session, after the viewer has let go of the sink.
    EXPECT_EQ(sink->desligamentos, 1);

    sink->disponivel = false;
    goLive(MirrorSource::camera);
    ASSERT_TRUE(pumpUntil([&] {
        return std::find(logs.begin(), logs.end(),
                         "câmera virtual indisponível — o vídeo fica só na janela") != logs.end();
    }));
    EXPECT_EQ(driver->mirror().phase, MirrorState::Phase::live());
    driver->stopMirror();

    sink->autorizado = false;
    goLive(MirrorSource::camera);
    // Checked without pumping, so the missing permission must be logged by the time the phase is
    // live.
    EXPECT_EQ(logs.back(),
              "câmera virtual sem autorização do macOS — Ajustes do Sistema > "
              "Privacidade e Segurança > Câmera");
    EXPECT_EQ(driver->mirror().phase, MirrorState::Phase::live());
}

// There is no expectation after the last pump: the test passes if a late event is dropped instead
// of reaching a destroyed driver.
TEST_F(MirrorDriverFixture, ADriverGoneBeforeItsViewersEventsIsNeverReached) {
    goLive();
    driver.reset();  // closes the viewer
    EXPECT_TRUE(journal->contains("viewer.close"));
    // A streaming thread that still holds the callback posts to nobody.
    std::thread([handler = lastHandler] { handler(ve::TrackReceived{}); }).join();
    // Gives anything wrongly posted the chance to be delivered while the test is still running.
    pumpUntil([] { return false; }, 100);
}

}  // namespace
}  // namespace quorveline::app
