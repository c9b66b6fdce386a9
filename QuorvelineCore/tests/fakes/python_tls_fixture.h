/*
 * Tests the control server against a device in another process. Setting up builds a harness,
 * starts listening and stores the port and the device's identity; after that each helper turns
 * into one JSON command to the Python process and blocks for its one-line answer. startWith must
 * finish before connect, which uses the stored port.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "fakes/python_peer.h"
#include "fakes/server_harness.h"
#include "support/hex.h"

namespace quorveline::testing {

// A listening server over real TLS on loopback and a device written in Python
// with its own certificate.
struct PythonTlsFixture : ::testing::Test {
    using Json = json::Json;

    void SetUp() override { startWith(ServerHarness::defaultConfig()); }

    void startWith(ControlServer::Config config) {
        // Destroys the old server before the new one is built; assigning alone would have both
        // alive for a while. The Python process carries on across restarts.
        harness.reset();
        harness = std::make_unique<ServerHarness>(std::move(config));
        harness->server->start(std::nullopt, std::nullopt, std::nullopt);
        // The port is read after the Listening event; if none comes within ten seconds, the
        // assertion leaves startWith early.
        ASSERT_TRUE(harness->waitForEvents<server_event::Listening>(1));
        port = *harness->server->port();
        const Json identity = peer.call({{"op", "identity"}});
        deviceId = identity["device_id"];
        fingerprint = bytesFromHex(identity["fingerprint_hex"]);
    }

    void connect(const std::string& id) {
        const Json answer = peer.call({{"op", "connect"}, {"id", id}, {"port", port}});
        ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
    }
    Json hello(const std::string& id) {
        peer.call({{"op", "hello"}, {"id", id}});
        return recvControl(id);
    }
    // The id of the message sent.
    std::string send(const std::string& id, const std::string& type, Json payload) {
        return peer.call({{"op", "send"}, {"id", id}, {"type", type}, {"payload", payload}})
            .value("msg_id", "");
    }
    Json recv(const std::string& id, int timeout = 10) {
        return peer.call({{"op", "recv"}, {"id", id}, {"timeout", timeout}});
    }
    // The next frame that is not a heartbeat ping (or eof / timeout).
    Json recvControl(const std::string& id, int timeout = 10) {
        for (;;) {
            Json answer = recv(id, timeout);
            // An answer without a frame_type counts as 0 and ends the loop. The timeout starts
            // afresh with each recv, so pings can stretch the total wait.
            if (answer.value("frame_type", 0) != 3)
                return answer;
        }
    }
    void close(const std::string& id) { peer.call({{"op", "close"}, {"id", id}}); }
    void waitForSessions(std::size_t count) {
        // Gives up silently after about 5 seconds (1000 waits of 5 ms), so the test still has to
        // check the count.
        for (int i = 0; i < 1000 && harness->server->sessionCount() != count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Declared before the harness and so destroyed after it: the server shuts down while the
    // device process is still there.
    PythonPeer peer;
    std::unique_ptr<ServerHarness> harness;
    std::uint16_t port = 0;
    std::string deviceId;
    Bytes fingerprint;
};

}  // namespace quorveline::testing
