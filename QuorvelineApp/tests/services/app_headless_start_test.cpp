// The real program started without a display, with a private home and XDG
// folders, on the private mDNS daemon of scripts/with-test-services: it makes
// its identity, listens, and advertises itself where avahi-browse sees it.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>

#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "fakes/python_peer.h"
#include "services/mdns_tools.h"
#include "support/hex.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

using namespace quorveline::testing;

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::string> firstMatch(const std::string& text, const std::regex& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, pattern))
        return std::nullopt;
    return match[1].str();
}

// The program with a private home and XDG folders, and no display.
std::vector<std::string> programIn(const std::filesystem::path& home) {
    return {"env",
            "-u",
            "DISPLAY",
            "-u",
            "WAYLAND_DISPLAY",
            "-u",
            "QT_QPA_PLATFORM",
            "HOME=" + home.string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_STATE_HOME=" + (home / "state").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_RUNTIME_DIR=" + (home / "run").string(),
            QUORVELINE_APP_BINARY};
}

TEST(AppHeadlessStart, ListensAdvertisesAndKeepsItsIdentity) {
    TempDir home;
    const auto data = home.path() / "data";
    const auto state = home.path() / "state";
    const auto runtime = home.path() / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);

    const auto logFile = state / "Quorveline" / "Quorveline.log";
    std::string log;
    std::string port;
    std::string deviceId;
    {
        ChildProcess app(programIn(home.path()));

        ASSERT_TRUE(eventually([&] {
            log = readFile(logFile);
            return log.find("credencial TLS via ") != std::string::npos &&
                   log.find("servidor no ar na porta ") != std::string::npos;
        })) << log;
        port = firstMatch(log, std::regex("servidor no ar na porta (\\d+)")).value_or("");
        deviceId =
            firstMatch(log, std::regex("identidade ([A-Z2-7]{26}), chave em file")).value_or("");
        ASSERT_FALSE(port.empty());
        ASSERT_FALSE(deviceId.empty()) << log;
        EXPECT_NE(log.find("trust store: 0 par(es)"), std::string::npos) << log;
        EXPECT_TRUE(std::filesystem::exists(data / "Quorveline" / "identity.cer"));
        EXPECT_TRUE(std::filesystem::exists(data / "Quorveline" / "identity.key"));

        // Something listens on that port.
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        std::error_code error;
        socket.connect(
            {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))},
            error);
        EXPECT_FALSE(error) << error.message();

        std::optional<BrowsedService> seen;
        ASSERT_TRUE(eventually([&] {
            for (const auto& service : browseWithAvahiTool()) {
                const auto id = service.txt.find("id");
                if (id != service.txt.end() && id->second == deviceId)
                    seen = service;
            }
            return seen.has_value();
        }));
        EXPECT_EQ(seen->port, std::stoi(port));
        EXPECT_EQ(seen->txt.at("role"), "host");
        EXPECT_EQ(seen->txt.at("v"), "1");
        EXPECT_NE(seen->name.find("[" + deviceId.substr(0, 6) + "]"), std::string::npos);
    }  // the program is stopped by its PID here

    // A second run keeps the identity and prefers the port of the first.
    std::filesystem::remove(logFile);
    {
        ChildProcess again(programIn(home.path()));
        ASSERT_TRUE(eventually([&] {
            log = readFile(logFile);
            return log.find("servidor no ar na porta ") != std::string::npos;
        })) << log;
        EXPECT_NE(log.find("identidade " + deviceId + ", chave em file"), std::string::npos) << log;
        EXPECT_NE(log.find("servidor no ar na porta " + port), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace quorveline

namespace quorveline {
namespace {

using namespace quorveline::testing;

TEST(AppHeadlessStart, APairedPhoneSayingHelloOpensASessionInTheRunningModel) {
    TempDir home;
    std::filesystem::create_directories(home.path() / "run");
    std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);

    PythonPeer phone;
    const json::Json identity = phone.call({{"op", "identity"}});
    const std::string deviceId = identity["device_id"];
    {
        // Paired before this run, as a finished pairing leaves it.
        TrustStore store(home.path() / "data" / "Quorveline");
        TrustedPeer peer;
        peer.deviceId = deviceId;
        peer.fingerprint = DeviceIdentifier::base64URLEncode(
            quorveline::testing::bytesFromHex(identity["fingerprint_hex"]));
        peer.displayName = "Telefone de teste";
        peer.platform = Platform::android;
        store.add(peer);
        ASSERT_TRUE(store.waitUntilWritten()) << "the paired phone was not written";
    }

    ChildProcess app(programIn(home.path()));
    const auto logFile = home.path() / "state" / "Quorveline" / "Quorveline.log";
    std::string log;
    ASSERT_TRUE(eventually([&] {
        log = readFile(logFile);
        return log.find("servidor no ar na porta ") != std::string::npos;
    })) << log;
    EXPECT_NE(log.find("trust store: 1 par(es)"), std::string::npos) << log;
    const int port =
        std::stoi(firstMatch(log, std::regex("servidor no ar na porta (\\d+)")).value_or("0"));

    ASSERT_EQ(phone.call({{"op", "connect"}, {"id", "c"}, {"port", port}}).value("ok", false),
              true);
    phone.call({{"op", "hello"}, {"id", "c"}});
    const json::Json ack = phone.call({{"op", "recv"}, {"id", "c"}, {"timeout", 10}});
    ASSERT_TRUE(ack.contains("message")) << ack.dump();
    EXPECT_EQ(ack["message"]["type"], "session.hello_ack");
    EXPECT_EQ(ack["message"]["payload"]["trusted"], true);

    EXPECT_TRUE(eventually([&] {
        log = readFile(logFile);
        return log.find("sessão aberta com " + deviceId) != std::string::npos;
    })) << log;
    phone.call({{"op", "close"}, {"id", "c"}});
}

// The program quits (SIGTERM) while the trust store's write never finishes its
// sync: a paired phone's hello records when it was last seen, and every sync in
// the data folder hangs as one stuck in the kernel (a preloaded fsync). The
// program ends within its bound all the same; the file keeps its last whole
// text and the next start trusts the phone as before.
TEST(AppHeadlessStart, QuittingWhileATrustStoreSyncHangsEndsWithinTheBound) {
    // What the parts of a quit may wait at most, added up: the quit handshake
    // (1 s), the control server's transfers on their disk queues (5 s) and the
    // disk threads at the end of main (5 s), beside a few seconds of work.
    constexpr auto quitBound = std::chrono::seconds{15};
    TempDir home;
    std::filesystem::create_directories(home.path() / "run");
    std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
    const auto folder = home.path() / "data" / "Quorveline";
    const auto logFile = home.path() / "state" / "Quorveline" / "Quorveline.log";
    auto started = [&] {
        std::string log;
        EXPECT_TRUE(eventually([&] {
            log = readFile(logFile);
            return log.find("servidor no ar na porta ") != std::string::npos;
        })) << log;
        return log;
    };
    {
        // A first run makes the identity, whose files live in that folder too.
        ChildProcess first(programIn(home.path()));
        started();
        ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
        ASSERT_EQ(first.waitForExit(std::chrono::seconds{60}), 0);
    }
    PythonPeer phone;
    const json::Json identity = phone.call({{"op", "identity"}});
    const Bytes fingerprint = quorveline::testing::bytesFromHex(identity["fingerprint_hex"]);
    {
        TrustStore store(folder);
        TrustedPeer peer;
        peer.deviceId = identity["device_id"];
        peer.fingerprint = DeviceIdentifier::base64URLEncode(fingerprint);
        peer.displayName = "Telefone de teste";
        peer.platform = Platform::android;
        store.add(peer);
        ASSERT_TRUE(store.waitUntilWritten()) << "the paired phone was not written";
    }
    const std::string whole = readFile(folder / TrustStore::fileName);

    std::filesystem::remove(logFile);
    std::vector<std::string> argv = programIn(home.path());
    argv.insert(argv.end() - 1, {"LD_PRELOAD=" QUORVELINE_HUNG_SYNC_PRELOAD,
                                 "QUORVELINE_HUNG_SYNC_UNDER=" + folder.string()});
    ChildProcess app(argv);
    const std::string log = started();
    const int port =
        std::stoi(firstMatch(log, std::regex("servidor no ar na porta (\\d+)")).value_or("0"));
    ASSERT_EQ(phone.call({{"op", "connect"}, {"id", "c"}, {"port", port}}).value("ok", false),
              true);
    phone.call({{"op", "hello"}, {"id", "c"}});
    const json::Json ack = phone.call({{"op", "recv"}, {"id", "c"}, {"timeout", 10}});
    ASSERT_EQ(ack["message"]["type"], "session.hello_ack") << ack.dump();
    ASSERT_TRUE(app.waitForLine("sync hangs", std::chrono::seconds{30}))
        << "the last-seen write never reached its sync";

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    // Beyond the bound, room for a loaded machine; a quit that waits for the
    // disk never ends at all.
    const auto ended = app.waitForExit(quitBound + std::chrono::seconds{30});
    const std::chrono::duration<double> quit = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(quit, quitBound + std::chrono::seconds{30}) << "the quit waited for the hung disk";
    EXPECT_EQ(ended, 0) << "still running, or ended by a signal";
    std::cout << "SIGTERM with the trust store's sync hung: ended after " << quit.count() << " s\n";
    phone.call({{"op", "close"}, {"id", "c"}});

    // The write that hung never replaced the file.
    EXPECT_EQ(readFile(folder / TrustStore::fileName), whole);
    std::filesystem::remove(logFile);
    {
        ChildProcess next(programIn(home.path()));
        const std::string again = started();
        EXPECT_NE(again.find("trust store: 1 par(es)"), std::string::npos) << again;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".trusted-peers.json.tmp-"))
                << "a copy the hung write left stayed after the next start";
        ASSERT_EQ(::kill(next.pid(), SIGTERM), 0);
        EXPECT_EQ(next.waitForExit(std::chrono::seconds{60}), 0);
    }
}

}  // namespace
}  // namespace quorveline
