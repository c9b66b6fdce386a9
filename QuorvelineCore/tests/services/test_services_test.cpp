#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The service tests run inside scripts/with-test-services; make sure that holds,
// and that the private mDNS daemon answers, before anything builds on it.
TEST(TestServices, PrivateBusAndMdnsAreUp) {
    ASSERT_STREQ(std::getenv("QUORVELINE_TEST_SERVICES"), "1");
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr);
    FILE* p = ::popen("avahi-browse -a -t -p 2>&1; echo rc=$?", "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    ::pclose(p);
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
}
