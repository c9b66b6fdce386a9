#include <gtest/gtest.h>

#include <string>

#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/crypto/p256_private_key.h"

using namespace quorveline;
using namespace quorveline::crypto;

namespace {

std::string hexOf(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace

TEST(CryptoDigest, Sha256AndHmacMatchPublishedVectors) {
    EXPECT_EQ(hexOf(sha256(bytesOf("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexOf(sha256({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // RFC 4231 test case 2.
    EXPECT_EQ(hexOf(hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoP256PrivateKey, RawScalarRoundTripsAndOutOfRangeScalarsAreRefused) {
    const P256PrivateKey key = P256PrivateKey::generate(true);
    EXPECT_TRUE(key.isCompactRepresentable());
    const Bytes raw = key.rawRepresentation();
    ASSERT_EQ(raw.size(), 32u);
    const P256PrivateKey again = P256PrivateKey::fromRawRepresentation(raw);
    EXPECT_EQ(again, key);
    EXPECT_EQ(again.publicKeyX963(), key.publicKeyX963());
    EXPECT_EQ(key.publicKeyX963().size(), 65u);
    EXPECT_NE(P256PrivateKey::generate(), key);

    // The group order n of P-256 and n - 1.
    Bytes order = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                   0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
    Bytes belowOrder = order;
    belowOrder.back() = 0x50;
    EXPECT_NO_THROW(P256PrivateKey::fromRawRepresentation(belowOrder));
    for (const Bytes& bad : {order, Bytes(32, 0), Bytes(32, 0xFF), Bytes(31, 1), Bytes(33, 1)}) {
        EXPECT_THROW(P256PrivateKey::fromRawRepresentation(bad), InvalidPrivateKeyError);
    }
}
