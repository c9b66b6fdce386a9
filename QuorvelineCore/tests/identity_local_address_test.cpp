/*
 * Checks how one IPv4 address is picked from a list of network interfaces, first with made-up
 * lists and then with those of the machine running the test. The interface name decides the rank,
 * and list order matters between equals.
 */
#include <gtest/gtest.h>

#include "QuorvelineCore/identity/local_address.h"

using namespace quorveline;
using Interface = LocalAddress::Interface;

TEST(LocalAddress, ChoosesEthernetOrWifiFirstAndNeverVirtualLinks) {
    // Ethernet and Wi-Fi names win wherever they stand, and vmnet names serve as a fallback.
    // Tunnels, bridges, awdl and llw are not chosen even when alone. A link-local 169.254 address
    // disqualifies en0, so vmnet1 wins that row.
    const struct {
        const char* name;
        std::vector<Interface> interfaces;
        std::optional<std::string> chosen;
    } rows[] = {
        {"first en wins", {{"en0", "192.168.1.20"}, {"en1", "10.0.0.5"}}, "192.168.1.20"},
        {"tunnel listed first", {{"utun2", "10.8.0.2"}, {"en0", "192.168.1.20"}}, "192.168.1.20"},
        {"only bridge and awdl",
         {{"bridge100", "192.168.64.1"}, {"awdl0", "169.254.1.1"}},
         std::nullopt},
        {"link-local en and vmnet",
         {{"en0", "169.254.10.3"}, {"vmnet1", "172.16.5.1"}},
         "172.16.5.1"},
        {"llw skipped", {{"llw0", "10.1.1.1"}}, std::nullopt},
        {"empty", {}, std::nullopt},
        // Linux names of the same kinds.
        {"docker before wifi",
         {{"docker0", "172.17.0.1"}, {"wlp2s0", "192.168.0.7"}},
         "192.168.0.7"},
        {"bridge and tunnel names",
         {{"virbr0", "192.168.122.1"},
          {"br-1a2b", "172.18.0.1"},
          {"tun0", "10.9.0.1"},
          {"wg0", "10.10.0.1"},
          {"veth12", "10.11.0.1"}},
         std::nullopt},
        {"other before physical",
         {{"vmnet8", "172.16.9.1"}, {"enp3s0", "192.168.1.30"}},
         "192.168.1.30"},
        {"eth counts as physical",
         {{"ppp0", "100.64.0.1"}, {"eth0", "192.168.1.40"}},
         "192.168.1.40"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(LocalAddress::escolher(row.interfaces), row.chosen) << row.name;
}

// The real interfaces vary by machine, so only general properties are checked; with no active
// interface the loop passes without checking anything.
TEST(LocalAddress, ActiveInterfacesAreIpv4AndNeverLoopback) {
    for (const Interface& interface : LocalAddress::interfacesAtivas()) {
        EXPECT_NE(interface.name, "lo");
        EXPECT_FALSE(interface.address.starts_with("127.")) << interface.name;
        EXPECT_EQ(std::count(interface.address.begin(), interface.address.end(), '.'), 3)
            << interface.address;
    }
    // The primary address must be the one the chooser picks from the active list, or empty on both
    // sides.
    EXPECT_EQ(LocalAddress::primaryIPv4(),
              LocalAddress::escolher(LocalAddress::interfacesAtivas()));
}
