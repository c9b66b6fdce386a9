// The control server's cable listener on 127.0.0.1, over real TLS, against
// openssl s_client and a device written in Python.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "fakes/python_tls_fixture.h"
#include "support/subprocess.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using json::Json;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PythonPeer;
using testing::PythonTlsFixture;

struct LoopbackListenerTest : PythonTlsFixture {
    // Waits at most 5 s before recording a failure; get() then hands over the port or throws the
    // error the server reported.
    std::uint16_t listen() {
        auto future = harness->server->startLoopbackListener();
        EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
        return future.get();
    }
    // The returned JSON has "ok" on success and "error" on failure. An empty bind is left out of
    // the command, so the source address is then not chosen by the test.
    Json connectTo(const std::string& id, std::uint16_t to, const std::string& bind = "") {
        Json command = {{"op", "connect"}, {"id", id}, {"port", to}};
        if (!bind.empty())
            command["bind"] = bind;
        return peer.call(command);
    }
};

// The form that reports on the strand, as a future for the test to wait on.
std::future<std::uint16_t> reported(ControlServer& server) {
    // Shared with the callback, because this function returns before the answer comes and the
    // promise has to outlive it.
    auto answer = std::make_shared<std::promise<std::uint16_t>>();
    auto future = answer->get_future();
    server.startLoopbackListener([answer](std::uint16_t port, std::exception_ptr error) {
        // Passing the error on makes get() throw, so both forms of the call can be tested alike.
        if (error)
            answer->set_exception(error);
        else
            answer->set_value(port);
    });
    return future;
}

TEST_F(LoopbackListenerTest, CallersShareOnePortUntilTheServerStops) {
    // Two requests, one in each form, are made before either result is read; a third and a fourth
    // follow once the port is known. All must give the same port.
    auto first = harness->server->startLoopbackListener();
    auto second = reported(*harness->server);
    const auto port = first.get();
    EXPECT_NE(port, 0);
    EXPECT_EQ(second.get(), port);
    EXPECT_EQ(reported(*harness->server).get(), port);
    EXPECT_EQ(listen(), port);
    // The local variable hides the fixture's member, which is the network listener's port.
    EXPECT_NE(port, this->port);

    // Stopping gives the port up. The next request opens another one, and the old one no longer
    // takes connections.
    harness->server->stop();
    const auto reopened = listen();
    EXPECT_NE(reopened, port);
    EXPECT_TRUE(connectTo("old", port).contains("error"));
    EXPECT_EQ(connectTo("new", reopened).value("ok", false), true);
}

TEST_F(LoopbackListenerTest, AStopBeforeTheListenerIsReadyFailsItsWaiters) {
    // Holds the server's strand so the request and the stop queue up behind it.
    std::promise<void> gate;
    // The order matters: the holder occupies the strand, the two requests and the stop are made
    // meanwhile, and only then is the gate opened. stop() has to return while the strand is held,
    // or the gate would never open.
    auto held = gate.get_future().share();
    std::thread holder([&] { harness->server->inspect([&] { held.wait(); }); });
    // Nothing signals that the holder has reached the strand, so it is given a moment to get
    // there.
    std::this_thread::sleep_for(50ms);
    auto waiting = harness->server->startLoopbackListener();
    // Returns at once although the strand is held: nobody waits for the port.
    auto reportedLater = reported(*harness->server);
    harness->server->stop();
    gate.set_value();
    holder.join();
    for (auto* waiter : {&waiting, &reportedLater}) {
        try {
            waiter->get();
            // Reached if get() returns normally, which would mean a port was handed out despite
            // the stop.
            ADD_FAILURE() << "the waiter got a port";
        } catch (const ControlServer::LoopbackListenerError& error) {
            EXPECT_EQ(error.message(), "servidor parado");
        }
    }
    // A stop is not final: a later request opens the listener again.
    EXPECT_NE(listen(), 0);
}

TEST_F(LoopbackListenerTest, TlsNeedsAClientCertificate) {
    harness->server->stop();
    ControlServer::Config config = testing::ServerHarness::defaultConfig();
    // With -ign_eof s_client stays until the other side closes, so this deadline decides how long
    // each run below takes.
    config.helloDeadline = 500ms;  // s_client says nothing: the server ends it
    startWith(config);
    const auto loopback = listen();
    const Json identity = peer.call({{"op", "identity"}});
    const std::string target = "127.0.0.1:" + std::to_string(loopback);
    const auto withCert =
        testing::runProcess({"openssl", "s_client", "-connect", target, "-tls1_3", "-ign_eof",
                             "-cert", identity["cert_path"], "-key", identity["key_path"]},
                            true);
    // In TLS 1.3 a client can finish its side of the handshake before the server has judged its
    // certificate. A refusal then shows up as a later alert, so the output is also searched for
    // one.
    EXPECT_THAT(withCert.output, HasSubstr("New, TLSv1.3"));
    EXPECT_THAT(withCert.output, Not(HasSubstr("alert")));
    const auto withoutCert = testing::runProcess(
        {"openssl", "s_client", "-connect", target, "-tls1_3", "-ign_eof"}, true);
    EXPECT_THAT(withoutCert.output, HasSubstr("certificate required")) << withoutCert.output;
}

TEST_F(LoopbackListenerTest, OnlyTheRelaysAddressComesIn) {
    const auto loopback = listen();
    const Json refused = connectTo("x", loopback, "127.0.0.2");
    EXPECT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(connectTo("y", loopback, "127.0.0.1").value("ok", false), true);
}

TEST_F(LoopbackListenerTest, SilentLinksAreBoundedAsOnTheNetwork) {
    ControlServer::Config config = testing::ServerHarness::defaultConfig();
    // The cable has limits of its own. All links of the flood come from one address, so the limit
    // per address is raised to the same 4.
    config.cableAdmission.places = 4;
    config.cableAdmission.placesPerAddress = 4;
    config.cableAdmission.waitingLine = 2;
    startWith(config);
    const auto loopback = listen();
    peer.call({{"op", "flood"}, {"port", loopback}, {"count", 10}});
    // Of 10 silent links at most 4 can keep a place, so at least 6 have to close. This takes time
    // and is polled.
    EXPECT_TRUE(testing::eventually([&] {
        return peer.call({{"op", "flood_status"}}).value("closed", 0) >= 6;
    }));
    EXPECT_LE(harness->server->pendingLinkCount(), 4u);
}

TEST_F(LoopbackListenerTest, ACrowdOnTheNetworkDoesNotDelayThePhoneOnTheCable) {
    // The network's few places and its line full of silent links that never
    // make way; the kernel's queue holds the rest of them.
    ControlServer::Config config = testing::ServerHarness::defaultConfig();
    // 30 links meet 4 places and a line of 2. The one-hour limits keep the silent links from being
    // cleared away while the test runs.
    config.admission.places = 4;
    config.admission.placesPerAddress = 4;
    config.admission.waitingLine = 2;
    config.admission.makeWayAfter = 1h;
    config.clientHelloDeadline = 1h;
    startWith(config);
    harness->trust(fingerprint);
    const auto loopback = listen();
    // A second Python process holds the flood, apart from the one that acts as the phone.
    PythonPeer strangers;
    strangers.call({{"op", "flood"}, {"port", port}, {"count", 30}});
    // A full line proves that the crowd is in place before the cable is tried.
    ASSERT_TRUE(testing::eventually([&] { return harness->server->waitingLinkCount() == 2; }));
    // The cable's phone is answered at once.
    ASSERT_EQ(connectTo("cable", loopback).value("ok", false), true);
    const Json answer = hello("cable");
    ASSERT_EQ(answer["message"]["type"], "session.hello_ack") << answer.dump();
    EXPECT_EQ(answer["message"]["payload"]["trusted"], true);
}

TEST_F(LoopbackListenerTest, AScreenHelloThroughTheCableCarriesItsPort) {
    const auto loopback = listen();

    // Unpaired: refused exactly as over the network.
    ASSERT_EQ(connectTo("u", loopback).value("ok", false), true);
    peer.call({{"op", "screen_hello"}, {"id", "u"}});
    Json answer = recvControl("u");
    EXPECT_EQ(answer["message"]["payload"]["code"], "not_paired") << answer.dump();

    // Pairing changes the outcome for a new link; the refused one is not used again.
    harness->trust(fingerprint, "Tablet");
    const Json connected = connectTo("p", loopback);
    ASSERT_EQ(connected.value("ok", false), true);
    // The device's own end of the connection, which is the port the offer has to name.
    const std::uint16_t sourcePort = connected["local_port"];
    peer.call({{"op", "screen_hello"}, {"id", "p"}});
    answer = recvControl("p");
    ASSERT_EQ(answer["message"]["type"], "session.hello_ack") << answer.dump();
    ASSERT_TRUE(harness->waitForEvents<server_event::ScreenChannel>(1));
    const auto offer = harness->eventsOf<server_event::ScreenChannel>()[0].offer;
    EXPECT_EQ(offer.transport, ScreenTransport::usb(sourcePort));
    EXPECT_EQ(offer.authorization, ScreenAuthorization::loopback());
    EXPECT_EQ(offer.transport.description(),
              "usb(loopbackRemotePort: " + std::to_string(sourcePort) + ")");
    // The event hands the open connection to whoever receives it, here the test, which must close
    // it. The close runs on the connection's strand, and the copied offer keeps the connection
    // alive until then.
    asio::post(offer.strand, [offer] {
        std::error_code ignored;
        offer.connection->next_layer().close(ignored);
    });
}

}  // namespace
}  // namespace quorveline
