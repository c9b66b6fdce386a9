/*
 * Checks the order that preferEndpoint gives endpoints of one service: IPv4 goes first, then the
 * lower interface index, with a strict order left even when just the address differs. A table
 * tries single pairs in both directions, and a permutation loop then shows that the preferred
 * endpoint does not depend on input order.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "QuorvelineCore/discovery/service_endpoint.h"
#include "discovery_testing.h"

namespace quorveline {
namespace {

using testing::endpointFor;

TEST(ServiceEndpoint, PreferenceRule) {
    const auto v4if2 = endpointFor("Pixel [ABCDEF]", 2, AddressFamily::ipv4);
    const auto v4if7 = endpointFor("Pixel [ABCDEF]", 7, AddressFamily::ipv4);
    const auto v6if1 = endpointFor("Pixel [ABCDEF]", 1, AddressFamily::ipv6);
    const auto v6if3 = endpointFor("Pixel [ABCDEF]", 3, AddressFamily::ipv6);
    auto otherAddress = v4if2;
    otherAddress.address = "192.0.2.11";

    struct Case {
        const char* why;
        ServiceEndpoint a, b;
        bool aFirst;
    };
    const Case cases[] = {
        {"IPv4 before IPv6, even on a higher interface", v4if7, v6if1, true},
        {"IPv6 after IPv4", v6if1, v4if7, false},
        {"lower interface within IPv4", v4if2, v4if7, true},
        {"lower interface within IPv6", v6if1, v6if3, true},
        {"same family and interface: still a strict order", v4if2, otherAddress, true},
        {"never before itself", v4if2, v4if2, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preferEndpoint(c.a, c.b), c.aFirst) << c.why;
        // Equal endpoints are skipped because both directions are false for them, so the two
        // results would not differ.
        if (!(c.a == c.b)) {
            EXPECT_NE(preferEndpoint(c.a, c.b), preferEndpoint(c.b, c.a)) << c.why;
        }
    }

    // Whatever order the daemon reports them in, the same one comes first.
    std::vector<ServiceEndpoint> all{v6if3, v4if7, v6if1, v4if2};
    // next_permutation stops once it wraps round to sorted order, so starting sorted with the same
    // comparator is what makes the loop visit all 24 orders of the four endpoints.
    std::sort(all.begin(), all.end(), preferEndpoint);
    do {
        EXPECT_EQ(*std::min_element(all.begin(), all.end(), preferEndpoint), v4if2);
    } while (std::next_permutation(all.begin(), all.end(), preferEndpoint));
}

}  // namespace
}  // namespace quorveline
