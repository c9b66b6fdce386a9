// Our sender against the independent Python receiver on 127.0.0.1: chunking,
// commitment, QR signature, declines and the UKEY2 alerts of a bad server init.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "nearby_testing.h"
#include "sender_harness.h"
#include "support/temp_dir.h"

namespace quorveline::nearby {
namespace {

constexpr std::chrono::seconds pythonPortTimeout{120};

// The Python receiver of one scenario, running until it printed its findings.
class PythonReceiver {
  public:
    explicit PythonReceiver(const std::string& scenario, const std::string& qr = {})
        : child_(
              {"/usr/bin/env", std::string("PYTHONPATH=") + NEARBY_PYTHON_MESSAGES_DIR,
               "/usr/bin/python3", std::string(NEARBY_PYTHON_DIR) + "/quickshare_receiver.py",
               "--port-file", (temp_.path() / "port").string(), "--scenario", scenario, "--qr", qr},
              true) {}

    // The port, which the receiver writes once it listens. Starting Python
    // and importing its crypto and protobuf modules takes seconds on a loaded
    // machine; the bound is only a hang guard, and a receiver that ended
    // instead fails at once with what it printed.
    std::uint16_t port() {
        const auto file = temp_.path() / "port";
        const auto deadline = std::chrono::steady_clock::now() + pythonPortTimeout;
        while (!std::filesystem::exists(file)) {
            siginfo_t ended{};
            if (::waitid(P_PID, static_cast<id_t>(child_.pid()), &ended,
                         WEXITED | WNOHANG | WNOWAIT) == 0 &&
                ended.si_pid != 0)
                throw std::runtime_error("quickshare_receiver.py ended before it listened: " +
                                         child_.wait(std::chrono::seconds{10}).output);
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("quickshare_receiver.py wrote no port file in " +
                                         std::to_string(pythonPortTimeout.count()) + " s");
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        std::ifstream in(file);
        int port = 0;
        in >> port;
        if (port <= 0 || port > 65535)
            throw std::runtime_error("quickshare_receiver.py wrote no port");
        return static_cast<std::uint16_t>(port);
    }
    nlohmann::json findings() {
        const auto result = child_.wait(std::chrono::seconds{60});
        std::string output = result.output;
        while (!output.empty() && output.back() == '\n')
            output.pop_back();
        const std::string last = output.substr(output.rfind('\n') + 1);
        if (result.exitCode != 0 || last.empty() || last[0] != '{')
            throw std::runtime_error("quickshare_receiver.py failed: " + result.output);
        return nlohmann::json::parse(last);
    }

  private:
    quorveline::testing::TempDir temp_;
    quorveline::testing::ChildProcess child_;
};

struct PythonRun {
    PythonRun(const std::string& scenario, std::vector<ShareItem> items, bool withQr = false) {
        if (withQr)
            qr = sender.manager->generateQrCodeKey();
        PythonReceiver receiver(scenario, qr);
        sender.find({testing::receiverResult("PYRX", receiver.port(),
                                             advertisedEndpointInfo("Pixel Python"))});
        EXPECT_TRUE(sender.client->events.waitForCount(1));
        sender.manager->startOutgoingTransfer("PYRX", sender.client, std::move(items));
        EXPECT_TRUE(sender.client->waitForEnd());
        seen = receiver.findings();
    }
    std::vector<std::string> events() const { return sender.client->transferEvents(); }

    testing::SenderHarness sender;
    std::string qr;
    nlohmann::json seen;
};

std::filesystem::path writeSource(const std::filesystem::path& dir, const std::string& name,
                                  std::size_t size) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i)
        out.put(static_cast<char>(i % 253));
    return dir / name;
}

TEST(NearbySenderPython, SendsChunksAtTheAnnouncedOffsetsWithCommitmentAndPin) {
    quorveline::testing::TempDir dir;
    const auto big = writeSource(dir.path(), "grande.bin", 1'048'576);
    PythonRun run("accept", {ShareItem::ofFile(big)});
    EXPECT_EQ(run.events(), (std::vector<std::string>{"connect", "accepted", "finish"}));
    EXPECT_EQ(run.sender.client->progress.items(), (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(run.sender.client->pins.items().front(), run.seen["pin"]);
    EXPECT_TRUE(run.seen["commitment_ok"].get<bool>());
    EXPECT_EQ(run.seen["next_protocol"], "AES_256_CBC-HMAC_SHA256");
    EXPECT_EQ(run.seen["request"]["endpoint_id"], "SEND");
    EXPECT_EQ(run.seen["request"]["info_name"], "Computador Remetente");
    EXPECT_EQ(run.seen["request"]["info_flags"].get<int>() & 0x06, 0x06);
    EXPECT_EQ(run.seen["request"]["mediums"], nlohmann::json::array({5}));
    EXPECT_EQ(run.seen["paired_key_result"], "UNABLE");
    EXPECT_EQ(run.seen["qr_signature"], "absent");
    ASSERT_EQ(run.seen["offer_files"].size(), 1u);
    const auto id = run.seen["offer_files"][0]["id"].get<std::int64_t>();
    EXPECT_EQ(run.seen["offer_files"][0]["size"], 1'048'576);
    EXPECT_EQ(run.seen["chunks"],
              nlohmann::json::parse("[[" + std::to_string(id) + ",0,524288,0,1048576],[" +
                                    std::to_string(id) + ",524288,524288,0,1048576],[" +
                                    std::to_string(id) + ",1048576,0,1,1048576]]"));
    EXPECT_TRUE(run.seen["disconnection"].get<bool>());
}

TEST(NearbySenderPython, SendsALinkWithItsHostAsTitleAndSignsForAScannedQrCode) {
    PythonRun run("accept", {ShareItem::ofLink("https://exemplo.org/a/b")}, true);
    EXPECT_EQ(run.events(), (std::vector<std::string>{"connect", "accepted", "finish"}));
    ASSERT_EQ(run.seen["offer_texts"].size(), 1u);
    const auto& text = run.seen["offer_texts"][0];
    EXPECT_EQ(text["title"], "exemplo.org");
    EXPECT_EQ(text["type"], "URL");
    EXPECT_EQ(text["size"], 23);
    EXPECT_EQ(run.seen["texts"][std::to_string(text["id"].get<std::int64_t>())],
              "https://exemplo.org/a/b");
    EXPECT_TRUE(run.seen["chunks"].empty());
    EXPECT_EQ(run.seen["qr_signature"], "valid");
    EXPECT_EQ(run.seen["qr_signature_length"], 64);

    PythonRun hostless("decline:REJECT", {ShareItem::ofLink("mailto:alguem@exemplo.org")});
    EXPECT_EQ(hostless.seen["offer_texts"][0]["title"], "URL");
}

TEST(NearbySenderPython, EachDeclineGivesItsReasonAndNoFileData) {
    const std::vector<std::pair<std::string, CancellationReason>> rows{
        {"NOT_ENOUGH_SPACE", CancellationReason::notEnoughSpace},
        {"UNSUPPORTED_ATTACHMENT_TYPE", CancellationReason::unsupportedType},
        {"TIMED_OUT", CancellationReason::timedOut},
        {"REJECT", CancellationReason::userRejected},
        {"UNKNOWN", CancellationReason::userRejected},
        {"NONE", CancellationReason::userRejected},
    };
    quorveline::testing::TempDir dir;
    const auto file = writeSource(dir.path(), "f.bin", 100);
    for (const auto& [status, reason] : rows) {
        PythonRun run("decline:" + status, {ShareItem::ofFile(file)});
        EXPECT_EQ(run.events(), (std::vector<std::string>{"connect", "fail"})) << status;
        const auto error = run.sender.client->errors.items().at(0);
        EXPECT_EQ(error.kind(), NearbyError::Kind::canceled) << status;
        EXPECT_EQ(error.reason(), reason) << status;
        EXPECT_TRUE(run.seen["chunks"].empty()) << status;
    }
}

TEST(NearbySenderPython, ABadServerInitGetsItsAlert) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"random", "BAD_RANDOM"},
        {"version", "BAD_VERSION"},
        {"cipher", "BAD_HANDSHAKE_CIPHER"},
        {"type", "BAD_MESSAGE_TYPE"},
        {"data", "BAD_MESSAGE"},
    };
    for (const auto& [row, alert] : rows) {
        PythonRun run("server-init:" + row, {ShareItem::ofLink("https://a.b")});
        EXPECT_EQ(run.events(), std::vector<std::string>{"fail"}) << row;
        EXPECT_EQ(run.seen["alerts"], nlohmann::json::array({alert})) << row;
        const auto kind = run.sender.client->errors.items().at(0).kind();
        EXPECT_EQ(kind, row == "data" ? NearbyError::Kind::parse : NearbyError::Kind::ukey2) << row;
    }
}

TEST(NearbySenderPython, TheReceiversCancelDuringTheFileEndsTheTransfer) {
    quorveline::testing::TempDir dir;
    const auto big = writeSource(dir.path(), "grande.bin", 64 * 524'288);
    PythonRun run("cancel-during-files", {ShareItem::ofFile(big)});
    EXPECT_EQ(run.events(), (std::vector<std::string>{"connect", "accepted", "fail"}));
    EXPECT_EQ(run.sender.client->errors.items().at(0).reason(), CancellationReason::userCanceled);
    EXPECT_LT(run.seen["chunks"].size(), 64u);
    EXPECT_TRUE(run.seen["disconnection"].get<bool>());
}

}  // namespace
}  // namespace quorveline::nearby
