// The real program started without a display, with a private home and XDG
// folders, on the private mDNS daemon of scripts/with-test-services: it makes
// its identity, listens, and advertises itself where avahi-browse sees it.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "services/mdns_tools.h"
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
        ChildProcess app({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                          "HOME=" + home.path().string(), "XDG_DATA_HOME=" + data.string(),
                          "XDG_STATE_HOME=" + state.string(),
                          "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                          "XDG_RUNTIME_DIR=" + runtime.string(), QUORVELINE_APP_BINARY});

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
        ChildProcess again({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                            "QT_QPA_PLATFORM", "HOME=" + home.path().string(),
                            "XDG_DATA_HOME=" + data.string(), "XDG_STATE_HOME=" + state.string(),
                            "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                            "XDG_RUNTIME_DIR=" + runtime.string(), QUORVELINE_APP_BINARY});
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
