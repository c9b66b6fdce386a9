// The host link keeper on virtual time: dials are scripted, pauses end only
// when the test moves the manual sleeper on.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>

#include "QuorvelineCore/discovery/ligacao_com_host.h"
#include "discovery_testing.h"
#include "fakes/server_harness.h"
#include "fakes/test_io.h"
#include "support/log_capture.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using testing::Collector;
using Fim = FimDaLigacao;
using Evento = LigacaoComHost::Evento;

// Answers each dial with the next scripted ending; with nothing scripted the
// dial waits, as a link that is up, until one is scripted or it is cancelled.
class ScriptedDials {
  public:
    struct Passo {
        Fim fim;
        bool abre = false;  // the link opened before it ended
    };

    // May be called before a dial, which then takes the step without waiting, or during one, which
    // wakes it.
    void then(Passo passo) {
        {
            std::lock_guard lock(mutex_);
            script_.push_back(std::move(passo));
        }
        changed_.notify_all();
    }

    // The returned function keeps a plain pointer to this object, so the object must outlive every
    // dial made through it.
    LigacaoComHost::Discar discar() {
        return [this](const ServiceEndpoint& endpoint, const Bytes& fingerprint,
                      LigacaoComHost::AoAbrir aoAbrir, std::stop_token cancel) {
            // Recorded before the wait, so a test that waits on calls knows the dial is under way,
            // not that it has ended.
            calls.add(endpoint);
            std::unique_lock lock(mutex_);
            // This overload of wait() takes a stop token, which is why the member is a
            // condition_variable_any. It gives false only when a stop was requested and the script
            // is still empty; a step already scripted is used even then.
            if (!changed_.wait(lock, cancel, [&] { return !script_.empty(); }))
                return Fim::naoConectou("discagem cancelada");
            Passo passo = script_.front();
            script_.pop_front();
            // Unlocked first so that the callback runs without the mutex and could itself lead to
            // a call of then().
            lock.unlock();
            if (passo.abre)
                aoAbrir(DeviceIdentifier::deviceId(fingerprint), endpoint);
            return passo.fim;
        };
    }

    Collector<ServiceEndpoint> calls;

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Passo> script_;
};

// A larger secondsAgo makes the sighting older: 60 gives 1,699,999,940 seconds. The order of
// sightings decides which address is dialled first.
DiscoveredDevice announced(const DiscoveryRecord& record, const std::string& address,
                           int secondsAgo = 0) {
    DiscoveredDevice device;
    device.record = record;
    device.serviceName = testing::instanceName(record);
    device.endpoint = testing::endpointFor(device.serviceName);
    device.endpoint.address = address;
    device.lastSeen = Clock::WallTime{std::chrono::seconds{1'700'000'000 - secondsAgo}};
    return device;
}

// On Linux, /proc/self/task has one entry per thread of the process, so counting entries counts
// threads.
std::size_t threadsOfThisProcess() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator{}));
}

// Shared setup for the tests with scripted dials. The keeper runs dials and pauses on threads of
// its own, so tests wait on dials->calls, events or sleeper before they check anything those
// threads produce.
struct Keeper : ::testing::Test {
    void SetUp() override {
        // Taken before the keeper exists, so that any thread it leaves behind shows as a surplus
        // in TearDown().
        threadsBefore = threadsOfThisProcess();
        keeper = LigacaoComHost::create(
            dials->discar(),
            [trusted = trusted, mutex = trustMutex](const Bytes& fingerprint) {
                std::lock_guard lock(*mutex);
                const auto found = trusted->find(fingerprint);
                return found == trusted->end() ? std::nullopt
                                               : std::optional<TrustedPeer>(found->second);
            },
            ownId, sleeper);
        keeper->eventos().attach(inlinePoster(), events.sink());
    }
    // Every keeper's thread is joined once they have all ended.
    void TearDown() override {
        // Must come before the wait: a dial with nothing scripted ends only by cancellation, so
        // waiting first could hang.
        keeper->parar();
        EXPECT_TRUE(keeper->aguardarTarefas());
        EXPECT_EQ(keeper->tarefasAtivas(), 0u);
        EXPECT_EQ(threadsOfThisProcess(), threadsBefore);
    }

    // The platform stored at pairing is separate from the one in the announcement, so a test can
    // make them disagree. The map is keyed by the raw fingerprint bytes, while the peer holds them
    // as base64url text.
    void trust(const DiscoveryRecord& record, Platform platform = Platform::macos) {
        TrustedPeer peer;
        peer.deviceId = record.deviceId;
        peer.fingerprint = DeviceIdentifier::base64URLEncode(record.fingerprint);
        peer.displayName = record.displayName;
        peer.platform = platform;
        std::lock_guard lock(*trustMutex);
        (*trusted)[record.fingerprint] = peer;
    }
    // Lets the n-th pause (counting from 1) run out, after checking its length.
    void pauseEnds(std::size_t n, std::chrono::seconds expected) {
        // n counts all pauses since the test began, not those since the last call. A failed ASSERT
        // leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(sleeper->waitForRequests(n));
        ASSERT_EQ(sleeper->requested()[n - 1], expected);
        sleeper->advance(expected);
    }
    std::vector<Evento> eventsNow() { return events.items(); }

    const std::string ownId = DeviceIdentifier::deviceId(testing::fingerprintFor(1));
    const DiscoveryRecord mac =
        testing::recordFor(2, "Estúdio", Platform::macos, ServiceRole::host);
    std::shared_ptr<ScriptedDials> dials = std::make_shared<ScriptedDials>();
    std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>();
    std::shared_ptr<std::map<Bytes, TrustedPeer>> trusted =
        std::make_shared<std::map<Bytes, TrustedPeer>>();
    std::shared_ptr<std::mutex> trustMutex = std::make_shared<std::mutex>();
    std::shared_ptr<LigacaoComHost> keeper;
    Collector<Evento> events;
    std::size_t threadsBefore = 0;
};

// Each announcement breaks one condition for dialling: it is this computer, not a Mac, not a host,
// of another protocol version, not paired, or paired as a phone. All but the unpaired one are
// trusted first, so that missing trust cannot be what rules them out.
TEST_F(Keeper, OnlyPairedHostComputersOfThisProtocolAreDialled) {
    testing::LogCapture logs;
    const auto own = DiscoveryRecord{1,    ownId,           testing::fingerprintFor(1),
                                     "Eu", Platform::macos, ServiceRole::host};
    const auto windows = testing::recordFor(3, "Win", Platform::windows, ServiceRole::host);
    const auto phone = testing::recordFor(4, "Fone", Platform::android, ServiceRole::host);
    const auto peerRole = testing::recordFor(5, "Par", Platform::macos, ServiceRole::peer);
    const auto version2 = testing::recordFor(6, "V2", Platform::macos, ServiceRole::host, 2);
    const auto unpaired = testing::recordFor(7, "Novo", Platform::macos, ServiceRole::host);
    const auto pairedAsPhone = testing::recordFor(8, "Tablet", Platform::macos, ServiceRole::host);
    for (const auto& record : {own, windows, phone, peerRole, version2})
        trust(record);
    trust(pairedAsPhone, Platform::android);

    keeper->notar({announced(own, "192.0.2.1"), announced(windows, "192.0.2.3"),
                   announced(phone, "192.0.2.4"), announced(peerRole, "192.0.2.5"),
                   announced(version2, "192.0.2.6"), announced(unpaired, "192.0.2.7"),
                   announced(pairedAsPhone, "192.0.2.8")});
    EXPECT_EQ(keeper->tarefasAtivas(), 0u);
    EXPECT_TRUE(dials->calls.items().empty());
    // The last two pass every check on the announcement itself and fail on pairing data, so they
    // are logged as Macs found. This computer's own announcement is not.
    EXPECT_TRUE(logs.contains("Mac em 192.0.2.7:4242 (não pareado)"));
    EXPECT_TRUE(logs.contains("Mac em 192.0.2.8:4242 (pareado)"));
    EXPECT_FALSE(logs.contains("Mac em 192.0.2.1:4242 (pareado)"));
}

TEST_F(Keeper, FailedDialsBackOffTwoFourEightSixteenThirtyAndAlternateEndpoints) {
    testing::LogCapture logs;
    trust(mac);
    // Six failures give six pauses and leave the seventh dial waiting, which holds the keeper
    // still while the results are checked.
    for (int i = 0; i < 6; ++i)
        dials->then({Fim::naoConectou("Connection refused")});
    // Seen at two addresses: the newer one is tried first, then the older one.
    keeper->notar({announced(mac, "192.0.2.20", 0), announced(mac, "192.0.2.10", 60)});

    // The pause doubles from 2 seconds up to a ceiling: the fifth would be 32 and is held at 30,
    // as is the sixth. Pause n follows dial n, so ending it releases dial n + 1.
    for (const auto& [n, pause] : std::vector<std::pair<std::size_t, std::chrono::seconds>>{
             {1, 2s}, {2, 4s}, {3, 8s}, {4, 16s}, {5, 30s}, {6, 30s}})
        pauseEnds(n, pause);
    ASSERT_TRUE(dials->calls.waitForCount(7));  // the seventh waits, unanswered

    std::vector<std::string> addresses;
    for (const auto& endpoint : dials->calls.items())
        addresses.push_back(endpoint.address);
    EXPECT_EQ(addresses,
              (std::vector<std::string>{"192.0.2.20", "192.0.2.10", "192.0.2.20", "192.0.2.10",
                                        "192.0.2.20", "192.0.2.10", "192.0.2.20"}));
    // Announced once, logged once.
    EXPECT_EQ(eventsNow(),
              (std::vector<Evento>{LigacaoComHost::Discando{mac.deviceId, "Estúdio"}}));
    std::size_t logged = 0;
    for (const auto& line : logs.messages())
        logged += line.find("não subiu") != std::string::npos ? 1 : 0;
    EXPECT_EQ(logged, 1u);
    EXPECT_TRUE(
        logs.contains("ligação com Estúdio em 192.0.2.20:4242 não subiu: Connection refused"));
}

TEST_F(Keeper, ALinkThatDropsIsDialledAgainAfterTwoSecondsAndAnnouncedAgain) {
    trust(mac);
    // The true makes the link open before it ends, so this step yields Conectou and then Caiu,
    // unlike a dial that never connected.
    dials->then({Fim::caiu("conexão encerrada pelo par"), true});
    dials->then({Fim::naoConectou("Connection refused")});
    keeper->notar({announced(mac, "192.0.2.20")});

    pauseEnds(1, 2s);
    // Four seconds, not two: the drop took the first step of the row of pauses, and the failure
    // after it takes the second.
    pauseEnds(2, 4s);
    ASSERT_TRUE(dials->calls.waitForCount(3));
    const auto endpoint = dials->calls.items()[0];
    // The dial after the drop is announced anew, but the third dial is not, since it only follows
    // another failure.
    EXPECT_EQ(eventsNow(), (std::vector<Evento>{
                               LigacaoComHost::Discando{mac.deviceId, "Estúdio"},
                               LigacaoComHost::Conectou{mac.deviceId, endpoint},
                               LigacaoComHost::Caiu{mac.deviceId, "conexão encerrada pelo par"},
                               LigacaoComHost::Discando{mac.deviceId, "Estúdio"},
                           }));
}

TEST_F(Keeper, AComputerThatDoesNotKnowThisOneIsLeftAloneUntilAnnouncedOrReconsidered) {
    testing::LogCapture logs;
    trust(mac);
    dials->then({Fim::naoReconhecido()});
    const auto device = announced(mac, "192.0.2.20");
    keeper->notar({device});
    ASSERT_TRUE(events.waitForCount(2));
    // Succeeds without parar(): not being recognised ends the keeper's task by itself, with no
    // pause and no further dial.
    ASSERT_TRUE(keeper->aguardarTarefas());
    EXPECT_EQ(eventsNow().back(), Evento(LigacaoComHost::NaoReconhecido{mac.deviceId, "Estúdio"}));
    EXPECT_TRUE(logs.contains("Estúdio NÃO NOS CONHECE — paro de discar até um pareamento novo"));

    // Seeing the same computer in the device list again is not enough to resume. The cases below
    // show the two calls that are.
    keeper->notar({device});
    EXPECT_EQ(keeper->tarefasAtivas(), 0u);
    EXPECT_EQ(dials->calls.items().size(), 1u);

    struct Case {
        const char* name;
        std::function<void()> retry;
    };
    const std::vector<Case> cases{
        {"anotar", [&] { keeper->anotar(device.endpoint, mac.fingerprint); }},
        {"reconsiderar", [&] { keeper->reconsiderar(); }},
    };
    std::size_t expectedCalls = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripted before the retry, so each renewed dial is refused again and its task ends. The
        // next case then starts from the same state, and the dial count goes from 1 to 2 and then
        // to 3.
        dials->then({Fim::naoReconhecido()});
        c.retry();
        ASSERT_TRUE(dials->calls.waitForCount(++expectedCalls));
        ASSERT_TRUE(keeper->aguardarTarefas());
    }
    // No pause was ever requested, which sets this ending apart from a failed dial.
    EXPECT_TRUE(sleeper->requested().empty());
}

TEST_F(Keeper, AnAnnouncementDuringAPauseDialsAtOnceAndDuringADialOnlyNextTime) {
    trust(mac);
    dials->then({Fim::naoConectou("Connection refused")});
    keeper->notar({announced(mac, "192.0.2.20")});
    ASSERT_TRUE(sleeper->waitForRequests(1));  // pausing after the failure

    auto moved = announced(mac, "192.0.2.30").endpoint;
    // The keeper is in its pause and the sleeper is not moved on, so only the announcement can
    // cause the second dial.
    keeper->anotar(moved, mac.fingerprint);
    ASSERT_TRUE(dials->calls.waitForCount(2));
    EXPECT_EQ(dials->calls.items()[1], moved);  // no pause ran out

    // Now a dial is under way: a new address waits for the next attempt.
    auto again = announced(mac, "192.0.2.40").endpoint;
    keeper->anotar(again, mac.fingerprint);
    // Scripted after the announcement, so that the second dial is surely still running when the
    // new address arrives.
    dials->then({Fim::naoConectou("Connection refused")});
    ASSERT_TRUE(sleeper->waitForRequests(2));
    // Two seconds are enough here, where a second failure in a row would have needed four:
    // announcing an address starts the row of pauses again.
    sleeper->advance(2s);
    ASSERT_TRUE(dials->calls.waitForCount(3));
    EXPECT_EQ(dials->calls.items()[2], again);
    // The address given during the dial was used for the next attempt and did not cause an extra
    // one.
    EXPECT_EQ(dials->calls.items().size(), 3u);
}

TEST_F(Keeper, PararCancelsTheKeepersEndsTheEventsAndStartsNothingLater) {
    trust(mac);
    const auto device = announced(mac, "192.0.2.20");
    keeper->notar({device});
    ASSERT_TRUE(dials->calls.waitForCount(1));  // the dial is under way
    // Nothing was scripted, so the dial can end only through its stop token; the wait below shows
    // that the cancellation reaches it.
    keeper->parar();
    ASSERT_TRUE(keeper->aguardarTarefas());
    // Copied after the task has ended, so any later difference could come only from the two calls
    // that follow. TearDown() calls parar() again, so a second call has to be harmless.
    const auto before = eventsNow();
    keeper->notar({device});
    keeper->anotar(device.endpoint, mac.fingerprint);
    EXPECT_EQ(keeper->tarefasAtivas(), 0u);
    EXPECT_EQ(dials->calls.items().size(), 1u);
    EXPECT_EQ(eventsNow(), before);
}

// Where the component's members go when a keeper, ending, holds its last
// reference: the keeper's thread cannot join itself, so the destruction must
// happen elsewhere, after that thread has ended.
TEST(KeeperLastOwner, TheComponentIsNotDestroyedOnTheKeeperThatLetItGo) {
    // Filled in from other threads under the mutex. The initial values make a missed destruction
    // fail: destroyedOn stays 0, and keeperAliveThen stays true.
    struct Witness {
        std::mutex mutex;
        std::condition_variable changed;
        pid_t keeper = 0;
        pid_t destroyedOn = 0;
        bool keeperAliveThen = true;
    };
    auto witness = std::make_shared<Witness>();
    // Lives in the component's trust-store lookup: goes with its members.
    struct Marker {
        std::shared_ptr<Witness> w;
        ~Marker() {
            std::lock_guard lock(w->mutex);
            w->destroyedOn = ::gettid();
            // A joined thread no longer has an entry under /proc/self/task, so finding none shows
            // that the keeper ended before the members were destroyed.
            w->keeperAliveThen =
                std::filesystem::exists("/proc/self/task/" + std::to_string(w->keeper));
            w->changed.notify_all();
        }
    };
    const DiscoveryRecord mac =
        testing::recordFor(2, "Estúdio", Platform::macos, ServiceRole::host);
    TrustedPeer peer;
    peer.deviceId = mac.deviceId;
    peer.fingerprint = DeviceIdentifier::base64URLEncode(mac.fingerprint);
    peer.displayName = mac.displayName;
    peer.platform = Platform::macos;
    auto dials = std::make_shared<ScriptedDials>();
    // Wraps the scripted dial to note which thread runs it. It also holds dials itself, because
    // the inner function has just a plain pointer to that object.
    LigacaoComHost::Discar discar = [dials, witness, inner = dials->discar()](
                                        const ServiceEndpoint& endpoint, const Bytes& fingerprint,
                                        LigacaoComHost::AoAbrir aoAbrir, std::stop_token cancel) {
        {
            std::lock_guard lock(witness->mutex);
            witness->keeper = ::gettid();
        }
        return inner(endpoint, fingerprint, std::move(aoAbrir), cancel);
    };
    auto keeper = LigacaoComHost::create(
        std::move(discar),
        [peer, marker = std::shared_ptr<Marker>(new Marker{witness})](const Bytes&) {
            return std::optional<TrustedPeer>(peer);
        },
        DeviceIdentifier::deviceId(testing::fingerprintFor(1)), std::make_shared<ManualSleeper>());
    keeper->notar({announced(mac, "192.0.2.20")});
    // The dial must be under way before the reset below; otherwise this thread might drop the last
    // reference itself and the case would not arise.
    ASSERT_TRUE(dials->calls.waitForCount(1));
    keeper.reset();  // the keeper, inside its dial, now holds the last reference
    // This ending makes the keeper's task finish and let go of the component. A failed connection
    // would lead into a pause that nobody ends.
    dials->then({Fim::naoReconhecido()});

    std::unique_lock lock(witness->mutex);
    // The minute only guards against a hang.
    ASSERT_TRUE(witness->changed.wait_for(lock, 1min, [&] { return witness->destroyedOn != 0; }));
    EXPECT_NE(witness->destroyedOn, witness->keeper);
    EXPECT_FALSE(witness->keeperAliveThen);
}

// Runs the keeper against two real control servers over loopback, where a dials b. Only the pauses
// are virtual, so connections take real time and each step waits for its event.
TEST(KeeperWithServer, KeepsALinkToAnotherComputerUpThroughTheControlServer) {
    testing::ServerHarness a;
    testing::ServerHarness b;
    b.server->start(std::nullopt, std::nullopt, std::nullopt);
    // The port is known only once the server listens, and it is read further down without a check.
    ASSERT_TRUE(b.waitForEvents<server_event::Listening>(1));
    // Trust is set up crosswise: a's store receives b's identity and b's store receives a's. The
    // keeper on a's side looks b up before dialling.
    for (auto [store, identity, name] : {std::tuple{a.trustStore, &b.identity, "Bia"},
                                         std::tuple{b.trustStore, &a.identity, "Ana"}}) {
        TrustedPeer peer;
        peer.deviceId = identity->deviceId();
        peer.fingerprint = DeviceIdentifier::base64URLEncode(identity->fingerprint());
        peer.displayName = name;
        peer.platform = Platform::macos;
        store->add(peer);
    }
    auto sleeper = std::make_shared<ManualSleeper>();
    // This form of create() takes the server and the trust store in place of the two functions
    // used above, so the dials are real.
    auto keeper = LigacaoComHost::create(a.server, a.trustStore, a.identity.deviceId(), sleeper);
    Collector<Evento> events;
    keeper->eventos().attach(inlinePoster(), events.sink());

    DiscoveredDevice device;
    device.record = DiscoveryRecord{1,     b.identity.deviceId(), b.identity.fingerprint(),
                                    "Bia", Platform::macos,       ServiceRole::host};
    device.endpoint = testing::endpointFor("Bia [" + b.identity.deviceId().substr(0, 6) + "]");
    device.endpoint.address = "127.0.0.1";
    device.endpoint.port = *b.server->port();
    keeper->notar({device});
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_EQ(events.items()[0], Evento(LigacaoComHost::Discando{b.identity.deviceId(), "Bia"}));
    // Kept in a local variable because get_if() returns a pointer into the list, which must
    // outlive the checks below.
    const auto seen = events.items();
    const auto* conectou = std::get_if<LigacaoComHost::Conectou>(&seen[1]);
    ASSERT_NE(conectou, nullptr);
    EXPECT_EQ(conectou->deviceId, b.identity.deviceId());
    ASSERT_TRUE(b.waitForEvents<server_event::SessionOpened>(1));

    // The link is cut from b's side, so a's keeper learns of it as a drop and not as a stop of its
    // own.
    b.server->disconnectDevice(a.identity.deviceId());
    ASSERT_TRUE(events.waitForCount(3));
    EXPECT_EQ(events.items()[2].index(), 2u);  // caiu
    // Two seconds later it dials again and the link is back.
    ASSERT_TRUE(sleeper->waitForRequests(1));
    EXPECT_EQ(sleeper->requested()[0], 2s);
    sleeper->advance(2s);
    // The five events are Discando, Conectou, Caiu, Discando and Conectou, so index 4 is the
    // second connection. b confirms it by counting a second opened session.
    ASSERT_TRUE(events.waitForCount(5));
    EXPECT_EQ(events.items()[4].index(), 1u);  // conectou
    ASSERT_TRUE(b.waitForEvents<server_event::SessionOpened>(2));

    // The link is up again at this point, and its task would go on without this call, so the wait
    // has to come after it.
    keeper->parar();
    EXPECT_TRUE(keeper->aguardarTarefas());
}

}  // namespace
}  // namespace quorveline
