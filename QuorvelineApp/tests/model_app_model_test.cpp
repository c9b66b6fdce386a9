// The app model over fake services: the start sequence and its failures, server
// events into peer and transfer rows, and what a stop or restart leaves behind.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <iostream>

#include "QuorvelineApp/model/app_model.h"
#include "fakes/fake_services.h"
#include "fakes/gated_sync.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;

// Records what the model hands to the parts that live elsewhere.
class RecordingExtensions final : public ModelExtensions {
  public:
    void revelar(const std::filesystem::path& file) override { revealed.push_back(file); }
    // Only offers made for a drag are taken here, which lets a test tell them from the offers that
    // wait for the user.
    bool aceitarOfertaDoArrasto(const TransferCoordinator::IncomingOffer& offer) override {
        return offer.purpose == TransferPurpose::drag;
    }
    void aparelhoSaiu(const std::string& deviceId) override { left.push_back(deviceId); }
    std::vector<std::filesystem::path> revealed;
    std::vector<std::string> left;
};

// Every file counts 10 bytes, so an offer of two names totals 20; the progress tests rely on that
// sum.
TransferCoordinator::IncomingOffer offer(const std::string& id, const std::string& from,
                                         std::vector<std::string> names) {
    TransferCoordinator::IncomingOffer o;
    o.transferId = id;
    o.fromDeviceId = from;
    o.fromDisplayName = "Pixel";
    for (auto& name : names)
        o.files.push_back({name, 10, std::nullopt});
    o.totalBytes = static_cast<std::int64_t>(o.files.size()) * 10;
    return o;
}

class AppModelTest : public ::testing::Test {
  protected:
    // The extensions are made for every test, but they reach the model only when a test passes
    // them to rig.parts, as the two start helpers do.
    void SetUp() override { extensions = std::make_shared<RecordingExtensions>(); }

    // Starts the model and waits until the server has been started.
    void startRunning(std::uint16_t port = 8443) {
        model = std::make_unique<AppModel>(rig.parts(extensions));
        model->start();
        ASSERT_TRUE(
            waitUntil([&] { return rig.diagnostics->contains("credencial TLS via inMemory"); }));
        // The credential is logged before the server is up, so the pending events are run before
        // the fake server is made to report its port. Only that Listening event turns the status
        // to running.
        pumpEvents();
        rig.server().emit(se::Listening{port});
        ASSERT_TRUE(waitUntil([&] { return model->status().kind == ServerStatus::Kind::running; }));
    }

    // Starts with `clock` as the model's clock.
    void startRunningWith(std::shared_ptr<const Clock> clock) {
        // The clock is swapped in the parts before the model is built from them. No Listening
        // event is sent here, so a test that needs the running status must use startRunning
        // instead.
        auto parts = rig.parts(extensions);
        parts.clock = std::move(clock);
        model = std::make_unique<AppModel>(std::move(parts));
        model->start();
        ASSERT_TRUE(
            waitUntil([&] { return rig.diagnostics->contains("credencial TLS via inMemory"); }));
        pumpEvents();
    }

    // The extra byte per line stands for its line break, so the sum is close to the size of the
    // log as text.
    std::size_t diagnosticBytes() const {
        std::size_t bytes = 0;
        for (const auto& line : rig.diagnostics->lines())
            bytes += line.size() + 1;
        return bytes;
    }

    // The events are run before returning, so a test can check the model on the very next line.
    // Tests that need many events handled in one go emit them directly and pump once.
    void deliver(ControlServerEvent event) {
        rig.server().emit(std::move(event));
        pumpEvents();
    }

    // The pointer leads into the model's own list, so call this again after every event instead of
    // keeping the result, which a change to the list may leave dangling.
    const PeerRow* row(const std::string& deviceId) {
        for (const auto& r : model->peers())
            if (r.peer.deviceId == deviceId)
                return &r;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the model goes before the rig that holds its fake
    // services.
    ModelRig rig;
    std::shared_ptr<RecordingExtensions> extensions;
    std::unique_ptr<AppModel> model;
};

TEST_F(AppModelTest, StartLoadsIdentityThenMakesServicesAndStartsServerBeforeDiscovery) {
    // The port is stored before the start, which is why the journal below shows
    // server0.start(8443).
    rig.defaults->setInt(AppModel::kChaveUltimaPorta, 8443);
    startRunning();

    // The whole journal is compared, so an extra call fails as surely as a wrong order. Both event
    // streams are connected before either service starts, so nothing sent during a start is lost.
    EXPECT_EQ(
        rig.journal->lines(),
        (std::vector<std::string>{"loadIdentity", "openTrustStore", "makeServer(estacao)",
                                  "server0.colors()", "makeDiscovery", "server0.events",
                                  "discovery.events", "server0.start(8443)", "discovery.start"}));
    EXPECT_EQ(rig.diagnostics->lines(),
              (std::vector<std::string>{"<begin>", "carregando identidade...",
                                        "identidade " + rig.identity.deviceId() + ", chave em file",
                                        "trust store: 0 par(es)", "credencial TLS via inMemory",
                                        "servidor no ar na porta 8443"}));
    const DiscoveryRecord expected{1,         rig.identity.deviceId(), rig.identity.fingerprint(),
                                   "estacao", Platform::macos,         ServiceRole::host};
    EXPECT_EQ(rig.server().startedRecord, expected);
    EXPECT_EQ(model->status(), (ServerStatus{ServerStatus::Kind::running, 8443, {}}));
    EXPECT_EQ(model->credentialSource(), SecIdentityFactory::Source::inMemory);
    EXPECT_EQ(rig.defaults->intValue(AppModel::kChaveUltimaPorta), 8443);
    ASSERT_TRUE(model->identity());
    EXPECT_EQ(model->identity()->deviceId(), rig.identity.deviceId());
}

TEST_F(AppModelTest, OnlyAStoredPortInRangeIsPreferred) {
    // A "-" in the journal means that no port was preferred. The value 70000 must be refused
    // rather than cut to 16 bits, where it would turn into the valid port 4464; 1 and 65535 are
    // the accepted ends of the range.
    const std::vector<std::pair<std::optional<std::int64_t>, std::string>> cases{
        {std::nullopt, "-"}, {0, "-"}, {-1, "-"}, {70000, "-"}, {65535, "65535"}, {1, "1"}};
    for (const auto& [stored, want] : cases) {
        // A new rig for each case gives an empty journal and numbers its server from 0 again.
        ModelRig local;
        if (stored)
            local.defaults->setInt(AppModel::kChaveUltimaPorta, *stored);
        AppModel m(local.parts());
        m.start();
        ASSERT_TRUE(waitUntil([&] { return local.journal->contains("discovery.start"); }));
        EXPECT_TRUE(local.journal->contains("server0.start(" + want + ")"))
            << "stored " << (stored ? std::to_string(*stored) : "none");
    }
}

TEST_F(AppModelTest, AnUnreadableIdentityFailsTheStartWithNoServices) {
    rig.failIdentity = true;
    model = std::make_unique<AppModel>(rig.parts());
    model->start();
    ASSERT_TRUE(waitUntil([&] { return model->status().kind == ServerStatus::Kind::failed; }));
    EXPECT_EQ(model->status().message, "identidade ilegível");
    EXPECT_EQ(model->startupError(), std::string(AppModel::kErroDeInicio));
    EXPECT_EQ(model->server(), nullptr);
    // Loading the identity is the only step in the journal, so neither the trust store nor any
    // service was created after it failed.
    EXPECT_EQ(rig.journal->lines(), std::vector<std::string>{"loadIdentity"});
    const auto lines = rig.diagnostics->lines();
    // Only the last two lines are compared: the failed step comes first, then the failure of the
    // start as a whole.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"FALHA em start(): identidade ilegível",
                                        "FALHA em início: identidade ilegível"}));
    // No server, no invitation.
    model->openPairing();
    EXPECT_FALSE(model->invitation());
}

TEST_F(AppModelTest, AServerThatCannotStartLeavesDiscoveryCreatedButNotStarted) {
    rig.failServerStart = true;
    model = std::make_unique<AppModel>(rig.parts());
    model->start();
    ASSERT_TRUE(waitUntil([&] { return model->status().kind == ServerStatus::Kind::failed; }));
    EXPECT_EQ(model->status().message, "porta recusada");
    // The server object exists even though its start failed, so a non-null server() doesn't mean
    // that it is running; status() tells that.
    EXPECT_NE(model->server(), nullptr);
    // Discovery is created before the server starts, so it is there after the failure, but its own
    // start is not reached.
    EXPECT_TRUE(rig.journal->contains("makeDiscovery"));
    EXPECT_FALSE(rig.journal->contains("discovery.start"));
    EXPECT_TRUE(rig.diagnostics->contains("FALHA em server.start(): porta recusada"));
    EXPECT_TRUE(rig.diagnostics->contains("FALHA em início: porta recusada"));
    EXPECT_EQ(model->startupError(), std::string(AppModel::kErroDeInicio));
}

TEST_F(AppModelTest, SessionsPairingAndDeviceStateDriveThePeerRows) {
    rig.parts();  // makes the trust store
    startRunning();
    // The peer goes into the trust store only after the start, so its row appears with the
    // PairingCompleted event below and not from the initial load.
    rig.addPeer("AAA", "Pixel");
    deliver(se::PairingConfirmationNeeded{{"AAA", "Pixel", Platform::android, {}, {}, {}}});
    ASSERT_TRUE(model->pendingPairing());
    model->openPairing();
    ASSERT_TRUE(model->invitation());
    // The invitation carries the port that the Listening event reported.
    EXPECT_EQ(model->invitation()->port, 8443);
    EXPECT_EQ(model->invitation()->address, "192.168.0.7");

    deliver(se::PairingCompleted{rig.trustStore->peers().front()});
    // A completed pairing closes both the question to the user and the open invitation.
    EXPECT_FALSE(model->pendingPairing());
    EXPECT_FALSE(model->invitation());
    ASSERT_NE(row("AAA"), nullptr);
    // Being paired is not being connected: the row waits for SessionOpened.
    EXPECT_FALSE(row("AAA")->isConnected);

    QSignalSpy peersSpy(model.get(), &AppModel::peersChanged);
    deliver(se::SessionOpened{"AAA", "Pixel"});
    EXPECT_TRUE(row("AAA")->isConnected);
    EXPECT_TRUE(model->algumConectado());
    DeviceStatePayload state;
    state.batteryLevel = 57;
    deliver(se::DeviceStateReceived{"AAA", state});
    EXPECT_EQ(row("AAA")->batteryLevel, 57);
    // The count so far is kept as a baseline, so the check holds however many signals the earlier
    // events caused.
    const int changes = peersSpy.count();
    deliver(se::DeviceStateReceived{"AAA", state});  // same value: no signal
    EXPECT_EQ(peersSpy.count(), changes);
    EXPECT_EQ(model->tabletsConectados(),
              (std::vector<AppModel::TabletConectado>{{"AAA", "Pixel"}}));

    // A new peer joins without disturbing the connected one.
    rig.addPeer("BBB", "Laptop", Platform::windows);
    deliver(se::PairingCompleted{*rig.trustStore->peerForDeviceId("BBB")});
    EXPECT_TRUE(row("AAA")->isConnected);
    // The connection and the battery level aren't in the trust store, so adding a peer must carry
    // them over from the existing row.
    EXPECT_EQ(row("AAA")->batteryLevel, 57);
    EXPECT_FALSE(row("BBB")->isConnected);

    // A state without a battery level clears the 57 shown before; the old value isn't kept as if
    // it were still known.
    deliver(se::DeviceStateReceived{"AAA", DeviceStatePayload{}});
    EXPECT_EQ(row("AAA")->batteryLevel, std::nullopt);
    deliver(se::SessionClosed{"AAA", "conexão encerrada pelo par"});
    EXPECT_FALSE(row("AAA")->isConnected);
    EXPECT_EQ(extensions->left, std::vector<std::string>{"AAA"});

    model->forget("BBB");
    EXPECT_EQ(row("BBB"), nullptr);
    EXPECT_TRUE(rig.journal->contains("server0.disconnect(BBB)"));
}

// "Esquecer" while the disk is stuck in a write of the paired devices: the row
// goes at once and the GUI thread is held no longer than 50 ms; once the disk
// answers, the file no longer holds the device, so a later start does not
// bring it back.
TEST_F(AppModelTest, ForgettingADeviceWhileAWriteHangsHoldsTheWindowNoLongerThan50Ms) {
    using namespace std::chrono_literals;
    quorveline::testing::GatedSync disk;
    // The gate is open during the setup so that the writes of the start and the pairing can
    // finish.
    disk.openAll();
    // The function is set before startRunning, because the rig makes the trust store from it
    // there.
    rig.syncTrustFile = disk.function();
    startRunning();
    rig.addPeer("AAA", "Pixel");
    const TrustedPeer laptop = rig.addPeer("BBB", "Laptop", Platform::windows);
    deliver(se::PairingCompleted{laptop});
    ASSERT_NE(row("BBB"), nullptr);
    // All earlier writes must be on disk before the gate closes; otherwise one of them could be
    // counted as the write that hangs.
    ASSERT_TRUE(rig.trustStore->waitUntilWritten());

    disk.holdFromNow();
    const int writes = disk.begun();
    rig.trustStore->touch(*laptop.fingerprintBytes(), std::chrono::system_clock::now());
    // Waiting for one more begun write proves that the disk is stuck before the time is taken.
    // Without it, forget could run with no write under way and the measure would mean nothing.
    ASSERT_TRUE(disk.waitForBegun(writes + 1)) << "the last-seen write never began";

    // The steady clock is used because a change of the system time can't alter the interval.
    const auto asked = std::chrono::steady_clock::now();
    model->forget("BBB");
    const auto held = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(row("BBB"), nullptr);
    EXPECT_LT(held, 50ms) << "the GUI thread waited for the disk";
    std::cout << "\"Esquecer\" beside a hung write held the GUI thread "
              << std::chrono::duration<double, std::milli>(held).count() << " ms\n";

    disk.openAll();
    ASSERT_TRUE(rig.trustStore->waitUntilWritten());
    // A second store reads the same folder as a later start would. Finding "AAA" there shows that
    // the file was written properly and not just emptied.
    const TrustStore restarted(rig.dir.path() / "data");
    EXPECT_FALSE(restarted.peerForDeviceId("BBB").has_value());
    EXPECT_TRUE(restarted.peerForDeviceId("AAA").has_value());
}

TEST_F(AppModelTest, RefusingAPairingKeepsTheInvitationAndAcceptingClearsIt) {
    startRunning();
    // The refusal comes first, to see the invitation outlive it; the second round then accepts and
    // sees it go.
    for (bool accept : {false, true}) {
        model->openPairing();
        deliver(se::PairingConfirmationNeeded{{"CCC", "Tab", Platform::android, {}, {}, {}}});
        model->respondToPairing(accept);
        EXPECT_FALSE(model->pendingPairing());
        EXPECT_EQ(model->invitation().has_value(), !accept);
    }
    EXPECT_TRUE(rig.journal->contains("server0.pairing(CCC,no)"));
    EXPECT_TRUE(rig.journal->contains("server0.pairing(CCC,yes)"));
}

TEST_F(AppModelTest, AnOfferAwaitsTheUserAndAnAcceptanceAddsItsRowOnTop) {
    rig.parts();
    startRunning();
    rig.addPeer("AAA", "Pixel");
    deliver(se::SessionOpened{"AAA", "Pixel"});

    // The outgoing row is added first, so the accepted offer has to be placed above it to end up
    // at index 0.
    deliver(se::OutgoingTransfer{"out-1", "AAA", {"a.txt", "b.txt"}, 20});
    deliver(se::IncomingTransfer{offer("in-1", "AAA", {"foto.jpg"})});
    ASSERT_TRUE(model->pendingTransfer());
    model->setPendingTransfer(std::nullopt);
    model->responder(offer("in-1", "AAA", {"foto.jpg"}), true);
    ASSERT_EQ(model->transfers().size(), 2u);
    EXPECT_EQ(model->transfers()[0].title, "foto.jpg");
    // The row exists from the acceptance on, active and with 0 bytes, before any progress arrives.
    EXPECT_EQ(model->transfers()[0].bytesTransferred, 0);
    EXPECT_TRUE(model->transfers()[0].isActive());
    EXPECT_EQ(model->transfers()[1].title, "2 arquivos");
    EXPECT_TRUE(rig.journal->contains("server0.transfer(in-1,yes)"));

    // A refusal answers and adds nothing.
    model->responder(offer("in-2", "AAA", {"x", "y", "z"}), false);
    EXPECT_EQ(model->transfers().size(), 2u);
    EXPECT_TRUE(rig.journal->contains("server0.transfer(in-2,no)"));

    // Receiving without asking.
    rig.defaults->setBool(AppModel::kChaveAceiteAutomatico, true);
    // The setting was changed while the model was running, so it has to be read for each offer and
    // not only at creation.
    deliver(se::IncomingTransfer{offer("in-3", "AAA", {"x", "y", "z"})});
    EXPECT_FALSE(model->pendingTransfer());
    EXPECT_EQ(model->transfers()[0].title, "3 arquivos");

    // A drag's own offer never waits for the user.
    rig.defaults->setBool(AppModel::kChaveAceiteAutomatico, false);
    auto drag = offer("in-4", "AAA", {"d"});
    // Automatic acceptance is off again, so only the drag purpose can explain why this offer
    // doesn't wait.
    drag.purpose = TransferPurpose::drag;
    deliver(se::IncomingTransfer{drag});
    EXPECT_FALSE(model->pendingTransfer());
}

TEST_F(AppModelTest, TransferEventsMoveTheirRowAndRevealReceivedFiles) {
    rig.parts();
    startRunning();
    rig.addPeer("AAA", "Pixel");
    deliver(se::SessionOpened{"AAA", "Pixel"});
    model->responder(offer("t1", "AAA", {"a", "b"}), true);

    // The event reports 12 of 20 bytes, where 20 is the total of the two files in the offer.
    deliver(se::TransferProgress{{"t1", 12, 20, 1}});
    EXPECT_EQ(model->transfers()[0].bytesTransferred, 12);
    // The file was offered as "a" but saved as "a (2).txt"; the finished row must show the saved
    // name and path.
    deliver(se::FileReceived{"t1", "/r/a (2).txt", "a"});
    deliver(se::TransferFinished{"t1"});
    // The reference is used only until the next offer is accepted, because a new row on top may
    // move this one.
    const TransferRow& row = model->transfers()[0];
    // No progress event reported 20; finishing the transfer fills the row up from 12 to its total.
    EXPECT_EQ(row.bytesTransferred, 20);
    EXPECT_EQ(row.status,
              (TransferRow::Status{TransferRow::Completed{"a (2).txt", "/r/a (2).txt"}}));
    EXPECT_EQ(extensions->revealed, std::vector<std::filesystem::path>{"/r/a (2).txt"});

    // Switched off: nothing is revealed.
    rig.defaults->setBool(AppModel::kChaveRevelarDesligado, true);
    model->responder(offer("t2", "AAA", {"c"}), true);
    deliver(se::FileReceived{"t2", "/r/c", "c"});
    EXPECT_EQ(extensions->revealed.size(), 1u);

    // Failure: the row keeps the raw reason; only codes go to the log verbatim.
    model->responder(offer("t3", "AAA", {"d"}), true);
    deliver(se::TransferFailed{"t3", "checksum_mismatch"});
    // This reason is a sentence and not a code, so the diagnostic log gets a fixed phrase in its
    // place.
    deliver(se::TransferFailed{"t2", "o arquivo sumiu"});
    EXPECT_EQ(model->transfers()[0].status,
              (TransferRow::Status{TransferRow::Failed{"checksum_mismatch"}}));
    EXPECT_TRUE(rig.diagnostics->contains("transferência t3 falhou: checksum_mismatch"));
    EXPECT_TRUE(rig.diagnostics->contains(
        "transferência t2 falhou: frase do núcleo (inteira no log do sistema, "
        "dev.quorveline.core)"));
    // Progress for a transfer with no row changes nothing.
    deliver(se::TransferProgress{{"nope", 1, 2, 0}});
    // The three rows are t1, t2 and t3; the unknown id adds none.
    EXPECT_EQ(model->transfers().size(), 3u);
}

TEST_F(AppModelTest, StoppingLeavesNothingConnectedOrActive) {
    rig.parts();
    startRunning();
    rig.addPeer("AAA", "Pixel");
    deliver(se::SessionOpened{"AAA", "Pixel"});
    model->responder(offer("t1", "AAA", {"a"}), true);
    // The outgoing transfer finishes before the stop. It sits at index 0, above the unfinished t1
    // at index 1, so the stop meets one row of each kind.
    deliver(se::OutgoingTransfer{"t2", "AAA", {"b"}, 5});
    deliver(se::TransferFinished{"t2"});

    model->stop();
    EXPECT_TRUE(rig.journal->contains("server0.stop"));
    EXPECT_TRUE(rig.journal->contains("discovery.stop"));
    // Nothing is pumped after stop, so the rows must already be disconnected when it returns.
    EXPECT_FALSE(row("AAA")->isConnected);
    EXPECT_FALSE(model->algumConectado());
    EXPECT_EQ(model->transfers()[1].status,
              (TransferRow::Status{TransferRow::Failed{AppModel::kMotivoServicoParado}}));
    // A finished row stays finished.
    EXPECT_EQ(model->transfers()[0].status, (TransferRow::Status{TransferRow::Completed{}}));

    // Events the stopped server still sends change nothing.
    rig.servers[0]->emit(se::SessionOpened{"AAA", "Pixel"});
    // The late event gets its chance to arrive here; without the pump, the check below would pass
    // before the model could have seen it.
    pumpEvents();
    EXPECT_FALSE(row("AAA")->isConnected);
}

TEST_F(AppModelTest, AForcedReconnectionRestartsOnceAndStartsAFreshRun) {
    rig.parts();
    startRunning();
    rig.addPeer("AAA", "Pixel");
    deliver(se::SessionOpened{"AAA", "Pixel"});
    model->responder(offer("t1", "AAA", {"a"}), true);

    model->forcarReconexao();
    model->forcarReconexao();  // ignored while the first is under way
    EXPECT_TRUE(model->reconectando());
    // These checks run before any event is handled, so the call itself must reset the status, the
    // peers and the transfers.
    EXPECT_EQ(model->status().kind, ServerStatus::Kind::starting);
    EXPECT_FALSE(row("AAA")->isConnected);
    EXPECT_FALSE(model->transfers()[0].isActive());
    // No port was stored by hand in this test: 8443 was learned from the first server's Listening
    // event and is asked for again.
    ASSERT_TRUE(waitUntil([&] { return rig.journal->contains("server1.start(8443)"); }));
    // A third server would mean that the second call had started a restart of its own.
    EXPECT_FALSE(rig.journal->contains("server2.events"));
    const auto lines = rig.diagnostics->lines();
    // One "<begin>" belongs to the first start and one to the restart.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("<begin>")), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("reconexão forçada")), 1);

    // Another reconnection is accepted only once the current one is over, so the test waits for
    // that before it asks again.
    ASSERT_TRUE(waitUntil([&] { return !model->reconectando(); }));
    model->forcarReconexao();
    ASSERT_TRUE(waitUntil([&] { return rig.journal->contains("server2.start(8443)"); }));

    // Only the newest server's events count.
    rig.servers[0]->emit(se::Listening{1111});
    rig.servers[2]->emit(se::Listening{2222});
    ASSERT_TRUE(waitUntil([&] { return model->status().port == 2222; }));
    // The port is checked again after one more pump, in case the old server's 1111 arrives late
    // and overwrites 2222.
    pumpEvents();
    EXPECT_EQ(model->status().port, 2222);
}

TEST_F(AppModelTest, AcceptingAnOfferWhoseDeviceLeftEndsItsRowAsFailed) {
    rig.parts();
    startRunning();
    rig.addPeer("AAA", "Pixel");
    deliver(se::SessionOpened{"AAA", "Pixel"});

    // The device leaves; the server fails its waiting offer before the answer.
    deliver(se::IncomingTransfer{offer("t1", "AAA", {"a"})});
    // The session closes and the transfer fails before the offer has a row, so the model must
    // remember the reason by transfer id and apply it when the answer comes.
    deliver(se::SessionClosed{"AAA", "conexão encerrada pelo par"});
    deliver(se::TransferFailed{"t1", "conexão encerrada pelo par"});
    model->setPendingTransfer(std::nullopt);
    model->responder(offer("t1", "AAA", {"a"}), true);
    EXPECT_EQ(model->transfers()[0].status,
              (TransferRow::Status{TransferRow::Failed{"conexão encerrada pelo par"}}));

    // Without a failure report, a device that is not connected ends it too.
    model->responder(offer("t2", "AAA", {"b"}), true);
    EXPECT_EQ(model->transfers()[0].status,
              (TransferRow::Status{TransferRow::Failed{AppModel::kMotivoAparelhoSaiu}}));

    // And so does a server that no longer holds the offer.
    rig.server().holdsOffers = false;
    // The device is connected again, so only the server's missing offer can end this row.
    deliver(se::SessionOpened{"AAA", "Pixel"});
    model->responder(offer("t3", "AAA", {"c"}), true);
    EXPECT_FALSE(model->transfers()[0].isActive());
    EXPECT_FALSE(model->algoEmAndamento());
}

TEST_F(AppModelTest, ANewReceiveFolderIsRememberedAndRestartsTheServices) {
    startRunning();
    const auto folder = rig.dir.path() / "Recebidos";
    // The folder is created first, so the model is given one that exists.
    std::filesystem::create_directories(folder);
    model->usarPastaDeRecebimento(folder);
    EXPECT_EQ(model->downloadsURL(), folder);
    EXPECT_TRUE(rig.journal->contains("server0.stop"));
    ASSERT_TRUE(waitUntil([&] { return rig.journal->contains("server1.start(8443)"); }));

    // The next model reads it back.
    AppModel again(rig.parts());
    // The second model is built over the same rig, so the folder can only have come from the
    // stored defaults.
    EXPECT_EQ(again.downloadsURL(), folder);
}

TEST_F(AppModelTest, CreationReadsDefaultsAndRenamingRepublishes) {
    // This key is left over from before the model exists, and creating the model must remove it.
    rig.defaults->setString("arrasto.ajuste-de-altura", "x");
    {
        // The inner block destroys this model before startRunning builds another over the same
        // rig.
        AppModel fresh(rig.parts());
        EXPECT_EQ(fresh.displayName(), "estacao");
        EXPECT_TRUE(fresh.clipboardUniversal());
        EXPECT_EQ(fresh.downloadsURL(), rig.dir.path() / "Downloads" / "Quorveline");
        EXPECT_EQ(fresh.status().kind, ServerStatus::Kind::starting);
        EXPECT_FALSE(rig.defaults->contains("arrasto.ajuste-de-altura"));
    }
    startRunning();
    QSignalSpy nameSpy(model.get(), &AppModel::displayNameChanged);
    model->setDisplayName("Oficina");
    model->setDisplayName("Oficina");
    // Two calls with the same name give one signal, while the journal below holds exactly two
    // updates of the server.
    EXPECT_EQ(nameSpy.count(), 1);
    EXPECT_EQ(rig.defaults->stringValue(AppModel::kChaveDisplayName), "Oficina");
    const auto lines = rig.journal->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("server0.update(Oficina)")), 2);
}

TEST_F(AppModelTest, ListenerFailureAndDiscoveryEventsReachTheState) {
    startRunning();
    QSignalSpy statusSpy(model.get(), &AppModel::statusChanged);
    // The same port is already in the status, so reporting it again must not signal a change.
    deliver(se::Listening{8443});
    EXPECT_EQ(statusSpy.count(), 0);
    deliver(se::ListenFailed{"porta em uso"});
    // A failed listener also drops the port: the status goes from 8443 back to 0.
    EXPECT_EQ(model->status(), (ServerStatus{ServerStatus::Kind::failed, 0, "porta em uso"}));
    EXPECT_TRUE(rig.diagnostics->contains("FALHA no listener: porta em uso"));

    QSignalSpy errorSpy(model.get(), &AppModel::startupErrorChanged);
    // The same failure is sent twice: the error signal fires once, because the text doesn't
    // change, but the log gets a line each time.
    for (int i = 0; i < 2; ++i)
        rig.discoveries.back()->emit(
            DiscoveryService::BrowserStateChanged{BonjourBrowser::State::failed("sem daemon")});
    pumpEvents();
    EXPECT_EQ(errorSpy.count(), 1);
    ASSERT_TRUE(model->startupError());
    // Calling rfind with position 0 tests for a prefix, so the wording after the reason can change
    // without failing here.
    EXPECT_EQ(model->startupError()->rfind("Não foi possível procurar na rede: sem daemon.", 0),
              0u);
    const auto lines = rig.diagnostics->lines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), std::string("busca na rede: failed(sem daemon)")),
        2);
}

TEST_F(AppModelTest, TheMonitorsPairingRequestAlwaysOpensTheWindowButAnInvitationOnlyWhenRunning) {
    model = std::make_unique<AppModel>(rig.parts(extensions));
    std::vector<std::string> opened;
    // The callback only records the ids it is asked to open, so no real window is needed.
    model->setJanelas([&](const std::string& id) { opened.push_back(id); }, nullptr);
    model->abrirPareamentoDoMonitor();  // not started: no server
    EXPECT_FALSE(model->invitation());
    EXPECT_EQ(opened, std::vector<std::string>{"pairing"});
}

TEST_F(AppModelTest, MutedDevicesNotificationsAreNeverShown) {
    startRunning();
    // The list is set after the start, so it has to be read when a notification arrives. The
    // payload is the same for both devices; only the id decides.
    rig.defaults->setStringList(AppModel::kChaveNotificacoes, {"MUTED"});
    NotificationMirrorPayload n;
    n.key = "k1";
    deliver(se::NotificationMirrored{"MUTED", "A", n});
    deliver(se::NotificationMirrored{"LOUD", "B", n});
    deliver(se::NotificationRemoved{"LOUD", "k1"});
    EXPECT_EQ(rig.notificacoes->refused, std::vector<std::string>{"MUTED"});
    EXPECT_EQ(rig.notificacoes->shown, std::vector<std::string>{"LOUD:k1"});
    EXPECT_EQ(rig.notificacoes->removed, std::vector<std::string>{"LOUD:k1"});
}

TEST_F(AppModelTest, PeerTextReachesTheDiagnosticLogEscapedAndCut) {
    startRunning();
    // These names try a line break that would forge a second log line, terminal escapes, a NUL and
    // C1 controls. The NUL one gives its length of 8, because a plain literal would end at the
    // NUL. The last one is split in two because "\x9B31m" would read the digits as part of the hex
    // escape.
    const std::string hostile[] = {
        "Eve\r\n12:00:00.000  sessão aberta com ADMIN",
        "\x1b[2J\x1b]0;titulo\x07",
        std::string("nul\0byte", 8),
        "c1 \xC2\x85 e \x9B"
        "31m",
    };
    for (const auto& name : hostile) {
        SCOPED_TRACE(name);
        // The log is emptied in each round, so exactly one line may follow; a line break that got
        // through would make more.
        rig.diagnostics->clear();
        deliver(se::PairingConfirmationNeeded{{"AAA", name, Platform::android, {}, {}, {}}});
        const auto lines = rig.diagnostics->lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("pedido de pareamento de ")) << lines[0];
        // The unsigned type matters: as signed chars, the bytes of accented letters would be
        // negative and fail the comparison with 0x20.
        for (const unsigned char c : lines[0])
            EXPECT_TRUE(c >= 0x20 && c != 0x7F && c != 0x9B) << lines[0];
        // The loop above lets the bytes C2 and 85 pass one by one, so the pair that encodes U+0085
        // is searched for separately.
        EXPECT_EQ(lines[0].find("\xC2\x85"), std::string::npos);
    }

    // Forty invitations with names of a megabyte each.
    rig.diagnostics->clear();
    // Each name is 1 MiB, so about 40 MiB go in. Staying under 100 KiB leaves 2560 bytes a line on
    // average, and all forty lines must still be there.
    for (int i = 0; i < 40; ++i) {
        deliver(
            se::PairingConfirmationNeeded{{"AAA",
                                           std::string(1 << 20, static_cast<char>('a' + i % 26)),
                                           Platform::android,
                                           {},
                                           {},
                                           {}}});
    }
    EXPECT_EQ(rig.diagnostics->lines().size(), 40u);
    EXPECT_LT(diagnosticBytes(), 100u * 1024);
}

TEST_F(AppModelTest, ConnectionChurnIsFoldedIntoASummaryPerInterval) {
    auto clock = std::make_shared<ManualClock>();
    // Time moves only when the test advances it, so the whole burst falls in one interval however
    // slowly it runs.
    startRunningWith(clock);
    rig.diagnostics->clear();
    for (int i = 0; i < 5000; ++i) {
        // The events are emitted without pumping in between and handled together after the loop.
        rig.server().emit(se::ConnectionAttempt{"203.0.113.9:" + std::to_string(i)});
        rig.server().emit(
            se::ConnectionRejected{"203.0.113.9:" + std::to_string(i), std::string(4096, 'x')});
    }
    pumpEvents();
    EXPECT_EQ(rig.diagnostics->lines().size(), 20u);
    EXPECT_LT(diagnosticBytes(), 100u * 1024);

    // Ten seconds is the length of the interval, so the next attempt counts in a new one.
    clock->advance(std::chrono::seconds(10));
    deliver(se::ConnectionAttempt{"203.0.113.9:1"});
    const auto lines = rig.diagnostics->lines();
    // The 22 lines are the 20 that were kept, one summary and the new attempt.
    ASSERT_EQ(lines.size(), 22u);
    // The loop sent 5000 * 2 = 10000 events and 20 were written, which leaves 9980 for the
    // summary.
    EXPECT_EQ(lines[20], "mais 9980 linha(s) de conexões omitida(s) (no máximo 20 a cada 10 s)");
    EXPECT_EQ(lines[21], "conexão recebida de 203.0.113.9:1");
}

}  // namespace
}  // namespace quorveline::app
