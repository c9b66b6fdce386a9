// The receiver's advertisement as avahi-browse sees it, on the private avahi
// daemon of scripts/with-test-services.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <thread>
#include "NearbyShare/manager/nearby_connection_manager.h"
#include "NearbyShare/manager/service_name.h"
#include "QuorvelineCore/common/unicode_text.h"
#include "services/mdns_tools.h"
#include "support/temp_dir.h"

namespace quorveline::nearby {
namespace {

using namespace quorveline::testing;

// Browses afresh on each try, since a service takes a while to show up. The result is empty if the
// name never appeared, so callers assert on it before use.
std::optional<BrowsedService> browsedEventually(const std::string& name) {
    std::optional<BrowsedService> found;
    eventually([&] {
        found = findBrowsed(browseWithAvahiTool(quickShareServiceType), name);
        return found.has_value();
    });
    return found;
}

// Decodes with a separate Python script, so that the C++ parser isn't checked against itself. The
// value stands in single quotes in a shell command and must not contain one; the url-safe base64
// alphabet has none. If the script prints nothing, json::parse throws.
nlohmann::json decodeWithPython(const std::string& value) {
    const std::string command = std::string("/usr/bin/python3 ") + NEARBY_PYTHON_DIR +
                                "/decode_endpoint_info.py '" + value + "'";
    std::string output;
    FILE* p = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (p && std::fgets(buffer, sizeof buffer, p))
        output += buffer;
    if (p)
        ::pclose(p);
    return nlohmann::json::parse(output);
}

// A receiver that is advertised for as long as the object lives, with its own io thread. An empty
// endpointId leaves the configured id empty.
struct Visible {
    explicit Visible(const std::string& computerName, const std::string& endpointId = {}) {
        NearbyConnectionManager::Config config;
        config.downloads = temp / "Downloads";
        config.computerName = computerName;
        config.endpointId = endpointId;
        config.listenAddress = "127.0.0.1";
        manager = NearbyConnectionManager::create(io.get_executor(), config);
        manager->becomeVisible();
    }
    // The order matters: the manager withdraws while io still runs, and the thread is joined
    // before the members go, because destroying a joinable std::thread ends the program.
    // becomeInvisible can be a second call here, as the first test makes one itself.
    ~Visible() {
        manager->becomeInvisible();
        guard.reset();
        io.stop();
        thread.join();
    }
    TempDir temp;
    asio::io_context io;
    // Must be declared before the thread. Without this guard io.run() could find no work and
    // return before the manager is created.
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    std::shared_ptr<NearbyConnectionManager> manager;
};

TEST(NearbyAdvertisement, ShowsTheRecordNamePortAndEndpointInfo) {
    Visible visible("Computador de Teste");
    const std::string name = visible.manager->currentServiceName();
    ASSERT_EQ(name.size(), 14u);
    const auto seen = browsedEventually(name);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->port, *visible.manager->port());
    EXPECT_EQ(endpointIdFromServiceName(seen->name), visible.manager->endpointId());
    ASSERT_TRUE(seen->txt.contains("n"));
    const auto info = decodeWithPython(seen->txt.at("n"));
    EXPECT_EQ(info["flags"], 0x06);
    EXPECT_EQ(info["name"], "Computador de Teste");

    // Kept in a copy because the port is needed again after the receiver has stopped listening.
    const std::uint16_t port = *visible.manager->port();
    visible.manager->becomeInvisible();
    EXPECT_TRUE(eventually([&] {
        return !findBrowsed(browseWithAvahiTool(quickShareServiceType), name).has_value();
    }));
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code error;
    // Leaving the network must close the listener too, not just withdraw the name. This overload
    // reports through error instead of throwing, so the refusal can be compared.
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
    EXPECT_EQ(error, asio::error::connection_refused);
}

TEST(NearbyAdvertisement, CutsALongNameToOneTxtString) {
    std::string longName;
    while (longName.size() < 300)
        longName += "Café ";  // 6 bytes each
    Visible visible(longName);
    const auto seen = browsedEventually(visible.manager->currentServiceName());
    ASSERT_TRUE(seen);
    const auto info = decodeWithPython(seen->txt.at("n"));
    const std::string advertised = info["name"];
    EXPECT_LE(advertised.size(), 171u);
    EXPECT_GE(advertised.size(), 166u);
    EXPECT_TRUE(unicode::isValidUtf8(advertised));
    // rfind from position 0 can match only at the start, so this checks that the advertised name
    // is an unaltered beginning of the long one.
    EXPECT_EQ(longName.rfind(advertised, 0), 0u);
}

TEST(NearbyAdvertisement, ATakenNameGetsANewEndpointIdNotASuffix) {
    const std::string taken = serviceName("Ab3Z");
    // Published before the receiver starts, so that its first choice of name is already in use.
    auto other = publishWithAvahiTool(taken, 5000, {{"n", "outro"}}, quickShareServiceType);
    ASSERT_TRUE(other);
    Visible visible("Computador de Teste", "Ab3Z");
    std::optional<BrowsedService> ours;
    ASSERT_TRUE(eventually([&] {
        // The name is read again on each try because the manager changes it after the clash. Until
        // then a search would find the other service under the taken name, hence the check that
        // the name differs.
        const std::string name = visible.manager->currentServiceName();
        ours = findBrowsed(browseWithAvahiTool(quickShareServiceType), name);
        return name != taken && ours.has_value();
    }));
    // A suffix such as " #2" would make the name longer than 14 characters and stop it from
    // decoding to an endpoint id.
    EXPECT_EQ(ours->name.size(), 14u);
    EXPECT_TRUE(endpointIdFromServiceName(ours->name));
    EXPECT_EQ(ours->port, *visible.manager->port());
}

}  // namespace
}  // namespace quorveline::nearby
