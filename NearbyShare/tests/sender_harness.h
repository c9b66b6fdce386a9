/*
 * Lets a test play both the network and the user interface around a real sending manager. Browse
 * results made by receiverResult go in through SenderHarness, which posts them to the manager's
 * executor, and what the manager reports comes back through RecordingClient into collectors. Since
 * the work runs on the harness's own threads, a test waits on the collectors before it checks
 * them. Discovery has to be started, as find does, before there is a browser to report from.
 */
#pragma once

#include <algorithm>
#include <asio/post.hpp>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "NearbyShare/manager/nearby_connection_manager.h"
#include "NearbyShare/manager/service_name.h"
#include "fakes/fake_service_browser.h"
#include "fakes/recording_advertiser.h"
#include "fakes/test_io.h"

namespace quorveline::nearby::testing {

// Everything a send-side client is told, as text rows ("appear Pixel", "pin
// 1234", "progress 0.5", "fail canceled"...), plus the errors themselves.
class RecordingClient final : public ShareExtensionDelegate {
  public:
    void deviceDidAppear(const RemoteDeviceInfo& device) override {
        events.add("appear " + device.name);
    }
    void deviceDidDisappear(const std::string& endpointId) override {
        events.add("disappear " + endpointId);
    }
    void qrCodeDeviceDidAppear(const RemoteDeviceInfo& device) override {
        events.add("qr " + device.name);
    }
    // The pin is stored before the event, so a test that waits for "connect" in events finds it in
    // pins already.
    void transferDidConnect(const std::string& pinCode) override {
        pins.add(pinCode);
        events.add("connect");
    }
    // Stored in the same order: waitForEnd returns on "fail", and the error must be in errors by
    // then.
    void transferDidFail(const NearbyError& error) override {
        errors.add(error);
        events.add("fail");
    }
    void transferWasAccepted() override { events.add("accepted"); }
    void transferDidProgress(double fraction) override {
        progress.add(fraction);
        events.add("progress");
    }
    void transferDidFinish() override { events.add("finish"); }

    // Waits for the transfer's final report.
    bool waitForEnd() {
        // Searches all rows rather than the last one, so an event recorded after the end can't
        // hide it. Failure and success both count, and the caller tells them apart from the
        // events.
        return events.waitFor([](const std::vector<std::string>& items) {
            return std::any_of(items.begin(), items.end(),
                               [](const auto& e) { return e == "fail" || e == "finish"; });
        });
    }
    // The rows of the transfer itself, in order, for comparison with a fixed list. Progress is
    // left out so that the number of reports doesn't matter: connect, accepted, progress,
    // progress, finish becomes connect, accepted, finish.
    std::vector<std::string> transferEvents() const {
        std::vector<std::string> out;
        for (const auto& e : events.items()) {
            // "disappear" doesn't start with "appear", so it needs a test of its own.
            if (e != "progress" && !e.starts_with("appear") && !e.starts_with("qr") &&
                !e.starts_with("disappear"))
                out.push_back(e);
        }
        return out;
    }

    quorveline::testing::Collector<std::string> events;
    quorveline::testing::Collector<std::string> pins;
    quorveline::testing::Collector<double> progress;
    quorveline::testing::Collector<NearbyError> errors;
};

// A browse result as the platform would report a receiver at 127.0.0.1.
inline BrowseResult receiverResult(const std::string& endpointId, std::uint16_t port,
                                   const std::optional<std::string>& txtN, int interfaceIndex = 2) {
    BrowseResult result;
    // The name is built from the endpoint id, so endpointIdFromServiceName gives the same id back.
    result.endpoint.name = serviceName(endpointId);
    result.endpoint.type = "_FC9F5ED42C8A._tcp";
    result.endpoint.domain = "local";
    result.endpoint.interfaceIndex = interfaceIndex;
    result.endpoint.host = "receiver.local";
    result.endpoint.address = "127.0.0.1";
    result.endpoint.port = port;
    // Without txtN the map is set but empty: the receiver is found, with no endpoint info under
    // "n".
    if (txtN)
        result.txt = std::map<std::string, std::string>{{"n", *txtN}};
    else
        result.txt = std::map<std::string, std::string>{};
    return result;
}

// A sending manager whose browser is driven by the test.
struct SenderHarness {
    SenderHarness() {
        NearbyConnectionManager::Config config;
        config.downloads = "/nonexistent";
        config.computerName = "Computador Remetente";
        config.endpointId = "SEND";
        config.listenAddress = "127.0.0.1";
        // The factory shares this log with the harness, which is how browser() finds what the
        // manager created.
        config.browserFactory = quorveline::testing::FakeServiceBrowser::factory(browsers);
        config.connectTimeout = std::chrono::seconds{5};
        manager = NearbyConnectionManager::create(io.io().get_executor(), config, advertiser);
        manager->addShareExtensionDelegate(client);
    }
    // Stops io while the manager, client and browsers still exist. The members then go in reverse
    // order, the manager first and io last, so keep io declared at the top.
    ~SenderHarness() { io.stop(); }

    // Null until the manager has created that many browsers. The lock covers only the lookup, not
    // later use of the pointer.
    quorveline::testing::FakeServiceBrowser* browser(std::size_t index = 0) {
        std::lock_guard lock(browsers->mutex);
        return index < browsers->created.size() ? browsers->created[index] : nullptr;
    }
    // Starts discovery and reports these results from the first browser.
    void find(std::vector<BrowseResult> results) {
        manager->startDeviceDiscovery();
        // report uses the browser at once, so one must exist before it is called.
        quorveline::testing::eventually([&] { return browser() != nullptr; });
        report(std::move(results));
    }
    void report(std::vector<BrowseResult> results, std::size_t browserIndex = 0) {
        auto* b = browser(browserIndex);
        // The results are delivered on the manager's executor, not on the test's thread. report
        // therefore returns before they are handled, and the test must wait for their effect. The
        // lambda is mutable so that it can move the results out.
        asio::post(manager->executorForTesting(),
                   [b, results = std::move(results)]() mutable { b->report(std::move(results)); });
    }

    quorveline::testing::IoThreads io{2};
    std::shared_ptr<quorveline::testing::FakeServiceBrowser::Log> browsers =
        std::make_shared<quorveline::testing::FakeServiceBrowser::Log>();
    std::shared_ptr<quorveline::testing::RecordingAdvertiser> advertiser =
        std::make_shared<quorveline::testing::RecordingAdvertiser>();
    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
    std::shared_ptr<NearbyConnectionManager> manager;
};

}  // namespace quorveline::nearby::testing
