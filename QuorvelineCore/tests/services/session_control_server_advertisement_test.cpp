// The control server's advertisement as avahi-browse sees it, on the private
// mDNS daemon of scripts/with-test-services.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "QuorvelineCore/discovery/avahi/avahi_service_advertiser.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/session/control_server.h"
#include "services/mdns_tools.h"

namespace quorveline {
namespace {

using namespace quorveline::testing;

// Runs a real server on its own io thread and follows its advertisement through start, rename and
// stop, looking only from outside with avahi-browse.
TEST(ControlServerAdvertisement, AvahiBrowseShowsTheInstanceAndItsRecordAndFollowsARename) {
    asio::io_context io;
    // Keeps `io.run()` from returning while there is no work yet, which would end the runner
    // thread before the server starts.
    auto guard = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    // A new UUID gives each run its own trust store directory, so runs leave nothing for one
    // another.
    const auto directory =
        std::filesystem::temp_directory_path() / ("quorveline-advert-" + newLowercaseUuid());
    std::filesystem::create_directories(directory);
    {
        const auto identity =
            CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());
        auto advertiser =
            std::make_shared<AvahiServiceAdvertiser>(std::make_shared<AvahiConnection>());
        ControlServer::Config config;
        config.displayName = "Estúdio";
        config.appVersion = "1.0";
        auto server = ControlServer::create(io.get_executor(),
                                            {identity, std::make_shared<TrustStore>(directory),
                                             advertiser, nullptr, nullptr, nullptr, nullptr},
                                            config);
        server->events().attach(inlinePoster(), [](const ControlServerEvent&) {});

        DiscoveryRecord record{1,         identity.deviceId(), identity.fingerprint(),
                               "Estúdio", Platform::macos,     ServiceRole::host};
        server->start(record, std::nullopt, std::nullopt);
        // The advertised name ends in the first six characters of the device id: an id starting
        // "ABCDEFGH" gives " [ABCDEF]". The rename keeps the id, so the suffix holds for both
        // names.
        const std::string suffix = " [" + identity.deviceId().substr(0, 6) + "]";

        std::optional<BrowsedService> seen;
        ASSERT_TRUE(eventually([&] {
            seen = findBrowsed(browseWithAvahiTool(), "Estúdio" + suffix);
            return seen.has_value();
        }));
        EXPECT_EQ(seen->port, *server->port());
        std::set<std::string> keys;
        for (const auto& [key, value] : seen->txt)
            keys.insert(key);
        // The literal key set catches a key added or dropped in `encodeTXT` itself, which the
        // comparison below would miss because both sides would change alike.
        EXPECT_EQ(keys, (std::set<std::string>{"fp", "id", "n", "pf", "role", "v"}));
        EXPECT_EQ(seen->txt, record.encodeTXT());

        record.displayName = "Oficina";
        server->updateDiscoveryRecord(record);
        // Both names are looked up in the same browse result, so success means the new one is
        // present while the old one is absent. `seen` is tested first because the TXT lookup
        // dereferences it.
        ASSERT_TRUE(eventually([&] {
            const auto all = browseWithAvahiTool();
            seen = findBrowsed(all, "Oficina" + suffix);
            return seen && seen->txt.at("n") == "Oficina" && !findBrowsed(all, "Estúdio" + suffix);
        }));

        server->stop();
        EXPECT_TRUE(eventually(
            [&] { return !findBrowsed(browseWithAvahiTool(), "Oficina" + suffix).has_value(); }));
        server->sessionCount();
    }
    // The thread must be joined before `runner` and `io` go out of scope, since destroying a
    // joinable std::thread terminates the process. The directory goes last, once no handler can be
    // running.
    guard.reset();
    io.stop();
    runner.join();
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace quorveline
