// The real program started without a display, with a private home and XDG
// folders, on the private mDNS daemon of scripts/with-test-services: it makes
// its identity, listens, and advertises itself where avahi-browse sees it.
#include <gtest/gtest.h>
#include <sys/syscall.h>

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

#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "fakes/python_peer.h"
#include "services/mdns_tools.h"
#include "support/hex.h"
#include "support/paired_phone.h"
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

// The test phone as a pairing would trust it.
bool pairedPhoneWritten(const std::filesystem::path& folder, const json::Json& identity) {
    return quorveline::testing::pairedPhoneWritten(folder, identity, "Telefone de teste");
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
    // Paired before this run, as a finished pairing leaves it.
    ASSERT_TRUE(pairedPhoneWritten(home.path() / "data" / "Quorveline", identity))
        << "the paired phone was not written";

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
    ASSERT_TRUE(pairedPhoneWritten(folder, identity)) << "the paired phone was not written";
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

// Threads of `pid` stopped in pause(2): the preloaded disk parks a hung sync
// there, and nothing else in the program pauses.
int threadsInAHungSync(pid_t pid) {
    int hung = 0;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::istringstream call(readFile(task.path() / "syscall"));
        long number = -1;
        if (call >> number && number == SYS_pause)
            ++hung;
    }
    return hung;
}

// The program quits (SIGTERM) while a file a paired phone sent, accepted
// without asking, hangs in its sync; in the second row the trust store's
// last-seen write hangs as well. The program ends within its bound all the
// same, the file shows under no final name, and the next start trusts the
// phone as before and keeps no copy of the hung writes.
TEST(AppHeadlessStart, QuittingWhileAReceivedFileSyncHangsEndsWithinTheBound) {
    // The same bound as above: the transfers on their disk queues (5 s) and
    // the disk threads at the end of main (5 s) are both in it.
    constexpr auto quitBound = std::chrono::seconds{15};
    struct Row {
        const char* name;
        bool trustStoreHangs;
    };
    for (const Row row :
         {Row{"received file", false}, Row{"received file and trust store", true}}) {
        SCOPED_TRACE(row.name);
        TempDir home;
        std::filesystem::create_directories(home.path() / "run");
        std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
        // Data and downloads on one "disk" the preload can hang as a whole.
        const auto disk = home.path() / "disk";
        const auto folder = disk / "data" / "Quorveline";
        const auto downloads = disk / "Downloads";
        std::filesystem::create_directories(downloads);
        std::filesystem::create_directories(home.path() / "config" / "Quorveline");
        std::filesystem::permissions(home.path() / "config" / "Quorveline",
                                     std::filesystem::perms::owner_all);
        std::ofstream(home.path() / "config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
        std::ofstream(home.path() / "config" / "Quorveline" / "Quorveline.ini")
            << "[General]\ntransferencia.aceitar-sem-perguntar=true\n";
        const auto logFile = home.path() / "state" / "Quorveline" / "Quorveline.log";
        auto program = [&](const std::vector<std::string>& extra) {
            std::vector<std::string> argv = programIn(home.path());
            argv.insert(argv.end() - 1, "XDG_DATA_HOME=" + (disk / "data").string());
            argv.insert(argv.end() - 1, extra.begin(), extra.end());
            return argv;
        };
        auto started = [&] {
            std::string log;
            EXPECT_TRUE(eventually([&] {
                log = readFile(logFile);
                return log.find("servidor no ar na porta ") != std::string::npos;
            })) << log;
            return log;
        };
        {
            ChildProcess first(program({}));
            started();
            ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
            ASSERT_EQ(first.waitForExit(std::chrono::seconds{60}), 0);
        }
        PythonPeer phone;
        const json::Json identity = phone.call({{"op", "identity"}});
        ASSERT_TRUE(pairedPhoneWritten(folder, identity)) << "the paired phone was not written";
        const std::string whole = readFile(folder / TrustStore::fileName);

        std::filesystem::remove(logFile);
        ChildProcess app(program(
            {"LD_PRELOAD=" QUORVELINE_HUNG_SYNC_PRELOAD,
             "QUORVELINE_HUNG_SYNC_UNDER=" + (row.trustStoreHangs ? disk : downloads).string()}));
        const std::string log = started();
        const int port =
            std::stoi(firstMatch(log, std::regex("servidor no ar na porta (\\d+)")).value_or("0"));
        ASSERT_EQ(phone.call({{"op", "connect"}, {"id", "c"}, {"port", port}}).value("ok", false),
                  true);
        phone.call({{"op", "hello"}, {"id", "c"}});
        json::Json answer = phone.call({{"op", "recv"}, {"id", "c"}, {"timeout", 10}});
        ASSERT_EQ(answer["message"]["type"], "session.hello_ack") << answer.dump();
        if (row.trustStoreHangs) {
            ASSERT_TRUE(eventually([&] { return threadsInAHungSync(app.pid()) == 1; }))
                << "the last-seen write never reached its sync";
        }

        const auto source = home.path() / "preso.bin";
        std::ofstream(source, std::ios::binary) << std::string(300'000, 'p');
        const std::string transferId = newLowercaseUuid();
        phone.call({{"op", "send"},
                    {"id", "c"},
                    {"type", "transfer.offer"},
                    {"payload",
                     {{"transferId", transferId},
                      {"files", json::Json::array({{{"name", "preso.bin"}, {"size", 300'000}}})},
                      {"totalBytes", 300'000}}}});
        do {
            answer = phone.call({{"op", "recv"}, {"id", "c"}, {"timeout", 10}});
        } while (answer.value("frame_type", 0) == 3 ||
                 (answer.contains("message") && answer["message"]["type"] != "transfer.response"));
        ASSERT_EQ(answer["message"]["payload"]["accept"], true) << answer.dump();
        const json::Json sent = phone.call({{"op", "upload"},
                                            {"id", "b"},
                                            {"port", port},
                                            {"token", answer["message"]["payload"]["bulkToken"]},
                                            {"transfer_id", transferId},
                                            {"files", json::Json::array({source.string()})}});
        ASSERT_EQ(sent.value("sent", 0), 300'000) << sent.dump();
        const int hung = row.trustStoreHangs ? 2 : 1;
        ASSERT_TRUE(eventually([&] { return threadsInAHungSync(app.pid()) == hung; }))
            << "the received file never reached its sync";

        const auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
        const auto ended = app.waitForExit(quitBound + std::chrono::seconds{30});
        const std::chrono::duration<double> quit = std::chrono::steady_clock::now() - asked;
        EXPECT_LT(quit, quitBound + std::chrono::seconds{30})
            << "the quit waited for the hung disk";
        EXPECT_EQ(ended, 0) << "still running, or ended by a signal";
        std::cout << "SIGTERM with the sync of the " << row.name << " hung: ended after "
                  << quit.count() << " s\n";
        phone.call({{"op", "close"}, {"id", "b"}});
        phone.call({{"op", "close"}, {"id", "c"}});

        auto shown = [&] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(downloads))
                names.push_back(std::filesystem::relative(entry.path(), downloads).string());
            return names;
        };
        // Only the hidden work folder may keep the unfinished copy; no name
        // the user sees holds it.
        for (const auto& name : shown()) {
            std::cout << "  left in the downloads after the quit: " << name << "\n";
            if (!name.starts_with("Quorveline/.quorveline")) {
                EXPECT_EQ(name.find("preso.bin"), std::string::npos)
                    << "a file whose sync never ended shows as " << name;
            }
        }
        // A trust store write that hung never replaced the file.
        if (row.trustStoreHangs) {
            EXPECT_EQ(readFile(folder / TrustStore::fileName), whole);
        }
        std::filesystem::remove(logFile);
        {
            ChildProcess next(program({}));
            const std::string again = started();
            EXPECT_NE(again.find("trust store: 1 par(es)"), std::string::npos) << again;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                EXPECT_FALSE(
                    entry.path().filename().string().starts_with(".trusted-peers.json.tmp-"))
                    << "a copy the hung write left stayed after the next start";
            for (const auto& name : shown())
                std::cout << "  left in the downloads after the next start: " << name << "\n";
            ASSERT_EQ(::kill(next.pid(), SIGTERM), 0);
            EXPECT_EQ(next.waitForExit(std::chrono::seconds{60}), 0);
        }
    }
}

}  // namespace
}  // namespace quorveline
