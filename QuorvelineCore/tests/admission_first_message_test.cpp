// Reading a newcomer's first bytes indexes them by hand: run over every
// prefix of real and broken heads, under AddressSanitizer (an executable of
// its own).
#include <gtest/gtest.h>

#include <vector>

#include "QuorvelineCore/admission/first_message.h"

namespace quorveline {
namespace {

using first_message::lengthPrefixedLength;
using first_message::tlsClientHelloLength;

struct HeadCase {
    const char* name;
    std::vector<std::uint8_t> head;
    std::optional<std::size_t> tls;
    std::optional<std::size_t> frame;  // with a limit of 4096
};

const HeadCase headCases[] = {
    {"a ClientHello of 512 bytes in a record of 516",
     {22, 3, 1, 0x02, 0x04, 1, 0, 0x02, 0x00},
     5 + 516,
     std::nullopt},
    {"a ClientHello of 100 bytes in a record that announces the largest",
     {22, 3, 1, 0x40, 0x00, 1, 0, 0, 100},
     5 + 16384,
     std::nullopt},
    {"a ClientHello longer than its record", {22, 3, 3, 0x00, 0x10, 1, 0, 0x02, 0x00}, {}, {}},
    {"an alert record", {21, 3, 3, 0, 2, 2, 40, 0, 0}, {}, {}},
    {"a ServerHello", {22, 3, 3, 0, 0x50, 2, 0, 0, 0x4c}, {}, {}},
    {"a record past the largest", {22, 3, 3, 0x40, 0x01, 1, 0, 0x40, 0x00}, {}, {}},
    {"an empty record", {22, 3, 1, 0, 0, 1, 0, 0, 0}, {}, {}},
    {"a frame of 100 bytes", {0, 0, 0, 100, 0xff, 0xff, 0xff, 0xff, 0xff}, {}, 104},
    {"a frame at the limit", {0, 0, 0x10, 0x00}, {}, {}},
    {"a frame announcing 4 GiB", {0xff, 0xff, 0xff, 0xff}, {}, {}},
};

TEST(AdmissionFirstMessage, HeadsAreReadWithinTheirBytes) {
    for (const auto& c : headCases) {
        // Each in a buffer of its own size, so that a read past it is caught.
        const std::vector<std::uint8_t> head = c.head;
        EXPECT_EQ(tlsClientHelloLength(head), c.tls) << c.name;
        EXPECT_EQ(lengthPrefixedLength(head, 4096), c.frame) << c.name;
        for (std::size_t n = 0; n < head.size(); ++n) {
            const std::vector<std::uint8_t> prefix(head.begin(), head.begin() + n);
            if (n < first_message::tlsClientHelloHeadBytes) {
                EXPECT_EQ(tlsClientHelloLength(prefix), std::nullopt) << c.name << " cut at " << n;
            }
            if (n < first_message::lengthPrefixHeadBytes) {
                EXPECT_EQ(lengthPrefixedLength(prefix, 4096), std::nullopt)
                    << c.name << " cut at " << n;
            }
        }
    }
}

}  // namespace
}  // namespace quorveline
