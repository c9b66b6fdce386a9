/*
 * Builds an encrypted and signed message by writing the protobuf wire bytes by hand around the
 * ciphertext. State holds the keyed contexts and a header filled in once; writeFrame() works out
 * the lengths first, sizes the output once, then writes, encrypts and signs in place. Since it
 * changes the cipher, the MAC and the header, calls on one object must not overlap.
 */
#include "NearbyShare/engine/message_sealer.h"

#include <algorithm>
#include <string>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/engine/keyed_crypto.h"
#include "NearbyShare/proto/securegcm.pb.h"
#include "NearbyShare/proto/securemessage.pb.h"
#include "QuorvelineCore/crypto/aes_cbc.h"
#include "QuorvelineCore/crypto/digest.h"

namespace quorveline::nearby {

namespace {

// Protobuf varint: seven bits a byte, lowest first, the top bit set while more follow. 300 becomes
// AC 02. `out` needs up to ten bytes.
std::size_t putVarint(std::uint64_t value, std::uint8_t* out) {
    std::size_t n = 0;
    while (value >= 0x80) {
        out[n++] = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    out[n++] = static_cast<std::uint8_t>(value);
    return n;
}

// Has to agree with putVarint() for each value, since lengths are written before the bytes they
// count: 127 takes one byte, 128 takes two.
std::size_t sizeOfVarint(std::uint64_t value) {
    std::size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

}  // namespace

struct MessageSealer::State {
    State(std::span<const std::uint8_t> encryptKey, std::span<const std::uint8_t> hmacKey)
        : encryptKey(encryptKey.begin(), encryptKey.end()),
          hmacKey(hmacKey.begin(), hmacKey.end()),
          aes(KeyedAesCbc::Direction::encrypt, encryptKey),
          mac(hmacKey) {
        securegcm::GcmMetadata metadata;
        metadata.set_type(securegcm::DEVICE_TO_DEVICE_MESSAGE);
        metadata.set_version(1);
        header.set_signature_scheme(securemessage::HMAC_SHA256);
        header.set_encryption_scheme(securemessage::AES_256_CBC);
        // The header carries its metadata as serialized bytes, not as a nested message.
        header.set_public_metadata(metadata.SerializeAsString());
    }

    // The raw keys are kept for copy(), which builds new contexts from them.
    Bytes encryptKey;
    Bytes hmacKey;
    KeyedAesCbc aes;
    KeyedHmacSha256 mac;
    securemessage::Header header;  // only the IV changes from message to message
    std::string headerBytes;
};

MessageSealer::MessageSealer(std::span<const std::uint8_t> encryptKey,
                             std::span<const std::uint8_t> hmacKey)
    : state_(std::make_unique<State>(encryptKey, hmacKey)) {}

MessageSealer::~MessageSealer() = default;
MessageSealer::MessageSealer(MessageSealer&&) noexcept = default;
MessageSealer& MessageSealer::operator=(MessageSealer&&) noexcept = default;

MessageSealer MessageSealer::copy() const {
    return MessageSealer(state_->encryptKey, state_->hmacKey);
}

void MessageSealer::writeFrame(std::int32_t sequence,
                               std::initializer_list<std::span<const std::uint8_t>> offlineFrame,
                               Bytes& out, std::size_t from) {
    State& s = *state_;
    std::size_t frameLength = 0;
    for (const auto& piece : offlineFrame)
        frameLength += piece.size();

    // DeviceToDeviceMessage{message = 1, sequence_number = 2} as the parser
    // writes it: the frame's tag and length, the frame, the number.
    std::uint8_t d2dHead[11];
    std::size_t d2dHeadLength = 0;
    // Field 1, length-delimited: field number shifted left by three, plus wire type 2.
    d2dHead[d2dHeadLength++] = 0x0A;
    d2dHeadLength += putVarint(frameLength, d2dHead + d2dHeadLength);
    std::uint8_t d2dTail[11];
    std::size_t d2dTailLength = 0;
    // Field 2 as a varint. A sequence of -1 takes ten bytes, which with this tag fill the array.
    d2dTail[d2dTailLength++] = 0x10;
    // An int32 is written as its sign-extended 64-bit value.
    d2dTailLength += putVarint(static_cast<std::uint64_t>(static_cast<std::int64_t>(sequence)),
                               d2dTail + d2dTailLength);
    // Must equal what the update() calls below feed in. PKCS#7 adds 1 to 16 bytes, so 24 plain
    // bytes give a body of 32, and 32 give 48.
    const std::size_t plainLength = d2dHeadLength + frameLength + d2dTailLength;

    const Bytes iv = randomData(crypto::aesBlockBytes);
    s.header.set_iv(textOf(iv));
    // AppendToString adds to what is there, so the previous header has to go first.
    s.headerBytes.clear();
    s.header.AppendToString(&s.headerBytes);

    // SecureMessage{header_and_body = HeaderAndBody{header, body}, signature},
    // the ciphertext encrypted straight into its place.
    const std::size_t bodyLength =
        (plainLength / crypto::aesBlockBytes + 1) * crypto::aesBlockBytes;
    const std::size_t signedLength = 1 + sizeOfVarint(s.headerBytes.size()) + s.headerBytes.size() +
                                     1 + sizeOfVarint(bodyLength) + bodyLength;
    // The 2 is the signature's tag and its length, which fits one varint byte because 32 is below
    // 128.
    const std::size_t messageLength =
        1 + sizeOfVarint(signedLength) + signedLength + 2 + crypto::sha256Bytes;
    const std::size_t start = from;
    // Only bytes past the buffer's present size are filled by the resize.
    out.resize(start + 4 + messageLength);
    try {
        auto* p = out.data() + start;
        const auto length = static_cast<std::uint32_t>(messageLength);
        // The prefix leaves out its own four bytes: a message of 300 bytes starts with 00 00 01
        // 2C.
        p[0] = static_cast<std::uint8_t>(length >> 24);
        p[1] = static_cast<std::uint8_t>(length >> 16);
        p[2] = static_cast<std::uint8_t>(length >> 8);
        p[3] = static_cast<std::uint8_t>(length);
        std::size_t at = 4;
        p[at++] = 0x0A;
        at += putVarint(signedLength, p + at);
        // The signature covers the header and body fields from here on, without the outer tag and
        // length just written.
        const std::size_t signedStart = at;
        p[at++] = 0x0A;
        at += putVarint(s.headerBytes.size(), p + at);
        std::copy(s.headerBytes.begin(), s.headerBytes.end(), p + at);
        at += s.headerBytes.size();
        p[at++] = 0x12;
        at += putVarint(bodyLength, p + at);

        // The pieces form one CBC stream, and update() writes whole blocks only. With a 20-byte
        // frame and sequence 5, the head (2 bytes) yields 0, the frame 16, the tail (2 bytes) 0
        // and finish() 16: the 32 of bodyLength.
        s.aes.start(iv);
        std::size_t written = s.aes.update({d2dHead, d2dHeadLength}, p + at);
        for (const auto& piece : offlineFrame)
            written += s.aes.update(piece, p + at + written);
        written += s.aes.update({d2dTail, d2dTailLength}, p + at + written);
        written += s.aes.finish(p + at + written);
        // The lengths already written promise bodyLength bytes; any other count would make the
        // message unreadable.
        if (written != bodyLength)
            throw crypto::CryptoError("AES-256-CBC: tamanho inesperado do texto cifrado");
        at += bodyLength;

        // Runs after finish(), as the MAC is taken over the ciphertext where it lies.
        const auto signature = s.mac.of({p + signedStart, at - signedStart});
        p[at++] = 0x12;
        p[at++] = static_cast<std::uint8_t>(signature.size());
        std::copy(signature.begin(), signature.end(), p + at);
    } catch (...) {
        // Shrinking allocates nothing and leaves the bytes before `start` as they were.
        out.resize(start);
        throw;
    }
}

}  // namespace quorveline::nearby
