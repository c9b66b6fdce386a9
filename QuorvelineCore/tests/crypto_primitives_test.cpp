/*
 * Checks digests, HMAC, HKDF, AES-256-CBC and P-256 private keys against fixed published values
 * and expects an exception for bad input. Encryption is also undone again, and a key goes out to
 * its raw scalar and back, so both directions have to agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "QuorvelineCore/crypto/aes_cbc.h"
#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/crypto/p256_private_key.h"
#include "support/hex.h"

using namespace quorveline;
using namespace quorveline::crypto;

namespace {

using quorveline::testing::hexOf;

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

TEST(CryptoDigest, Sha512HkdfAndAesCbcMatchPublishedVectors) {
    EXPECT_EQ(hexOf(sha512(bytesOf("abc"))),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // RFC 5869 test case 1.
    Bytes salt(13);
    for (std::size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<std::uint8_t>(i);
    Bytes info(10);
    for (std::size_t i = 0; i < info.size(); ++i)
        info[i] = static_cast<std::uint8_t>(0xF0 + i);
    EXPECT_EQ(
        hexOf(hkdfSha256(Bytes(22, 0x0B), salt, info, 42)),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    EXPECT_TRUE(constantTimeEqual(Bytes{1, 2}, Bytes{1, 2}));
    EXPECT_FALSE(constantTimeEqual(Bytes{1, 2}, Bytes{1, 3}));
    // Different lengths compare unequal even though the shorter input is a prefix of the longer.
    EXPECT_FALSE(constantTimeEqual(Bytes{1, 2}, Bytes{1, 2, 3}));

    // NIST SP 800-38A F.2.5, first block; PKCS#7 then adds one block of padding.
    const Bytes key = [] {
        // Turns each pair of hexadecimal digits into a byte; h moves by two, so the text must have
        // an even length or the loop would step over its end.
        Bytes k;
        for (const char* h = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"; *h;
             h += 2)
            k.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h, 2), nullptr, 16)));
        return k;
    }();
    Bytes iv(16);
    for (std::size_t i = 0; i < iv.size(); ++i)
        iv[i] = static_cast<std::uint8_t>(i);
    Bytes block;
    for (const char* h = "6bc1bee22e409f96e93d7e117393172a"; *h; h += 2)
        block.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h, 2), nullptr, 16)));
    const Bytes sealed = aes256CbcEncrypt(key, iv, block);
    ASSERT_EQ(sealed.size(), 32u);
    EXPECT_EQ(hexOf(Bytes(sealed.begin(), sealed.begin() + 16)),
              "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
    EXPECT_EQ(aes256CbcDecrypt(key, iv, sealed), block);
    // The last ciphertext block holds nothing but padding. Flipping one bit in it garbles that
    // whole block on decryption, so the padding no longer checks out.
    Bytes tampered = sealed;
    tampered.back() ^= 1;
    EXPECT_THROW(aes256CbcDecrypt(key, iv, tampered), DecryptionError);
    // 15 bytes are not a whole number of 16-byte blocks, so decryption refuses them.
    EXPECT_THROW(aes256CbcDecrypt(key, iv, Bytes(15)), DecryptionError);
}

TEST(CryptoP256PrivateKey, RawScalarRoundTripsAndOutOfRangeScalarsAreRefused) {
    const P256PrivateKey key = P256PrivateKey::generate(true);
    EXPECT_TRUE(key.isCompactRepresentable());
    const Bytes raw = key.rawRepresentation();
    ASSERT_EQ(raw.size(), 32u);
    const P256PrivateKey again = P256PrivateKey::fromRawRepresentation(raw);
    EXPECT_EQ(again, key);
    EXPECT_EQ(again.publicKeyX963(), key.publicKeyX963());
    // One leading byte for the form, then x and y of 32 bytes each: 1 + 32 + 32 = 65.
    EXPECT_EQ(key.publicKeyX963().size(), 65u);
    EXPECT_NE(P256PrivateKey::generate(), key);

    // The group order n of P-256 and n - 1.
    Bytes order = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                   0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
    Bytes belowOrder = order;
    // The order ends in 0x51, so 0x50 makes n - 1, the largest scalar allowed.
    belowOrder.back() = 0x50;
    EXPECT_NO_THROW(P256PrivateKey::fromRawRepresentation(belowOrder));
    // Valid scalars run from 1 to n - 1 in exactly 32 bytes: n, zero and all ones fall outside the
    // range, and 31 or 33 bytes have the wrong length whatever their value.
    for (const Bytes& bad : {order, Bytes(32, 0), Bytes(32, 0xFF), Bytes(31, 1), Bytes(33, 1)}) {
        EXPECT_THROW(P256PrivateKey::fromRawRepresentation(bad), InvalidPrivateKeyError);
    }
}
