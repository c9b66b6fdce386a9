#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/v6_only.hpp>
#include <atomic>
#include <thread>

#include "fakes/server_harness.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using testing::fingerprintOf;
using testing::ServerHarness;
using Harness = ServerHarness;

DiscoveryRecord recordFor(const Harness& h, std::string name) {
    DiscoveryRecord record;
    record.protocolVersion = 1;
    record.deviceId = h.identity.deviceId();
    record.fingerprint = h.identity.fingerprint();
    record.displayName = std::move(name);
    record.platform = Platform::macos;
    record.role = ServiceRole::host;
    return record;
}

// A port some other socket holds for the length of a test.
struct TakenPort {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    TakenPort() {
        acceptor.open(asio::ip::tcp::v6());
        acceptor.set_option(asio::ip::v6_only(false));
        acceptor.bind({asio::ip::tcp::v6(), 0});
        acceptor.listen();
    }
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

TEST(ControlServer, AdvertisesItsNameAndRecordAndRepublishesOnRename) {
    Harness h;
    h.server->updateDiscoveryRecord(recordFor(h, "Antes"));  // before start: nothing
    EXPECT_TRUE(h.advertiser->published().empty());

    const std::string longName(40, 'x');
    h.server->start(recordFor(h, longName), std::nullopt, std::nullopt);
    ASSERT_TRUE(h.waitForEvents<server_event::Listening>(1));
    const auto port = h.eventsOf<server_event::Listening>()[0].port;
    EXPECT_EQ(h.server->port(), port);
    ASSERT_EQ(h.advertiser->published().size(), 1u);
    const auto service = h.advertiser->published()[0];
    EXPECT_EQ(service.name, longName + " [" + h.identity.deviceId().substr(0, 6) + "]");
    EXPECT_EQ(service.type, "_quorveline._tcp");
    EXPECT_EQ(service.port, port);
    EXPECT_EQ(service.txt, recordFor(h, longName).encodeTXT());

    h.server->updateDiscoveryRecord(recordFor(h, "Estúdio"));
    ASSERT_EQ(h.advertiser->published().size(), 2u);
    EXPECT_EQ(h.advertiser->published()[1].name,
              "Estúdio [" + h.identity.deviceId().substr(0, 6) + "]");

    auto bad = recordFor(h, "Quebrado");
    bad.fingerprint = Bytes(3, 0);
    EXPECT_THROW(h.server->updateDiscoveryRecord(bad), TXTRecordError);
    EXPECT_EQ(h.advertiser->published().size(), 2u);  // the old one stays
}

TEST(ControlServer, PortChoiceFallsBackOnceForAPreferredPortAndNeverForAForcedOne) {
    TakenPort taken;
    {
        Harness h;
        h.server->start(std::nullopt, std::nullopt, taken.port());
        ASSERT_TRUE(h.waitForEvents<server_event::Listening>(1));
        EXPECT_NE(h.eventsOf<server_event::Listening>()[0].port, taken.port());
        EXPECT_TRUE(h.eventsOf<server_event::ListenFailed>().empty());
    }
    {
        Harness h;
        h.server->start(std::nullopt, taken.port(), std::nullopt);
        ASSERT_TRUE(h.waitForEvents<server_event::ListenFailed>(1));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(h.eventsOf<server_event::ListenFailed>().size(), 1u);
        EXPECT_TRUE(h.eventsOf<server_event::Listening>().empty());
    }
    {
        // A free preferred port is used as it is; stopping twice is harmless and
        // a new start listens again.
        Harness h;
        std::uint16_t free;
        {
            TakenPort probe;
            free = probe.port();
        }
        h.server->start(std::nullopt, std::nullopt, free);
        ASSERT_TRUE(h.waitForEvents<server_event::Listening>(1));
        EXPECT_EQ(h.eventsOf<server_event::Listening>()[0].port, free);
        h.server->stop();
        h.server->stop();
        h.server->start(std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(h.waitForEvents<server_event::Listening>(2));
    }
}

TEST(ControlServer, UnknownLinksWaitForTheirPlaceAndEveryLinkMustSayHelloInTime) {
    auto config = Harness::defaultConfig();
    config.admission.places = 4;
    config.helloDeadline = 300ms;
    config.pairingDeadline = 300ms;
    Harness h(config);
    const auto paired = fingerprintOf(10);
    h.trust(paired);
    auto pairedLink = h.connect(paired);  // ready and paired: never counted among unknown links
    pairedLink->sendFrame(FrameType::control,
                          Harness::message(MessageType::hello, Harness::hello(paired)));
    ASSERT_TRUE(h.waitForEvents<server_event::SessionOpened>(1));
    while (h.server->sessionCount() != 1 || h.server->pendingLinkCount() != 0)
        std::this_thread::sleep_for(1ms);

    std::vector<std::shared_ptr<testing::FramePeer>> strangers;
    for (std::uint8_t i = 0; i < 10; ++i)
        strangers.push_back(h.connect(fingerprintOf(static_cast<std::uint8_t>(100 + i))));
    ASSERT_TRUE(h.waitForEvents<server_event::ConnectionAttempt>(5));
    EXPECT_LE(h.server->pendingLinkCount(), 4u);

    // None says hello: each runs out of time in its turn, and those that
    // waited take the places they leave. The paired link stays.
    for (std::size_t i = 0; i < strangers.size(); ++i)
        EXPECT_TRUE(strangers[i]->waitForEnd()) << i;
    ASSERT_TRUE(h.waitForEvents<server_event::ConnectionRejected>(10));
    for (const auto& rejected : h.eventsOf<server_event::ConnectionRejected>())
        EXPECT_EQ(rejected.reason, "sem hello no prazo");
    EXPECT_FALSE(pairedLink->ended());
    EXPECT_EQ(h.server->pendingLinkCount(), 0u);
    EXPECT_EQ(h.server->waitingLinkCount(), 0u);

    // A stranger whose hello was accepted owes its request to pair by a
    // deadline of its own: pings, a ping's bytes on their way and a hello
    // again are no such request.
    auto helloed = h.connect(fingerprintOf(50));
    const auto stillHelloed = h.eventsOf<server_event::ConnectionRejected>().size();
    helloed->sendFrame(FrameType::control,
                       Harness::message(MessageType::hello, Harness::hello(fingerprintOf(50))));
    ASSERT_TRUE(helloed->frames().waitForCount(1));
    for (int i = 0; i < 8 && !helloed->ended(); ++i) {
        helloed->sendFrame(FrameType::ping, {});
        if (i == 4)
            helloed->sendFrame(
                FrameType::control,
                Harness::message(MessageType::hello, Harness::hello(fingerprintOf(50))));
        std::this_thread::sleep_for(50ms);
    }
    helloed->sendBytes({0, 0, 0x10, 0, static_cast<std::uint8_t>(FrameType::ping), 1, 2, 3});
    EXPECT_TRUE(helloed->waitForEnd());
    ASSERT_TRUE(h.waitForEvents<server_event::ConnectionRejected>(stillHelloed + 1));
    EXPECT_EQ(h.eventsOf<server_event::ConnectionRejected>().back().reason,
              "sem pedido de pareamento no prazo");

    // A link of a paired device that says nothing runs out of time like any
    // other; the device's link that said hello stays.
    auto silentPaired = h.connect(paired);
    EXPECT_TRUE(silentPaired->waitForEnd());
    EXPECT_FALSE(pairedLink->ended());
}

TEST(ControlServer, AWaiterTakesThePlaceOfTheLinkStalledLongest) {
    auto config = Harness::defaultConfig();
    config.admission.places = 2;
    config.admission.makeWayAfter = 300ms;
    config.admission.roundTripAllowance = {};
    config.helloDeadline = 1h;
    Harness h(config);
    // Each says hello, answered in turn: the first's turn began first.
    auto first = h.connect(fingerprintOf(60));
    first->sendFrame(FrameType::control,
                     Harness::message(MessageType::hello, Harness::hello(fingerprintOf(60))));
    EXPECT_EQ(Harness::received(*first, 0).envelope.type, MessageType::helloAck);
    auto second = h.connect(fingerprintOf(61));
    second->sendFrame(FrameType::control,
                      Harness::message(MessageType::hello, Harness::hello(fingerprintOf(61))));
    EXPECT_EQ(Harness::received(*second, 0).envelope.type, MessageType::helloAck);
    // The third waits unread until the first is past the minimum.
    auto third = h.connect(fingerprintOf(62));
    ASSERT_TRUE(h.waitForEvents<server_event::ConnectionRejected>(1));
    EXPECT_EQ(h.eventsOf<server_event::ConnectionRejected>()[0].reason,
              "limite de conexões sem hello");
    EXPECT_TRUE(first->waitForEnd()) << "the link stalled longest did not make way";
    EXPECT_FALSE(second->ended()) << "a younger link made way";
    // Its hello moves it on: it answers, unknown, and keeps its place.
    third->sendFrame(FrameType::control,
                     Harness::message(MessageType::hello, Harness::hello(fingerprintOf(62))));
    EXPECT_EQ(Harness::received(*third, 0).envelope.type, MessageType::helloAck);
    EXPECT_FALSE(third->ended());
    EXPECT_FALSE(second->ended());
}

TEST(ControlServer, StrangersThatOnlyPingAfterTheirHelloStillMakeWayForAWaiter) {
    // Past its hello a stranger owes its request to pair: nothing else it
    // sends keeps its place once a waiter needs it. The honest pace is set
    // low and the step's deadline far, so that a server counting these bytes
    // as progress would keep every holder for longer than the test waits.
    using Feed = Bytes (*)(const Bytes& fingerprint, int tick);
    struct Case {
        const char* what;
        Feed feed;  // what each holder sends every 50 ms
    };
    const Case cases[] = {
        {"whole pings", [](const Bytes&, int) { return Frame::encode(FrameType::ping, Bytes{}); }},
        {"ping frames of 1,000 bytes, 15 bytes at a time (300 B/s)",
         [](const Bytes&, int tick) {
             const Bytes stream = Frame::encode(FrameType::ping, Bytes(1000, 0));
             const std::size_t at = static_cast<std::size_t>(tick) * 15 % stream.size();
             Bytes piece(
                 stream.begin() + static_cast<std::ptrdiff_t>(at),
                 stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + 15)));
             return piece;
         }},
        {"a hello again and messages of an unknown type",
         [](const Bytes& fingerprint, int tick) {
             const Bytes message =
                 tick % 4 == 0 ? Harness::message(MessageType::hello, Harness::hello(fingerprint))
                               : Harness::message("x.eco", json::Json::object({{"n", tick}}));
             return Frame::encode(FrameType::control, message);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = Harness::defaultConfig();
        config.admission.places = 2;
        config.admission.makeWayAfter = 200ms;
        config.admission.roundTripAllowance = {};
        config.admission.honestPace = 256;
        config.helloDeadline = 1h;
        config.pairingDeadline = 1h;
        Harness h(config);
        std::vector<std::pair<Bytes, std::shared_ptr<testing::FramePeer>>> holders;
        for (std::uint8_t seed : {70, 71}) {
            auto link = h.connect(fingerprintOf(seed));
            link->sendFrame(
                FrameType::control,
                Harness::message(MessageType::hello, Harness::hello(fingerprintOf(seed))));
            ASSERT_EQ(Harness::received(*link, 0).envelope.type, MessageType::helloAck);
            holders.emplace_back(fingerprintOf(seed), link);
        }
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            for (int tick = 0; !stop && tick < 400; ++tick) {
                for (const auto& [fingerprint, link] : holders) {
                    if (!link->ended())
                        link->sendBytes(c.feed(fingerprint, tick));
                }
                std::this_thread::sleep_for(50ms);
            }
        });
        auto waiter = h.connect(fingerprintOf(72));
        const bool madeWay = h.events.waitFor(
            [](const auto& items) {
                return std::any_of(items.begin(), items.end(), [](const auto& e) {
                    const auto* rejected = std::get_if<server_event::ConnectionRejected>(&e);
                    return rejected && rejected->reason == "limite de conexões sem hello";
                });
            },
            5s);
        stop = true;
        feeder.join();
        EXPECT_TRUE(madeWay) << "no holder made way in 5 s";
        EXPECT_TRUE(holders[0].second->ended() || holders[1].second->ended());
        EXPECT_FALSE(waiter->ended());
    }
}

TEST(ControlServer, AtItsLinkLimitADeviceMakesWayOnlyWithALinkThatStoppedAnswering) {
    // No heartbeat tick comes during the test: silence is the manual clock's.
    auto clock = std::make_shared<ManualClock>();
    auto config = Harness::defaultConfig();
    config.channelHeartbeat = {1h, 2h};
    Harness h(config, clock);
    const auto fp = fingerprintOf(30);
    h.trust(fp);
    // The control link and a bulk link per transfer, every one of them in use.
    std::vector<std::shared_ptr<testing::FramePeer>> links;
    for (std::size_t i = 0; i < ControlServer::maxLinksPerDevice; ++i) {
        auto link = h.connect(fp);
        auto hello = Harness::hello(fp, i == 0 ? ChannelRole::control : ChannelRole::bulk);
        if (i != 0) {
            hello.bulkToken = "token-" + std::to_string(i);
            h.transfers->addToken(*hello.bulkToken, "transfer-" + std::to_string(i));
        }
        link->sendFrame(FrameType::control, Harness::message(MessageType::hello, hello));
        ASSERT_EQ(Harness::received(*link, 0).envelope.type, MessageType::helloAck) << i;
        links.push_back(link);
    }
    // One more while all of them answer: the bound holds, the new link goes
    // and hears why.
    auto refused = h.connect(fp);
    const auto refusal = Harness::received(*refused, 0);
    EXPECT_EQ(refusal.envelope.type, MessageType::error);
    const auto error = ControlMessage::payload<ErrorPayload>(refusal);
    EXPECT_EQ(error.code, ErrorCode::rateLimited);
    EXPECT_EQ(error.message, ControlServer::deviceLinksInUse);
    EXPECT_TRUE(error.retryable);
    EXPECT_TRUE(refused->waitForEnd());

    // Three hours on, the peer of one bulk link no longer answers; the rest do.
    clock->advance(3h);
    constexpr std::size_t gone = 7;
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (i == gone)
            continue;
        const std::size_t before = links[i]->frames().items().size();
        links[i]->sendFrame(FrameType::ping, {});
        ASSERT_TRUE(links[i]->frames().waitForCount(before + 1)) << i;  // the pong
    }
    auto newest = h.connect(fp);
    newest->sendFrame(FrameType::control, Harness::message(MessageType::hello, Harness::hello(fp)));
    EXPECT_EQ(Harness::received(*newest, 0).envelope.type, MessageType::helloAck);
    EXPECT_TRUE(links[gone]->waitForEnd());
    for (std::size_t i = 0; i < links.size(); ++i)
        EXPECT_EQ(links[i]->ended(), i == gone) << i;
}

TEST(ControlServer, AtItsLinkLimitAPausedUploadOutlastsTheLinksItsPhoneReplaced) {
    // An upload link is never pinged: its silence says nothing until the
    // heartbeat's own timeout. No tick comes here: silence is the manual clock's.
    auto clock = std::make_shared<ManualClock>();
    Harness h(Harness::defaultConfig(), clock);
    const auto fp = fingerprintOf(40);
    h.trust(fp);
    auto upload = h.connect(fp);
    auto hello = Harness::hello(fp, ChannelRole::bulk);
    hello.bulkToken = "paused";
    hello.direction = BulkDirection::upload;
    h.transfers->addToken("paused", "transfer-paused");
    upload->sendFrame(FrameType::control, Harness::message(MessageType::hello, hello));
    ASSERT_EQ(Harness::received(*upload, 0).envelope.type, MessageType::helloAck);
    clock->advance(15s);  // the phone pauses the upload mid-file

    // Meanwhile it reconnects past the limit, leaving every old link open.
    std::vector<std::shared_ptr<testing::FramePeer>> controls;
    for (std::size_t i = 0; i <= ControlServer::maxLinksPerDevice; ++i) {
        auto link = h.connect(fp);
        link->sendFrame(FrameType::control,
                        Harness::message(MessageType::hello, Harness::hello(fp)));
        ASSERT_EQ(Harness::received(*link, 0).envelope.type, MessageType::helloAck) << i;
        controls.push_back(link);
    }
    EXPECT_TRUE(controls[0]->waitForEnd());  // replaced links made way
    EXPECT_FALSE(upload->ended());
    EXPECT_TRUE(h.transfers->closures().empty());
}

TEST(ControlServer, DisconnectingADeviceClosesEveryOneOfItsSessions) {
    Harness h;
    const auto fp = fingerprintOf(20);
    h.trust(fp);
    auto a = h.connect(fp);
    auto b = h.connect(fp);
    for (auto& link : {a, b})
        link->sendFrame(FrameType::control,
                        Harness::message(MessageType::hello, Harness::hello(fp)));
    ASSERT_TRUE(h.waitForEvents<server_event::SessionOpened>(2));
    h.server->disconnectDevice("NOBODY");
    h.server->disconnectDevice(DeviceIdentifier::deviceId(fp));
    EXPECT_TRUE(a->waitForEnd());
    EXPECT_TRUE(b->waitForEnd());
    ASSERT_TRUE(h.waitForEvents<server_event::SessionClosed>(1));
    EXPECT_EQ(h.server->sessionCount(), 0u);
}

TEST(ControlServer, PassesTheCoordinatorsReportsOnAsItsOwnEventsInOrder) {
    Harness h;
    h.server->start(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(h.waitForEvents<server_event::Listening>(1));
    TransferCoordinator::IncomingOffer offer;
    offer.transferId = "t";
    offer.fromDeviceId = "D";
    offer.totalBytes = 3;
    const TransferCoordinator::TransferProgressSnapshot progress{"t", 1, 3, 0};
    auto& stream = h.transfers->events();
    stream.emit(offer);
    stream.emit(progress);
    stream.emit(TransferCoordinator::FileCompleted{"t", "/tmp/a.txt", "a.txt"});
    stream.emit(TransferCoordinator::TransferCompleted{"t"});
    stream.emit(TransferCoordinator::TransferFailed{"u", "checksum_mismatch"});
    ASSERT_TRUE(h.events.waitForCount(6));
    const auto items = h.events.items();
    EXPECT_EQ(std::get<server_event::IncomingTransfer>(items[1]).offer, offer);
    EXPECT_EQ(std::get<server_event::TransferProgress>(items[2]).snapshot, progress);
    EXPECT_EQ(std::get<server_event::FileReceived>(items[3]),
              (server_event::FileReceived{"t", "/tmp/a.txt", "a.txt"}));
    EXPECT_EQ(std::get<server_event::TransferFinished>(items[4]).transferId, "t");
    EXPECT_EQ(std::get<server_event::TransferFailed>(items[5]),
              (server_event::TransferFailed{"u", "checksum_mismatch"}));
}

}  // namespace
}  // namespace quorveline
