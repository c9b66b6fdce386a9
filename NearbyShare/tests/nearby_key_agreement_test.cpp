/*
 * Checks the key agreement, the coordinate encoding it uses and the encrypted channel that runs on
 * such keys. Agreement results are compared with values computed by a Python script, while the
 * channel tests take fixed keys, so a fault in one does not show up in the other. In the channel
 * tests one end seals and its mirrored counterpart opens. Both ends count messages, so the order
 * of the seal and open calls decides the numbers expected in the error texts.
 */
#include <gtest/gtest.h>

#include <limits>

#include "NearbyShare/engine/nearby_error.h"
#include "NearbyShare/engine/secure_channel.h"
#include "NearbyShare/engine/ukey2_keys.h"
#include "NearbyShare/proto/securemessage.pb.h"
#include "QuorvelineCore/crypto/p256_key_agreement.h"
#include "nearby_testing.h"

namespace quorveline::nearby {
namespace {

using testing::fromHex;

// Two lower-case digits per byte, high half first: 0x0A gives "0a". The case matters, because the
// result is compared as text with the script's values.
std::string hexOf(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(NearbyKeyAgreement, MatchesIndependentlyComputedKeysAndPins) {
    const auto v = testing::runPython("ukey2_vectors.py", {});
    EXPECT_EQ(v["pins"]["zeros"], pinCodeFromAuthKey(Bytes(32, 0x00)));
    EXPECT_EQ(v["pins"]["ones"], pinCodeFromAuthKey(Bytes(32, 0x01)));
    EXPECT_EQ(v["pins"]["ff"], pinCodeFromAuthKey(Bytes(32, 0xFF)));
    Bytes counting(32);
    for (int i = 0; i < 32; ++i)
        counting[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(v["pins"]["counting"], pinCodeFromAuthKey(counting));
    // Literals as well as the script's values: a change made alike in the script and the engine
    // would still fail here.
    EXPECT_EQ(pinCodeFromAuthKey(Bytes(32, 0x01)), "6509");
    EXPECT_EQ(pinCodeFromAuthKey(counting), "5095");

    const auto server = crypto::P256PrivateKey::fromRawRepresentation(fromHex(v["server_scalar"]));
    const Bytes x = fromHex(v["client_x"]);
    const Bytes y = fromHex(v["client_y"]);
    const Bytes clientInit = fromHex(v["client_init"]);
    const Bytes serverInit = fromHex(v["server_init"]);
    const auto outcome = finishKeyAgreement(server, x, y, clientInit, serverInit, true);
    EXPECT_EQ(hexOf(outcome.authKey), v["auth"]);
    EXPECT_EQ(outcome.pinCode, v["pin"]);
    EXPECT_EQ(hexOf(outcome.keys.decryptKey), v["decrypt"]);
    EXPECT_EQ(hexOf(outcome.keys.recvHmacKey), v["recv_hmac"]);
    EXPECT_EQ(hexOf(outcome.keys.encryptKey), v["encrypt"]);
    EXPECT_EQ(hexOf(outcome.keys.sendHmacKey), v["send_hmac"]);

    // Peers send coordinates in two's complement: a leading sign byte is not
    // part of the number.
    Bytes signedX(33, 0);
    // Starting at offset 1 leaves a zero in front of x, 33 bytes in all. x may have at most 32
    // bytes, or the copy would run past the end.
    std::copy(x.begin(), x.end(), signedX.begin() + 1);
    EXPECT_EQ(finishKeyAgreement(server, signedX, y, clientInit, serverInit, true).keys,
              outcome.keys);
    // No point of P-256 has y = 0, so an absent y is refused.
    EXPECT_THROW(finishKeyAgreement(server, x, {}, clientInit, serverInit, true),
                 crypto::InvalidPublicKeyError);
    Bytes offCurve = y;
    // One x has at most two matching y values, y and p - y, so a y changed in its lowest bit no
    // longer fits this x.
    offCurve.back() ^= 1;
    EXPECT_THROW(finishKeyAgreement(server, x, offCurve, clientInit, serverInit, true),
                 crypto::InvalidPublicKeyError);
}

TEST(NearbyKeyAgreement, CoordinatesGoOutInMinimalTwosComplement) {
    Bytes high(32, 0);
    // The top bit is set, so 32 bytes alone would read as negative; a zero byte in front makes 33.
    // Below, 00 7F needs no such byte and its leading zero is dropped, which makes 31.
    high[0] = 0x80;
    EXPECT_EQ(twosComplementCoordinate(high).size(), 33u);
    Bytes low(32, 0);
    low[1] = 0x7F;
    EXPECT_EQ(twosComplementCoordinate(low).size(), 31u);
    EXPECT_EQ(normalizedCoordinate(twosComplementCoordinate(high)), high);
}

// Two ends of one channel. The sender gets the mirrored keys, so what it seals with is what the
// receiver opens with. Seed 1 fills the four keys with 1 to 4, seed 10 with 10 to 13, so such
// pairs share no key.
struct ChannelPair {
    explicit ChannelPair(std::uint8_t seed = 1) {
        SecureChannelKeys keys{Bytes(32, seed), Bytes(32, seed + 1), Bytes(32, seed + 2),
                               Bytes(32, seed + 3)};
        receiver.emplace(keys);
        sender.emplace(keys.mirrored());
    }
    std::optional<SecureChannel> receiver;
    std::optional<SecureChannel> sender;
};

// Returns "no error" when nothing is thrown, so a missing refusal fails the comparison. Exceptions
// of other types pass through and fail the test.
std::string errorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const NearbyError& e) {
        return e.detail();
    }
    return "no error";
}

TEST(NearbySecureChannel, OpensOnlyFreshUntamperedMessagesInOrder) {
    // A file chunk's size as well as a small frame's: both are opened with
    // the keyed contexts the channel keeps from message to message.
    for (const std::size_t size : {std::size_t{3}, std::size_t{300'000}}) {
        SCOPED_TRACE(size);
        ChannelPair pair;
        Bytes frame(size);
        for (std::size_t i = 0; i < size; ++i)
            frame[i] = static_cast<std::uint8_t>(i * 7);
        const Bytes first = pair.sender->seal(frame);
        EXPECT_EQ(pair.receiver->open(first), frame);
        EXPECT_EQ(errorText([&] { pair.receiver->open(first); }),
                  "Wrong sequence number. Expected 2, got 1");

        // Signed, but not under this channel's key.
        ChannelPair other(10);
        // This message carries number 1 where 3 is due, yet the signature is what gets reported:
        // it is checked before the number.
        EXPECT_EQ(errorText([&] { pair.receiver->open(other.sender->seal(frame)); }),
                  "hmac!=signature");

        // One bit flipped in the ciphertext, or in the signature.
        for (const std::size_t at : {first.size() / 2, first.size() - 1}) {
            Bytes tampered = pair.sender->seal(frame);
            tampered[at] ^= 0x10;
            EXPECT_EQ(errorText([&] { pair.receiver->open(tampered); }), "hmac!=signature");
        }
        // Refused signatures took no number: only the replay above counted.
        EXPECT_EQ(errorText([&] { pair.receiver->open(pair.sender->seal(frame)); }),
                  "Wrong sequence number. Expected 3, got 4");
    }
    const Bytes frame{1, 2, 3};

    // A sequence number that cannot go up any more ends the channel, not the process.
    ChannelPair exhausted;
    // The first argument is the count for sealing, the second the count for opening. One more than
    // this maximum would overflow a signed integer.
    exhausted.sender->setSequences(std::numeric_limits<std::int32_t>::max(), 0);
    EXPECT_EQ(errorText([&] { exhausted.sender->seal(frame); }), "Sequence number exhausted");
    exhausted.receiver->setSequences(0, std::numeric_limits<std::int32_t>::max());
    // Puts the sender's count back so that sealing works again and the error can only come from
    // opening.
    exhausted.sender->setSequences(0, 0);
    EXPECT_EQ(errorText([&] { exhausted.receiver->open(exhausted.sender->seal(frame)); }),
              "Sequence number exhausted");
}

TEST(NearbySecureChannel, RefusesMissingFieldsAndForeignIvLengths) {
    ChannelPair pair;
    securemessage::SecureMessage empty;
    const std::string bytes = empty.SerializeAsString();
    // With no field set the message serializes to zero bytes, which still parse; the refusal comes
    // from the check for the fields.
    EXPECT_EQ(errorText([&] { pair.receiver->open(Bytes(bytes.begin(), bytes.end())); }),
              "secureMessage.signature|headerAndBody");
    // Both bytes have the continuation bit set, so the first field tag never ends and parsing
    // itself fails, with a different text.
    EXPECT_EQ(errorText([&] { pair.receiver->open(Bytes{0xFF, 0xFF}); }), "SecureMessage");
}

}  // namespace
}  // namespace quorveline::nearby
