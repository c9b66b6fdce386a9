/*
 * Publishes through an AvahiServiceAdvertiser and judges the outcome by what the separate
 * avahi-browse tool then sees. The tests start from one sample advertisement, change a copy where
 * needed, and poll fresh browses until a name or TXT value appears or a name goes. They share one
 * daemon and reuse the same instance names, and two of them stop and start that daemon, so they
 * must not run side by side.
 */
#include <gtest/gtest.h>

#include "QuorvelineCore/discovery/avahi/avahi_service_advertiser.h"
#include "services/mdns_tools.h"

namespace quorveline {
namespace {

using namespace quorveline::testing;

// Builds a fresh value on each call, so a test can alter its copy and still compare against the
// original. The empty domain comes back from the browse as "local".
ServiceAdvertisement estudio() {
    return ServiceAdvertisement{
        .name = "Estúdio [ABCDEF]",
        .type = "_quorveline._tcp",
        .domain = "",
        .port = 4242,
        .txt = {{"id", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
                {"n", "Estúdio"},
                {"role", "host"},
                {"v", "1"}},
    };
}

// Runs a new browse per poll, for up to the 15 s default of `eventually`. On time-out it returns
// the last lookup, even one that `matches` refused, so a non-empty result proves the name only;
// compare the contents as well.
std::optional<BrowsedService> browsedEventually(
    const std::string& name, const std::function<bool(const BrowsedService&)>& matches =
                                 [](const BrowsedService&) { return true; }) {
    std::optional<BrowsedService> found;
    eventually([&] {
        found = findBrowsed(browseWithAvahiTool(), name);
        return found && matches(*found);
    });
    return found;
}

// A missing key and an empty value both give "", so a wait should look for non-empty text.
std::string txtValue(const BrowsedService& s, const std::string& key) {
    auto it = s.txt.find(key);
    return it == s.txt.end() ? std::string() : it->second;
}

bool goneEventually(const std::string& name) {
    return eventually([&] { return !findBrowsed(browseWithAvahiTool(), name); });
}

TEST(AvahiServiceAdvertiser, PublishesRepublishesAndWithdraws) {
    AvahiServiceAdvertiser advertiser(std::make_shared<AvahiConnection>());
    advertiser.publish(estudio());

    auto seen = browsedEventually("Estúdio [ABCDEF]");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->type, "_quorveline._tcp");
    EXPECT_EQ(seen->domain, "local");
    EXPECT_EQ(seen->port, 4242);
    EXPECT_EQ(seen->txt, estudio().txt);
    EXPECT_EQ(advertiser.currentName(), "Estúdio [ABCDEF]");

    // Same instance, new TXT: the record changes in place.
    auto renamedTxt = estudio();
    renamedTxt.txt["n"] = "Oficina";
    advertiser.publish(renamedTxt);
    seen = browsedEventually("Estúdio [ABCDEF]",
                             [](const BrowsedService& s) { return txtValue(s, "n") == "Oficina"; });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->txt, renamedTxt.txt);

    // A new instance name replaces the old one.
    auto renamed = renamedTxt;
    // Name and port change together: finding 4343 under the new name shows that the whole
    // advertisement moved, not just its label.
    renamed.name = "Oficina [ABCDEF]";
    renamed.port = 4343;
    advertiser.publish(renamed);
    seen = browsedEventually("Oficina [ABCDEF]");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->port, 4343);
    EXPECT_TRUE(goneEventually("Estúdio [ABCDEF]"));

    advertiser.withdraw();
    EXPECT_TRUE(goneEventually("Oficina [ABCDEF]"));
    EXPECT_EQ(advertiser.currentName(), "");
    advertiser.withdraw();  // harmless twice
}

TEST(AvahiServiceAdvertiser, TakesAvahisAlternativeNameOnCollision) {
    // Holds the name before ours is published, so the collision falls on our side. `other` must
    // live to the end of the test: its destructor stops the tool that holds the name.
    auto other = publishWithAvahiTool("Estúdio [ABCDEF]", 5000, {{"n", "outro"}});
    ASSERT_TRUE(other);

    AvahiServiceAdvertiser advertiser(std::make_shared<AvahiConnection>());
    advertiser.publish(estudio());

    auto ours = browsedEventually("Estúdio [ABCDEF] #2");
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->port, 4242);
    EXPECT_EQ(ours->txt, estudio().txt);
    EXPECT_EQ(advertiser.currentName(), "Estúdio [ABCDEF] #2");
    auto theirs = findBrowsed(browseWithAvahiTool(), "Estúdio [ABCDEF]");
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->port, 5000);

    // Re-publishing the same requested name keeps the alternative rather than
    // colliding again.
    auto updated = estudio();
    // The name stays "#2" throughout, so only the change of "v" from "1" to "2" tells the new
    // record from the earlier one.
    updated.txt["v"] = "2";
    advertiser.publish(updated);
    ours = browsedEventually("Estúdio [ABCDEF] #2",
                             [](const BrowsedService& s) { return txtValue(s, "v") == "2"; });
    ASSERT_TRUE(ours);
    EXPECT_EQ(advertiser.currentName(), "Estúdio [ABCDEF] #2");
}

TEST(AvahiServiceAdvertiser, RegistersAgainWhenTheDaemonComesBack) {
    AvahiServiceAdvertiser advertiser(std::make_shared<AvahiConnection>());
    advertiser.publish(estudio());
    // Waits for the first registration to be visible, so that the stop below interrupts an
    // established service.
    ASSERT_TRUE(browsedEventually("Estúdio [ABCDEF]"));

    ASSERT_TRUE(controlAvahiDaemon("stop"));
    // Changes made while the daemon is away are what comes back.
    auto updated = estudio();
    updated.txt["n"] = "Sala";
    advertiser.publish(updated);
    ASSERT_TRUE(controlAvahiDaemon("start"));

    auto seen = browsedEventually(
        "Estúdio [ABCDEF]", [](const BrowsedService& s) { return txtValue(s, "n") == "Sala"; });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->txt, updated.txt);
}

TEST(AvahiServiceAdvertiser, WaitsForADaemonThatIsNotRunningYet) {
    // The daemon is down before the connection is even created, unlike the test above, where it
    // goes away later.
    ASSERT_TRUE(controlAvahiDaemon("stop"));
    AvahiServiceAdvertiser advertiser(std::make_shared<AvahiConnection>());
    advertiser.publish(estudio());
    ASSERT_TRUE(controlAvahiDaemon("start"));
    EXPECT_TRUE(browsedEventually("Estúdio [ABCDEF]"));
}

}  // namespace
}  // namespace quorveline
