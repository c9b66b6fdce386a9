// The server over real TLS on loopback, against a device written in Python
// with its own certificate.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "QuorvelineCore/protocol/peer_display_name.h"
#include "QuorvelineCore/session/tls_connection.h"
#include "fakes/python_peer.h"
#include "fakes/server_harness.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "support/process_memory.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using testing::bytesFromHex;
using testing::peakGrowthSince;
using testing::PythonPeer;
using testing::ServerHarness;
using testing::startPeakWindow;
using testing::statusBytes;
using Harness = ServerHarness;
using json::Json;

struct TlsFixture : ::testing::Test {
    void SetUp() override { startWith(Harness::defaultConfig()); }

    void startWith(ControlServer::Config config, std::shared_ptr<const Clock> clock = nullptr) {
        harness.reset();
        harness = std::make_unique<Harness>(std::move(config), std::move(clock));
        harness->server->start(std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(harness->waitForEvents<server_event::Listening>(1));
        port = *harness->server->port();
        const Json identity = peer.call({{"op", "identity"}});
        deviceId = identity["device_id"];
        fingerprint = bytesFromHex(identity["fingerprint_hex"]);
        ASSERT_EQ(deviceId, DeviceIdentifier::deviceId(fingerprint));
    }

    Json connect(const std::string& id) {
        Json answer = peer.call({{"op", "connect"}, {"id", id}, {"port", port}});
        EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
        EXPECT_EQ(answer.value("version", ""), "TLSv1.3");
        EXPECT_EQ(bytesFromHex(answer.value("server_fingerprint_hex", "")),
                  harness->identity.fingerprint());
        return answer;
    }
    // The answer to the hello, past any heartbeat ping sent before it.
    Json hello(const std::string& id, Json fields = Json::object()) {
        peer.call({{"op", "hello"}, {"id", id}, {"fields", fields}});
        return recvControl(id);
    }
    Json recv(const std::string& id, int timeout = 10) {
        return peer.call({{"op", "recv"}, {"id", id}, {"timeout", timeout}});
    }
    // The next frame that is not a heartbeat ping; the 100 pings at most
    // skipped bound the wait.
    Json recvControl(const std::string& id) {
        for (int skipped = 0; skipped < 100; ++skipped) {
            Json answer = recv(id);
            if (answer.value("frame_type", 0) != 3)
                return answer;
        }
        ADD_FAILURE() << "only heartbeat pings on " << id;
        return Json::object();
    }

    // A second process holding the same paired certificate.
    Json adoptIdentity(PythonPeer& other) {
        const Json identity = peer.call({{"op", "identity_paths"}});
        return other.call({{"op", "adopt"},
                           {"cert_path", identity["cert_path"]},
                           {"key_path", identity["key_path"]}});
    }

    PythonPeer peer;
    std::unique_ptr<Harness> harness;
    std::uint16_t port = 0;
    std::string deviceId;
    Bytes fingerprint;
};

TEST_F(TlsFixture, APairedDeviceSaysHelloAndItsLastSessionClosingDisconnectsIt) {
    harness->trust(fingerprint, "Telefone de teste");
    connect("a");
    Json answer = hello("a");
    ASSERT_EQ(answer["message"]["type"], "session.hello_ack") << answer.dump();
    EXPECT_EQ(answer["message"]["payload"]["trusted"], true);
    EXPECT_EQ(answer["message"]["payload"]["deviceId"], harness->identity.deviceId());
    ASSERT_TRUE(harness->waitForEvents<server_event::SessionOpened>(1));
    EXPECT_EQ(harness->eventsOf<server_event::SessionOpened>()[0],
              (server_event::SessionOpened{deviceId, "Telefone de teste"}));
    EXPECT_EQ(harness->eventsOf<server_event::ConnectionAttempt>()[0].from.rfind("127.0.0.1:", 0),
              0u);

    connect("b");
    ASSERT_EQ(hello("b")["message"]["type"], "session.hello_ack");
    ASSERT_TRUE(harness->waitForEvents<server_event::SessionOpened>(2));

    peer.call({{"op", "close"}, {"id", "a"}});  // the older session
    while (harness->server->sessionCount() != 1)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(harness->eventsOf<server_event::SessionClosed>().empty());

    peer.call({{"op", "close"}, {"id", "b"}});
    ASSERT_TRUE(harness->waitForEvents<server_event::SessionClosed>(1));
    EXPECT_EQ(harness->eventsOf<server_event::SessionClosed>()[0].deviceId, deviceId);
    EXPECT_TRUE(harness->eventsOf<server_event::ConnectionRejected>().empty());
}

TEST_F(TlsFixture, RefusedHellosArriveBeforeTheLinkCloses) {
    harness->trust(fingerprint);
    struct Case {
        Json fields;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases{
        {{{"versions", {2}}}, "unsupported_version", "nenhuma versão em comum"},
        {{{"deviceId", "AAAAAAAAAAAAAAAAAAAAAAAAAA"}},
         "unauthorized",
         "deviceId não confere com o certificado"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        connect("x");
        const Json answer = hello("x", c.fields);
        ASSERT_EQ(answer["message"]["type"], "session.error") << answer.dump();
        EXPECT_EQ(answer["message"]["payload"]["code"], c.code);
        EXPECT_EQ(answer["message"]["payload"]["message"], c.message);
        EXPECT_EQ(answer["message"]["payload"]["retryable"], false);
        EXPECT_EQ(recv("x").value("eof", false), true);
        peer.call({{"op", "close"}, {"id", "x"}});
    }
}

TEST_F(TlsFixture, AFirstMessageOverItsLimitIsAnsweredBeforeTheLinkCloses) {
    harness->trust(fingerprint);
    connect("big");
    peer.call({{"op", "send"},
               {"id", "big"},
               {"type", "session.hello"},
               {"payload", {{"pad", std::string(20 * 1024, 'a')}}}});
    const Json answer = recv("big");
    ASSERT_EQ(answer.value("message", Json::object()).value("type", ""), "session.error")
        << answer.dump();
    EXPECT_EQ(answer["message"]["payload"],
              (Json{{"code", "malformed"},
                    {"message", std::string(ControlChannel::firstFrameRefusal)},
                    {"retryable", false}}));
    EXPECT_EQ(recv("big").value("eof", false), true);
    ASSERT_TRUE(harness->waitForEvents<server_event::ConnectionRejected>(1));
    EXPECT_EQ(harness->eventsOf<server_event::ConnectionRejected>()[0].reason,
              ControlChannel::firstFrameRefusal);
}

// A stranger still sending its oversized first frame when the answer goes
// out: the link keeps reading what it sends, so its writes never fail and it
// reads the answer and then the end of the stream, never a reset.
TEST_F(TlsFixture, AStrangersOversizedFirstFrameIsAlwaysAnsweredAndEndedWithoutAReset) {
    const std::string pad(1000000, 'a');
    constexpr int strangers = 20;
    int clean = 0;
    for (int i = 0; i < strangers; ++i) {
        SCOPED_TRACE(i);
        const std::string id = "x" + std::to_string(i);
        connect(id);
        const Json sent = peer.call(
            {{"op", "send"}, {"id", id}, {"type", "session.hello"}, {"payload", {{"pad", pad}}}});
        const Json answer = recvControl(id);
        const Json end = recvControl(id);
        peer.call({{"op", "close"}, {"id", id}});
        EXPECT_FALSE(sent.contains("error")) << sent.dump();
        EXPECT_EQ(answer.value("message", Json::object()).value("payload", Json::object()),
                  (Json{{"code", "malformed"},
                        {"message", std::string(ControlChannel::firstFrameRefusal)},
                        {"retryable", false}}))
            << answer.dump();
        EXPECT_EQ(end, (Json{{"eof", true}}));
        clean +=
            !sent.contains("error") && answer.contains("message") && end == Json{{"eof", true}};
    }
    EXPECT_EQ(clean, strangers);
}

TEST_F(TlsFixture, AnUnknownCertificateIsNotTrustedAndMayNotSendPairedMessages) {
    connect("u");
    const Json answer = hello("u");
    ASSERT_EQ(answer["message"]["type"], "session.hello_ack");
    EXPECT_EQ(answer["message"]["payload"]["trusted"], false);
    peer.call(
        {{"op", "send"}, {"id", "u"}, {"type", "clipboard.push"}, {"payload", {{"text", "oi"}}}});
    const Json refusal = recv("u");
    EXPECT_EQ(
        refusal["message"]["payload"],
        (Json{{"code", "not_paired"}, {"message", "aparelho não pareado"}, {"retryable", true}}));
    EXPECT_EQ(recv("u").value("eof", false), true);
    ASSERT_TRUE(harness->waitForEvents<server_event::ConnectionRejected>(1));
    EXPECT_TRUE(harness->eventsOf<server_event::SessionOpened>().empty());
}

TEST_F(TlsFixture, HeartbeatAnswersPingsAndDropsASilentPeerWithTheExactText) {
    auto config = Harness::defaultConfig();
    config.channelHeartbeat = {100ms, 600ms};
    startWith(config);
    harness->trust(fingerprint);
    connect("h");
    ASSERT_EQ(hello("h")["message"]["type"], "session.hello_ack");
    peer.call({{"op", "frame"}, {"id", "h"}, {"frame_type", 3}});
    bool sawPong = false;
    bool sawPing = false;
    for (;;) {
        const Json frame = recv("h");
        if (frame.value("eof", false) || frame.value("timeout", false))
            break;
        sawPong = sawPong || frame["frame_type"] == 4;
        sawPing = sawPing || frame["frame_type"] == 3;
    }
    EXPECT_TRUE(sawPong);
    EXPECT_TRUE(sawPing);  // the server probed the silent peer before giving up
    ASSERT_TRUE(harness->waitForEvents<server_event::SessionClosed>(1));
    EXPECT_EQ(harness->eventsOf<server_event::SessionClosed>()[0].reason,
              "par não respondeu ao heartbeat");
}

TEST_F(TlsFixture, ASleepGapDoesNotDropTheLink) {
    // On an injected clock the heartbeat ticks only when told: each tick
    // sends a ping, which shows here that it ran.
    auto clock = std::make_shared<ManualClock>();
    auto config = Harness::defaultConfig();
    config.channelHeartbeat = {50ms, 1s};
    startWith(config, clock);
    harness->trust(fingerprint);
    connect("s");
    ASSERT_EQ(hello("s")["message"]["type"], "session.hello_ack");
    clock->advance(50ms);
    harness->server->heartbeatTick();
    ASSERT_EQ(recv("s").value("frame_type", 0), 3) << "no ping from the first tick";
    // The peer stays silent while the machine "sleeps" ten minutes between two ticks.
    clock->advance(600s);
    harness->server->heartbeatTick();
    const Json afterSleep = recv("s");
    ASSERT_EQ(afterSleep.value("frame_type", 0), 3) << afterSleep.dump();
    // A tick a normal interval later still finds the link alive.
    clock->advance(50ms);
    harness->server->heartbeatTick();
    ASSERT_EQ(recv("s").value("frame_type", 0), 3);
    EXPECT_EQ(harness->server->sessionCount(), 1u);
    EXPECT_TRUE(harness->eventsOf<server_event::SessionClosed>().empty());
    // The link still works: a ping is answered.
    peer.call({{"op", "frame"}, {"id", "s"}, {"frame_type", 3}});
    EXPECT_EQ(recv("s").value("frame_type", 0), 4);
}

TEST_F(TlsFixture, AFloodOfSilentConnectionsStaysBoundedAndAPairedDeviceIsStillAnswered) {
    // The flood's links never time out here: the paired device must get in
    // while they still hold their places, not once they are gone.
    auto config = Harness::defaultConfig();
    config.clientHelloDeadline = std::chrono::hours(1);
    config.helloDeadline = std::chrono::hours(1);
    config.admission.places = 64;
    config.admission.waitingLine = 96;
    startWith(config);
    harness->trust(fingerprint);
    const Json flood = peer.call({{"op", "flood"}, {"port", port}, {"count", 500}});
    ASSERT_EQ(flood.value("open", 0), 500) << flood.dump();
    // The places and the line keep theirs; the silent beyond them are closed
    // unread as newcomers come. 10 s bound the wait.
    const int kept = static_cast<int>(config.admission.places + config.admission.waitingLine);
    Json status = peer.call({{"op", "flood_status"}});
    for (int i = 0; i < 100 && status.value("closed", 0) < 500 - kept; ++i) {
        std::this_thread::sleep_for(100ms);
        status = peer.call({{"op", "flood_status"}});
    }
    EXPECT_GE(status.value("closed", 0), 500 - kept) << status.dump();
    EXPECT_LE(harness->server->pendingLinkCount(), config.admission.places);
    EXPECT_LE(harness->server->waitingLinkCount(), config.admission.waitingLine);

    // The device's ClientHello puts it first in line; a silent link makes
    // way for it.
    connect("p");
    const Json answer = hello("p");
    ASSERT_EQ(answer["message"]["type"], "session.hello_ack") << answer.dump();
    EXPECT_EQ(answer["message"]["payload"]["trusted"], true);
    EXPECT_LE(harness->server->pendingLinkCount(), config.admission.places);
    status = peer.call({{"op", "flood_status"}});
    EXPECT_LT(status.value("closed", 500), 500) << status.dump();
}

TEST_F(TlsFixture, AScreenHelloHandsTheConnectionOverOrIsRefusedByThePolicy) {
    // Not paired: refused with the policy's code, replying to the hello.
    connect("u");
    Json answer = hello("u", {{"role", "screen"}});
    ASSERT_EQ(answer["message"]["type"], "session.error") << answer.dump();
    EXPECT_TRUE(answer["message"].contains("re"));
    EXPECT_EQ(
        answer["message"]["payload"],
        (Json{{"code", "not_paired"}, {"message", "aparelho não pareado"}, {"retryable", false}}));
    EXPECT_EQ(recv("u").value("eof", false), true);
    ASSERT_TRUE(harness->waitForEvents<server_event::ConnectionRejected>(1));
    EXPECT_EQ(harness->eventsOf<server_event::ConnectionRejected>()[0].reason,
              "canal screen: aparelho não pareado");

    // Paired, with a token that cannot be an invitation.
    harness->trust(fingerprint, "Tablet");
    connect("t");
    answer = hello("t", {{"role", "screen"}, {"screenToken", std::string(42, 'a')}});
    EXPECT_EQ(answer["message"]["payload"]["message"], "convite inválido ou vencido");
    EXPECT_EQ(recv("t").value("eof", false), true);

    // Paired, no token, over the network: the user decides; the connection
    // leaves the server answered and alive.
    connect("s");
    answer = hello("s", {{"role", "screen"}});
    ASSERT_EQ(answer["message"]["type"], "session.hello_ack") << answer.dump();
    EXPECT_EQ(answer["message"]["payload"]["trusted"], true);
    ASSERT_TRUE(harness->waitForEvents<server_event::ScreenChannel>(1));
    const auto offer = harness->eventsOf<server_event::ScreenChannel>()[0].offer;
    EXPECT_EQ(offer.peer.displayName, "Tablet");
    EXPECT_EQ(offer.authorization, ScreenAuthorization::needsConsent());
    EXPECT_EQ(offer.transport, ScreenTransport::wifi());
    EXPECT_EQ(harness->server->sessionCount(), 0u);
    // The new owner writes on it and the device reads.
    auto frame = std::make_shared<Bytes>(Frame::encode(FrameType::control, std::string_view("{}")));
    asio::post(offer.strand, [offer, frame] {
        asio::async_write(*offer.connection, asio::buffer(*frame),
                          [frame](std::error_code, std::size_t) {});
    });
    answer = recv("s");
    EXPECT_EQ(answer["message"], Json::object()) << answer.dump();
    asio::post(offer.strand, [offer] {
        std::error_code ignored;
        offer.connection->next_layer().close(ignored);
    });
}

TEST_F(TlsFixture, HugeInvitationNamesAreCutWhereReadAndAPairedPhoneIsServedMeanwhile) {
    harness->trust(fingerprint);
    connect("p");
    ASSERT_EQ(hello("p")["message"]["type"], "session.hello_ack");

    // Forty invitations with names of 1 MB, each on a link of its own, while
    // the phone keeps talking.
    PythonPeer stranger;
    stranger.call({{"op", "identity"}});
    Json flood;
    std::thread inviting([&] {
        flood = stranger.call(
            {{"op", "invites"}, {"port", port}, {"name_bytes", 1000000}, {"count", 40}});
    });
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        peer.call({{"op", "send"}, {"id", "p"}, {"type", "x.eco"}});
        const Json answer = recvControl("p");
        answered += answer["message"]["payload"].value("code", "") == "unsupported_type" ? 1 : 0;
    }
    inviting.join();
    EXPECT_EQ(answered, 20);
    EXPECT_EQ(flood.value("sent", 0), 40) << flood.dump();

    // Such invitations are refused unread; one small enough to be read
    // carries its name cut to what a screen shows.
    EXPECT_TRUE(harness->eventsOf<server_event::PairingConfirmationNeeded>().empty());
    EXPECT_EQ(
        stranger.call({{"op", "invites"}, {"port", port}, {"name_bytes", 10000}, {"count", 1}})
            .value("sent", 0),
        1);
    ASSERT_TRUE(harness->waitForEvents<server_event::PairingConfirmationNeeded>(1));
    const auto pairing = harness->eventsOf<server_event::PairingConfirmationNeeded>()[0].pairing;
    EXPECT_EQ(pairing.displayName, std::string(maxPeerDisplayNameBytes, 'n'));
    peer.call({{"op", "send"}, {"id", "p"}, {"type", "x.eco"}});
    EXPECT_EQ(recvControl("p")["message"]["payload"]["code"], "unsupported_type");
}

TEST_F(TlsFixture, AClipboardOfControlCharactersArrivesCutAndThePushAfterItToo) {
    harness->trust(fingerprint, "Telefone");
    connect("p");
    ASSERT_EQ(hello("p")["message"]["type"], "session.hello_ack");
    ASSERT_TRUE(harness->waitForEvents<server_event::SessionOpened>(1));

    harness->server->sendClipboard(deviceId, std::string(300000, '\x01'), false, false);
    harness->server->sendClipboard(deviceId, "depois", true, false);
    const Json first = recvControl("p");
    ASSERT_EQ(first.value("message", Json::object()).value("type", ""), "clipboard.push")
        << first.dump().substr(0, 300);
    const std::string text = first["message"]["payload"]["text"];
    EXPECT_EQ(first["message"]["payload"]["truncated"], true);
    EXPECT_EQ(text, std::string(text.size(), '\x01'));
    EXPECT_GT(text.size(), 100000u);
    const Json second = recvControl("p");
    ASSERT_EQ(second.value("message", Json::object()).value("type", ""), "clipboard.push")
        << second.dump().substr(0, 300);
    EXPECT_EQ(second["message"]["payload"]["text"], "depois");

    peer.call({{"op", "send"}, {"id", "p"}, {"type", "x.eco"}});
    EXPECT_EQ(recvControl("p")["message"]["payload"]["code"], "unsupported_type");
    EXPECT_TRUE(harness->eventsOf<server_event::SessionClosed>().empty());
}

std::size_t fileDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(TlsFixture, APairedCertificatesLinksAreBoundedAndItsControlLinkIsServedMeanwhile) {
    constexpr std::int64_t MiB = 1024 * 1024;
    constexpr std::size_t oneMiB = QuorvelineProtocol::maxFramePayload;
    harness->trust(fingerprint, "Telefone");
    connect("p");
    ASSERT_EQ(hello("p")["message"]["type"], "session.hello_ack");

    PythonPeer twin;
    ASSERT_EQ(adoptIdentity(twin).value("device_id", ""), deviceId);
    const std::int64_t start = startPeakWindow();
    const std::size_t descriptorsAtStart = fileDescriptorCount();

    // Links that never say hello, then links that do, each with a frame of
    // 1 MiB lacking its last byte; the phone's own control link keeps talking.
    Json silent;
    Json greeted;
    std::atomic<bool> done{false};
    std::thread hostile([&] {
        silent =
            twin.call({{"op", "hold"}, {"port", port}, {"count", 600}, {"frame_bytes", oneMiB}});
        greeted = twin.call({{"op", "hold"},
                             {"port", port},
                             {"count", 100},
                             {"frame_bytes", oneMiB},
                             {"hello", true}});
        done = true;
    });
    int asked = 0;
    int answered = 0;
    while (!done || asked < 20) {
        peer.call({{"op", "send"}, {"id", "p"}, {"type", "x.eco"}});
        ++asked;
        const Json answer = recvControl("p");
        answered += answer["message"]["payload"].value("code", "") == "unsupported_type" ? 1 : 0;
    }
    hostile.join();
    EXPECT_EQ(answered, asked);
    EXPECT_EQ(silent.value("made", 0) + silent.value("refused", 0), 600) << silent.dump();
    EXPECT_GT(greeted.value("made", 0), 0) << greeted.dump();

    const std::int64_t peak = peakGrowthSince(start);
    const std::size_t descriptors = fileDescriptorCount() - descriptorsAtStart;
    EXPECT_LE(harness->server->sessionCount(), ControlServer::maxLinksPerDevice + 1);
    EXPECT_LT(peak, 64 * MiB);
    EXPECT_LT(descriptors, 256u);

    twin.call({{"op", "hold_close"}});
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (harness->server->sessionCount() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(harness->server->sessionCount(), 1u);
    // What the links held goes back to the system within the release interval.
    while (statusBytes("VmRSS") - start >= 64 * MiB && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    const std::int64_t after = statusBytes("VmRSS") - start;
    EXPECT_LT(after, 64 * MiB);
    std::printf("[ figures  ] peak +%lld KiB, %zu descriptors, +%lld KiB after the links ended\n",
                static_cast<long long>(peak / 1024), descriptors,
                static_cast<long long>(after / 1024));

    peer.call({{"op", "send"}, {"id", "p"}, {"type", "x.eco"}});
    EXPECT_EQ(recvControl("p")["message"]["payload"]["code"], "unsupported_type");
    EXPECT_TRUE(harness->eventsOf<server_event::SessionClosed>().empty());
}

// Strangers whose first frames are refused and who go on sending as fast as
// the server reads: each refused link lingers to keep its answer readable,
// but only so many at once, so the flood holds few descriptors at its peak.
TEST_F(TlsFixture, AFloodOfRefusedLinksThatKeepSendingHoldsFewDescriptors) {
    harness->trust(fingerprint);
    PythonPeer strangers;
    strangers.call({{"op", "identity"}});
    const std::size_t descriptorsAtStart = fileDescriptorCount();
    std::atomic<bool> flooding{true};
    std::atomic<std::size_t> peak{0};
    std::thread sampler([&] {
        while (flooding) {
            const std::size_t now = fileDescriptorCount();
            if (now > peak)
                peak = now;
            std::this_thread::sleep_for(2ms);
        }
    });
    const Json flood = strangers.call(
        {{"op", "talk_flood"}, {"port", port}, {"count", 300}, {"threads", 6}, {"seconds", 2}});
    flooding = false;
    sampler.join();
    const std::size_t growth = peak > descriptorsAtStart ? peak - descriptorsAtStart : 0;
    std::printf("[ figures  ] %s; peak +%zu descriptors, at most %zu lingering\n",
                flood.dump().c_str(), growth, TlsConnection::maxLingering);
    EXPECT_EQ(flood.value("made", 0) + flood.value("refused", 0), 300) << flood.dump();
    // More than could all linger and wait for their hello at once.
    EXPECT_GT(flood.value("made", 0), TlsConnection::maxLingering + 64) << flood.dump();
    EXPECT_LT(growth, 256u) << flood.dump();

    connect("p");
    const Json answer = hello("p");
    EXPECT_EQ(answer.value("message", Json::object()).value("type", ""), "session.hello_ack")
        << answer.dump();
}

TEST_F(TlsFixture, APairedCertificateLinksThatNeverSayHelloAreClosedAtTheDeadline) {
    auto config = Harness::defaultConfig();
    config.helloDeadline = 300ms;
    startWith(config);
    harness->trust(fingerprint);
    connect("silent");
    EXPECT_EQ(recv("silent", 5).value("eof", false), true);
    connect("p");
    ASSERT_EQ(hello("p")["message"]["type"], "session.hello_ack");
    std::this_thread::sleep_for(600ms);
    peer.call({{"op", "send"}, {"id", "p"}, {"type", "x.eco"}});
    EXPECT_EQ(recvControl("p")["message"]["payload"]["code"], "unsupported_type");
}

TEST_F(TlsFixture, APhoneReconnectingWhileItsOldLinksStayOpenIsServedEveryTime) {
    // A change of network leaves each old link open and silent on this side
    // until its heartbeat runs out; the phone reconnects every 0.2 s meanwhile
    // and never closes one.
    auto clock = std::make_shared<ManualClock>();
    startWith(Harness::defaultConfig(), clock);
    harness->trust(fingerprint, "Telefone");
    constexpr int reconnects = 100;
    int served = 0;
    for (int i = 0; i < reconnects; ++i) {
        const std::string id = "r" + std::to_string(i);
        connect(id);
        const Json answer = hello(id);
        served += answer.value("message", Json::object()).value("type", "") == "session.hello_ack";
        clock->advance(200ms);
    }
    EXPECT_EQ(served, reconnects);
    EXPECT_LE(harness->server->sessionCount(), ControlServer::maxLinksPerDevice);
    // The links the newer ones took over made way, the oldest first; the
    // newest is the phone's and answers.
    EXPECT_EQ(recvControl("r0").value("eof", false), true);
    const std::string newest = "r" + std::to_string(reconnects - 1);
    peer.call({{"op", "send"}, {"id", newest}, {"type", "x.eco"}});
    EXPECT_EQ(recvControl(newest)["message"]["payload"]["code"], "unsupported_type");
    EXPECT_TRUE(harness->eventsOf<server_event::SessionClosed>().empty());
}

TEST_F(TlsFixture, TheLargestHonestSetOfLinksOfOneDeviceIsServed) {
    // A control link with a 1 MiB message under way, and beside it a link per
    // incoming transfer the coordinator allows, each with a chunk under way.
    harness->trust(fingerprint);
    constexpr int bulkLinks = 32;
    const Json big = peer.call({{"op", "hold"},
                                {"port", port},
                                {"count", 1},
                                {"frame_bytes", QuorvelineProtocol::maxFramePayload},
                                {"hello", true}});
    const Json chunks = peer.call({{"op", "hold"},
                                   {"port", port},
                                   {"count", bulkLinks},
                                   {"frame_bytes", 262144 + 64},
                                   {"hello", true}});
    EXPECT_EQ(big.value("made", 0) + chunks.value("made", 0), bulkLinks + 1);
    EXPECT_EQ(big.value("broken", 1) + chunks.value("broken", 1), 0);
    const Json finished = peer.call({{"op", "hold_finish"}});
    EXPECT_EQ(finished.value("answered", 0), bulkLinks + 1) << finished.dump();
    EXPECT_EQ(finished["codes"].value("unsupported_type", 0), bulkLinks + 1) << finished.dump();
    EXPECT_EQ(harness->server->sessionCount(), static_cast<std::size_t>(bulkLinks + 1));
}

}  // namespace
}  // namespace quorveline
