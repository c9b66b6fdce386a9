/*
 * Drives a DiscoveryService on top of a fake platform browser and checks which events reach its
 * consumer, and in what order. Everything runs on one io_context without extra threads: a test
 * calls the service or makes the fake report something, then drain() runs the queued handlers, and
 * take() hands over what arrived. Nothing is delivered until the context is drained, so each check
 * has to follow a drain().
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "QuorvelineCore/discovery/discovery_service.h"
#include "discovery_testing.h"
#include "fakes/fake_service_browser.h"

namespace quorveline {
namespace {

using namespace quorveline::testing;
using ServiceEvent = DiscoveryService::Event;
using State = BonjourBrowser::State;

class DiscoveryServiceTest : public ::testing::Test {
  protected:
    // run() returns once no work is left and leaves the context stopped; without restart() the
    // next run() would return at once and deliver nothing.
    void drain() {
        io.restart();
        io.run();
    }
    void listen() {
        service->events(posterFor(io.get_executor()),
                        [this](const ServiceEvent& e) { events.push_back(e); });
        drain();
    }
    // Gives the newest fake browser, so after a second start() it means the second one. At least
    // one must exist, which takes start() followed by drain().
    FakeServiceBrowser& platform() {
        std::lock_guard lock(platformLog->mutex);
        return *platformLog->created.back();
    }
    // Empties the list as it returns it, so each check sees just the events since the previous
    // one.
    std::vector<ServiceEvent> take() { return std::exchange(events, {}); }
    static ServiceEvent listed(std::vector<DiscoveredDevice> devices) {
        return DiscoveryService::DevicesChanged{std::move(devices)};
    }
    static DiscoveredDevice device(const DiscoveryRecord& record) {
        return DiscoveredDevice{
            record, endpointFor(instanceName(record)), instanceName(record), {}};
    }

    // Declaration order matters: service is built from io, platformLog and self, so they must be
    // initialised before it, and they are destroyed after it.
    asio::io_context io;
    std::shared_ptr<FakeServiceBrowser::Log> platformLog =
        std::make_shared<FakeServiceBrowser::Log>();
    DiscoveryRecord self = recordFor(99, "Este computador", Platform::macos, ServiceRole::host);
    std::shared_ptr<DiscoveryService> service = DiscoveryService::create(
        io.get_executor(), std::make_shared<RecordIdentity>(self),
        FakeServiceBrowser::factory(platformLog), std::make_shared<ManualClock>());
    std::vector<ServiceEvent> events;
};

TEST_F(DiscoveryServiceTest, RelaysBrowserEventsInOrder) {
    listen();
    EXPECT_TRUE(platformLog->created.empty());  // nothing browses before start()
    EXPECT_EQ(service->identity()->deviceId(), self.deviceId);
    service->start();
    drain();
    platform().report(BrowseState::Kind::ready);
    const auto phone = recordFor(1, "Pixel");
    auto broken = resultFor(recordFor(2, "Quebrado"));
    broken.txt->erase("role");
    // One report holds this device itself, a broken record and a good one. The first is dropped
    // silently, the second becomes a MalformedAnnouncement, and only the third is listed. The
    // failure reported twice below yields a single state change.
    platform().report({resultFor(self), broken, resultFor(phone)});
    platform().report(BrowseState::Kind::failed, "Daemon connection failed");
    platform().report(BrowseState::Kind::failed, "Daemon connection failed");
    drain();

    EXPECT_EQ(take(),
              (std::vector<ServiceEvent>{
                  listed({}),
                  DiscoveryService::BrowserStateChanged{State::browsing()},
                  DiscoveryService::MalformedAnnouncement{
                      instanceName(recordFor(2, "Quebrado")),
                      "campo obrigatório ausente: role (chave: role)"},
                  listed({device(phone)}),
                  DiscoveryService::BrowserStateChanged{State::failed("Daemon connection failed")},
              }));
}

TEST_F(DiscoveryServiceTest, LateConsumerGetsNoReplay) {
    service->start();
    drain();
    platform().report(BrowseState::Kind::ready);
    drain();
    listen();
    // The ready state came before the consumer attached and is lost to it. The next report still
    // brings the full device list.
    EXPECT_TRUE(take().empty());
    platform().report({resultFor(recordFor(1, "Pixel"))});
    drain();
    EXPECT_EQ(take(), std::vector<ServiceEvent>{listed({device(recordFor(1, "Pixel"))})});
}

TEST_F(DiscoveryServiceTest, StopThenStartBrowsesAgainFromAnEmptyList) {
    listen();
    service->start();
    service->start();  // already started: still one browser, one relay
    drain();
    ASSERT_EQ(platformLog->created.size(), 1u);
    platform().report(BrowseState::Kind::ready);
    platform().report({resultFor(recordFor(1, "Pixel"))});
    drain();
    take();

    service->stop();
    drain();
    // The browser's own goodbyes are not relayed once relaying ended.
    EXPECT_TRUE(take().empty());
    // The browser did go idle, so the silence checked above comes from the relay having ended.
    EXPECT_EQ(service->browser()->state(), State::idle());

    service->start();
    drain();
    ASSERT_EQ(platformLog->created.size(), 2u);
    // The new run announces an empty list first: the phone found before the stop is not carried
    // over.
    EXPECT_EQ(take(), std::vector<ServiceEvent>{listed({})});
    platform().report(BrowseState::Kind::ready);
    drain();
    EXPECT_EQ(take(),
              std::vector<ServiceEvent>{DiscoveryService::BrowserStateChanged{State::browsing()}});
}

}  // namespace
}  // namespace quorveline
