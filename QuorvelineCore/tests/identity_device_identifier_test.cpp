/*
 * Pins down the text forms built from fingerprints, namely device ids and short fingerprints,
 * along with the base32 and base64 codecs. Expected values are mostly literals, so a change in
 * alphabet, padding or bit order shows up at once. The codecs report bad input differently: base32
 * decoding throws and names the character, while base64url decoding returns an empty optional.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "QuorvelineCore/identity/device_identifier.h"

using namespace quorveline;
namespace DI = quorveline::DeviceIdentifier;

namespace {
Bytes utf8Bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
}  // namespace

TEST(DeviceIdentifier, DerivesDeviceIdsFromFingerprints) {
    Bytes fp(32);
    std::iota(fp.begin(), fp.end(), 0);
    EXPECT_EQ(DI::deviceId(fp), "AAAQEAYEAUDAOCAJBIFQYDIOB4");

    Bytes ones(32, 0);
    std::fill(ones.begin(), ones.begin() + 16, 0xFF);
    // The first 16 bytes are 128 bits, or 26 characters of 5 bits. Here 25 groups of 11111 give
    // '7', and the last three ones are filled with two zero bits to 11100, which is 28 or '4'.
    EXPECT_EQ(DI::deviceId(ones), std::string(25, '7') + "4");
    ones[20] = 0x12;  // bytes past the first 16 do not matter
    EXPECT_EQ(DI::deviceId(ones), std::string(25, '7') + "4");
    EXPECT_EQ(DI::deviceId(Bytes(32, 0)), std::string(26, 'A'));

    // The length must be exactly 32 even though only 16 bytes are used. The exception carries the
    // length received.
    for (std::size_t n : {0u, 31u, 33u}) {
        try {
            DI::deviceId(Bytes(n));
            FAIL() << n;
        } catch (const DI::InvalidFingerprintLength& e) {
            EXPECT_EQ(e.count, n);
        }
    }
}

TEST(DeviceIdentifier, ValidatesDeviceIds) {
    EXPECT_TRUE(DI::isValidDeviceId("AAAQEAYEAUDAOCAJBIFQYDIOB4"));
    // Covers lower case, one character too few and too many, the digits 0, 1, 8 and 9 that base32
    // leaves out, and the empty string.
    for (const char* bad :
         {"aaaqeayeaudaocajbifqydiob4", "AAAQEAYEAUDAOCAJBIFQYDIOB", "AAAQEAYEAUDAOCAJBIFQYDIOB4A",
          "AAAQEAYEAUDAOCAJBIFQYDIOB0", "AAAQEAYEAUDAOCAJBIFQYDIOB1", "AAAQEAYEAUDAOCAJBIFQYDIOB8",
          "AAAQEAYEAUDAOCAJBIFQYDIOB9", ""}) {
        EXPECT_FALSE(DI::isValidDeviceId(bad)) << bad;
    }
}

TEST(DeviceIdentifier, Base32FollowsRfc4648WithoutPadding) {
    const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                           {"f", "MY"},
                                                           {"fo", "MZXQ"},
                                                           {"foo", "MZXW6"},
                                                           {"foob", "MZXW6YQ"},
                                                           {"fooba", "MZXW6YTB"},
                                                           {"foobar", "MZXW6YTBOI"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(DI::base32Encode(utf8Bytes(plain)), encoded);
        EXPECT_EQ(DI::base32Decode(encoded), utf8Bytes(plain));
    }
    // Decoding is strict: lower case and padding are refused, and the exception holds the first
    // offending character.
    for (const auto& [text, bad] : {std::pair{"mzxw6ytboi", 'm'}, std::pair{"MY======", '='}}) {
        try {
            DI::base32Decode(text);
            FAIL() << text;
        } catch (const DI::InvalidBase32Character& e) {
            EXPECT_EQ(e.character, bad);
        }
    }
}

TEST(DeviceIdentifier, Base64UrlIsUnpaddedAndReadsLeniently) {
    // The 24 bits split into 62, 63, 62, 63, the two values whose characters differ between
    // base64url and standard Base64.
    EXPECT_EQ(DI::base64URLEncode(Bytes{0xFB, 0xFF, 0xBF}), "-_-_");
    EXPECT_EQ(DI::base64URLEncode(Bytes{0xFB, 0xFF}), "-_8");
    // 256 bits need 43 characters of 6 bits; padded Base64 would have 44.
    EXPECT_EQ(DI::base64URLEncode(Bytes(32, 7)).size(), 43u);
    EXPECT_EQ(DI::base64URLDecode("-_8"), (Bytes{0xFB, 0xFF}));
    EXPECT_EQ(DI::base64URLDecode("+/8="), (Bytes{0xFB, 0xFF}));
    EXPECT_EQ(DI::base64URLDecode(""), Bytes{});
    // Five characters leave a single one over, whose 6 bits cannot fill a byte. The others contain
    // whitespace, misplaced padding or a foreign character.
    for (const char* bad : {"abcde", "ab cd", "ab\ncd", "a=bc", "ab=c", "*abc"}) {
        EXPECT_EQ(DI::base64URLDecode(bad), std::nullopt) << bad;
    }
    // Covers each byte value once, and 256 is not a multiple of 3, so a partial final group is
    // tested too.
    const Bytes all = [] {
        Bytes b(256);
        std::iota(b.begin(), b.end(), 0);
        return b;
    }();
    EXPECT_EQ(DI::base64URLDecode(DI::base64URLEncode(all)), all);
    EXPECT_EQ(DI::base64Decode(DI::base64Encode(all)), all);
    EXPECT_EQ(DI::base64Encode(utf8Bytes("fo")), "Zm8=");
}

TEST(DeviceIdentifier, ShortFingerprintAndComparison) {
    // Only the first 8 of these 11 bytes are shown; shorter input gives fewer groups.
    Bytes fp{0xDE, 0xAD, 0xBE, 0xEF, 0xCA, 0xFE, 0xBA, 0xBE, 1, 2, 3};
    EXPECT_EQ(DI::shortFingerprint(fp), "DEAD BEEF CAFE BABE");
    EXPECT_EQ(DI::shortFingerprint(Bytes{0xDE, 0xAD, 0xBE, 0xEF}), "DEAD BEEF");
    EXPECT_EQ(DI::shortFingerprint(Bytes{}), "");

    Bytes a(32, 9);
    EXPECT_TRUE(DI::fingerprintsEqual(a, a));
    EXPECT_FALSE(DI::fingerprintsEqual(a, std::span(a).first(31)));
    Bytes b = a;
    // A single bit in the last byte differs, so the comparison has to reach the end.
    b[31] ^= 1;
    EXPECT_FALSE(DI::fingerprintsEqual(a, b));
    EXPECT_TRUE(DI::fingerprintsEqual(Bytes{}, Bytes{}));
}
