// The send side's discovery through the private avahi daemon of
// scripts/with-test-services: the daemon reports this machine's own receiver
// (flagged as published here), and the send side does not list it.

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <thread>

#include "NearbyShare/manager/nearby_connection_manager.h"
#include "NearbyShare/manager/service_name.h"
#include "QuorvelineCore/discovery/avahi/avahi_browser.h"
#include "fakes/test_io.h"
#include "support/temp_dir.h"

namespace quorveline::nearby {
namespace {

// Checks that a machine's own Quick Share advertisement stays out of its device list even though
// the daemon reports it. A raw browser first proves that the service is visible and flagged as
// local, so an empty list afterwards can't come from a silent daemon. Only then does the client,
// which records appearances and ignores every other callback, listen to the manager's discovery.
// The order matters: become visible, confirm the raw report, start discovery.
class ListingClient final : public ShareExtensionDelegate {
  public:
    void deviceDidAppear(const RemoteDeviceInfo& device) override { appeared.add(device.name); }
    void deviceDidDisappear(const std::string&) override {}
    void qrCodeDeviceDidAppear(const RemoteDeviceInfo&) override {}
    void transferDidConnect(const std::string&) override {}
    void transferDidFail(const NearbyError&) override {}
    void transferWasAccepted() override {}
    void transferDidProgress(double) override {}
    void transferDidFinish() override {}
    quorveline::testing::Collector<std::string> appeared;
};

TEST(NearbyDiscoveryAvahi, OurOwnAdvertisementIsNotListed) {
    quorveline::testing::TempDir temp;
    quorveline::testing::IoThreads io{2};
    NearbyConnectionManager::Config config;
    config.downloads = temp.path() / "Downloads";
    config.computerName = "Computador de Teste";
    config.listenAddress = "127.0.0.1";
    auto manager = NearbyConnectionManager::create(io.io().get_executor(), config);
    manager->becomeVisible();

    // The daemon does report it, so leaving it out is the send side's doing.
    quorveline::testing::Collector<std::vector<BrowseResult>> raw;
    auto browser = AvahiBrowser::factory()(quickShareServiceType, "local");
    browser->start({nullptr, raw.sink()});
    // Read after becomeVisible(), since this is the name the raw reports are searched for.
    const std::string ours = manager->currentServiceName();
    // A failed wait ends the test here, because the later checks mean nothing unless the daemon
    // has reported the service.
    ASSERT_TRUE(raw.waitFor([&](const auto& reports) {
        return !reports.empty() &&
               std::any_of(reports.back().begin(), reports.back().end(),
                           [&](const BrowseResult& r) { return r.endpoint.name == ours; });
    }));
    const std::vector<BrowseResult> last = raw.items().back();
    for (const auto& result : last) {
        if (result.endpoint.name == ours) {
            EXPECT_TRUE(result.local);
        }
    }

    auto client = std::make_shared<ListingClient>();
    manager->addShareExtensionDelegate(client);
    manager->startDeviceDiscovery();
    // Success means the wait runs its full three seconds without one appearance, so this line sets
    // the test's minimum duration.
    EXPECT_FALSE(client->appeared.waitForCount(1, std::chrono::seconds{3}));
    // The client check catches a device that came and went; this one checks the manager's own
    // count at the end.
    EXPECT_EQ(manager->foundDeviceCount(), 0u);
    manager->stopDeviceDiscovery();
    browser->cancel();
    manager->becomeInvisible();
}

}  // namespace
}  // namespace quorveline::nearby
