/*
 * Runs the device browser against a real Avahi daemon and checks which devices it lists as
 * services appear, change, break or vanish. The fixture runs an io_context on a second thread,
 * where browser events are posted and appended to a list under a mutex. The test thread looks only
 * at copies of that list. Discovery is asynchronous, so tests wait with eventually for a state
 * instead of reading it straight after an action.
 */
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <mutex>
#include <thread>

#include "QuorvelineCore/discovery/avahi/avahi_browser.h"
#include "QuorvelineCore/discovery/avahi/avahi_service_advertiser.h"
#include "QuorvelineCore/discovery/bonjour_browser.h"
#include "discovery_testing.h"
#include "services/mdns_tools.h"

namespace quorveline {
namespace {

using namespace quorveline::testing;
using Event = BonjourBrowser::Event;

// Our browser on the private daemon, its events collected from another thread.
class AvahiBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The work guard is already in place here, so run keeps waiting even though the browser
        // has not posted anything yet.
        thread = std::thread([this] { io.run(); });
        browser = BonjourBrowser::create(io.get_executor(),
                                         AvahiBrowser::factory(std::make_shared<AvahiConnection>()),
                                         self.deviceId);
        // Registered before any test calls start, so the first events are not missed.
        browser->events(posterFor(io.get_executor()), [this](const Event& e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
        });
    }

    void TearDown() override {
        // The order matters: the browser stops and is released while the loop still runs, then the
        // guard goes so that run can return. Joining before work.reset would wait forever.
        browser->stop();
        browser.reset();
        work.reset();
        thread.join();
    }

    // Copies under the lock, so callers can walk the events while the io thread goes on appending.
    std::vector<Event> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }

    // Each DevicesChanged carries a whole list, so the last one replaces those before it. Without
    // such an event the result is empty, just like a list that became empty.
    std::vector<DiscoveredDevice> lastList() {
        std::vector<DiscoveredDevice> list;
        for (const auto& e : snapshot())
            if (auto* changed = std::get_if<BonjourBrowser::DevicesChanged>(&e))
                list = changed->devices;
        return list;
    }

    // True once the latest list holds exactly these display names, in order.
    bool listedEventually(const std::vector<std::string>& names) {
        return eventually([&] {
            std::vector<std::string> got;
            for (const auto& d : lastList())
                got.push_back(d.record.displayName);
            return got == names;
        });
    }

    // Searches the whole history and not just the latest list, so an entry that showed up briefly
    // counts too.
    bool ownIdEverListed() {
        for (const auto& e : snapshot())
            if (auto* changed = std::get_if<BonjourBrowser::DevicesChanged>(&e))
                for (const auto& d : changed->devices)
                    if (d.id() == self.deviceId)
                        return true;
        return false;
    }

    asio::io_context io;
    // Keeps io.run() from returning while no handler is pending. It is built from io, so it must
    // be declared after it.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;
    // The number 99 differs from the 1, 2 and 3 of the devices in the tests, so a match on this id
    // can only be this computer's own record.
    DiscoveryRecord self = recordFor(99, "Este computador", Platform::macos, ServiceRole::host);
    std::shared_ptr<BonjourBrowser> browser;
    std::mutex mutex;
    std::vector<Event> events;
};

TEST_F(AvahiBrowserTest, ListsValidDevicesReportsBrokenOnesAndFollowsChanges) {
    const auto phone = recordFor(1, "Pixel");
    auto tabletTxt = recordFor(2, "Tablet").encodeTXT();
    // Without role the tablet's announcement cannot be read as a device, so it should lead to a
    // malformed event and not to a list entry.
    tabletTxt.erase("role");
    auto phoneTool = publishWithAvahiTool(instanceName(phone), 4242, phone.encodeTXT());
    auto tabletTool = publishWithAvahiTool(instanceName(recordFor(2, "Tablet")), 4243, tabletTxt);
    auto selfTool = publishWithAvahiTool(instanceName(self), 4244, self.encodeTXT());
    ASSERT_TRUE(phoneTool && tabletTool && selfTool);

    browser->start();
    // The comparison is exact, so it also shows that neither the tablet nor this computer is in
    // the list.
    ASSERT_TRUE(listedEventually({"Pixel"}));
    const auto listed = lastList().at(0);
    EXPECT_EQ(listed.record, phone);
    EXPECT_EQ(listed.serviceName, instanceName(phone));
    EXPECT_EQ(listed.endpoint.name, instanceName(phone));
    EXPECT_EQ(listed.endpoint.type, "_quorveline._tcp");
    EXPECT_EQ(listed.endpoint.domain, "local");
    // The loopback index is looked up by name, because its number belongs to the system the test
    // runs on.
    EXPECT_EQ(listed.endpoint.interfaceIndex, static_cast<int>(if_nametoindex("lo")));
    EXPECT_EQ(listed.endpoint.family, AddressFamily::ipv4);
    EXPECT_EQ(listed.endpoint.address, "127.0.0.1");
    EXPECT_EQ(listed.endpoint.port, 4242);
    EXPECT_EQ(browser->state(), BonjourBrowser::State::browsing());

    const Event malformed = BonjourBrowser::MalformedAnnouncement{
        instanceName(recordFor(2, "Tablet")), "campo obrigatório ausente: role (chave: role)"};
    // Waited for separately, since the malformed report may come before or after the list with the
    // phone.
    EXPECT_TRUE(eventually([&] {
        const auto all = snapshot();
        return std::find(all.begin(), all.end(), malformed) != all.end();
    }));

    // The phone withdraws its advertisement.
    phoneTool->stop();
    // An empty list proves something only because "Pixel" was seen first; with no events at all it
    // would match as well.
    ASSERT_TRUE(listedEventually({}));

    // ... and comes back under a new name.
    auto renamed = phone;
    renamed.displayName = "Pixel da Ana";
    phoneTool = publishWithAvahiTool(instanceName(renamed), 4242, renamed.encodeTXT());
    ASSERT_TRUE(phoneTool);
    ASSERT_TRUE(listedEventually({"Pixel da Ana"}));
    EXPECT_EQ(lastList().at(0).serviceName, instanceName(renamed));

    EXPECT_FALSE(ownIdEverListed());
}

TEST_F(AvahiBrowserTest, FollowsTxtUpdatesAndADaemonRestart) {
    AvahiServiceAdvertiser advertiser(std::make_shared<AvahiConnection>());
    auto computer = recordFor(3, "Escritório", Platform::windows, ServiceRole::host);
    advertiser.publish(
        {instanceName(computer), "_quorveline._tcp", "", 5151, computer.encodeTXT()});
    browser->start();
    ASSERT_TRUE(listedEventually({"Escritório"}));

    // Same instance, new TXT record: the running resolver sees the change.
    computer.displayName = "Biblioteca";
    // The instance name is built from the old display name, because computer already carries the
    // new one and would name another service.
    advertiser.publish({instanceName(recordFor(3, "Escritório")), "_quorveline._tcp", "", 5151,
                        computer.encodeTXT()});
    ASSERT_TRUE(listedEventually({"Biblioteca"}));

    // Without the daemon nothing is known; once it is back, browsing resumes.
    ASSERT_TRUE(controlAvahiDaemon("stop"));
    ASSERT_TRUE(listedEventually({}));
    ASSERT_TRUE(controlAvahiDaemon("start"));
    // The test does not publish again after the restart. The advertiser has to register its latest
    // record by itself, and the browser has to find it again.
    ASSERT_TRUE(listedEventually({"Biblioteca"}));
    EXPECT_EQ(browser->state(), BonjourBrowser::State::browsing());
}

}  // namespace
}  // namespace quorveline
