#include "NearbyShare/engine/secure_channel.h"

#include <limits>
#include <string>

#include <google/protobuf/io/coded_stream.h>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/engine/keyed_crypto.h"
#include "NearbyShare/engine/nearby_error.h"
#include "NearbyShare/engine/wire_fields.h"
#include "NearbyShare/proto/securegcm.pb.h"
#include "NearbyShare/proto/securemessage.pb.h"
#include "QuorvelineCore/crypto/aes_cbc.h"
#include "QuorvelineCore/crypto/digest.h"

namespace quorveline::nearby {

namespace {

// Fields 1 and 2 of one message level as views into the bytes: large bodies
// are read where they lie instead of being copied by a parser. As the parser
// does, the last occurrence of a field wins and other fields and wire types
// are skipped; a message field met more than once is merged by the caller
// (`message1`, optional, gets every occurrence of field 1 in turn).
struct Fields {
    std::optional<std::span<std::uint8_t>> bytes[3];  // fields 1 and 2
    std::optional<std::uint64_t> varint[3];
};

template <typename Message1 = std::nullptr_t>
bool readFields(std::span<std::uint8_t> data, Fields& out, Message1 message1 = nullptr) {
    return forEachWireField(data, [&](const WireField& field) {
        if (field.number < 1 || field.number > 2)
            return true;
        if (field.kind == WireField::Kind::delimited) {
            out.bytes[field.number] = field.bytes;
            if constexpr (!std::is_same_v<Message1, std::nullptr_t>) {
                if (field.number == 1)
                    return message1(field.bytes);
            }
        } else if (field.kind == WireField::Kind::varint) {
            out.varint[field.number] = field.varint;
        }
        return true;
    });
}

}  // namespace

struct SecureChannel::Scratch {
    Scratch(const SecureChannelKeys& keys)
        : decrypt(KeyedAesCbc::Direction::decrypt, keys.decryptKey), verify(keys.recvHmacKey) {}
    KeyedAesCbc decrypt;
    KeyedHmacSha256 verify;
    securemessage::Header header;
};

SecureChannel::SecureChannel(SecureChannelKeys keys)
    : sealer_(keys.encryptKey, keys.sendHmacKey), keys_(std::move(keys)) {}

SecureChannel::~SecureChannel() = default;
SecureChannel::SecureChannel(SecureChannel&&) noexcept = default;
SecureChannel& SecureChannel::operator=(SecureChannel&&) noexcept = default;

std::int32_t SecureChannel::reserveSendSequence() {
    if (serverSeq_ == std::numeric_limits<std::int32_t>::max())
        throw NearbyError::protocol("Sequence number exhausted");
    return ++serverSeq_;
}

void SecureChannel::sealFrameInto(std::span<const std::uint8_t> offlineFrame, Bytes& out) {
    const std::int32_t sequence = reserveSendSequence();
    try {
        sealer_.appendFrame(sequence, {offlineFrame}, out);
    } catch (...) {
        // Nothing went out under the number: the next frame may take it.
        --serverSeq_;
        throw;
    }
}

Bytes SecureChannel::seal(std::span<const std::uint8_t> offlineFrame) {
    Bytes framed;
    sealFrameInto(offlineFrame, framed);
    return Bytes(framed.begin() + 4, framed.end());
}

Bytes SecureChannel::open(std::span<const std::uint8_t> secureMessage) {
    Bytes message(secureMessage.begin(), secureMessage.end());
    const auto inner = openInPlace(message);
    return Bytes(inner.begin(), inner.end());
}

std::span<std::uint8_t> SecureChannel::openInPlace(std::span<std::uint8_t> secureMessage) {
    if (!scratch_) {
        // Made with the first message: a peer that never sends one costs
        // no contexts for it.
        scratch_ = std::make_unique<Scratch>(keys_);
        keys_ = {};
    }
    Scratch& s = *scratch_;
    Fields message;
    if (!readFields(secureMessage, message))
        throw NearbyError::parse("SecureMessage");
    if (!message.bytes[1] || !message.bytes[2])
        throw NearbyError::requiredFieldMissing("secureMessage.signature|headerAndBody");
    const auto signedBytes = *message.bytes[1];

    // The signature covers the bytes as received, never a re-serialization.
    const auto expected = s.verify.of(signedBytes);
    if (!crypto::constantTimeEqual(expected, *message.bytes[2]))
        throw NearbyError::protocol("hmac!=signature");

    securemessage::Header& header = s.header;
    header.Clear();
    bool headerRead = true;
    Fields headerAndBody;
    if (!readFields(signedBytes, headerAndBody, [&](std::span<std::uint8_t> bytes) {
            // Merged, as the parser merges a message met twice, and with the
            // recursion a message one level down has left.
            google::protobuf::io::CodedInputStream in(bytes.data(), static_cast<int>(bytes.size()));
            in.SetRecursionLimit(
                google::protobuf::io::CodedInputStream::GetDefaultRecursionLimit() - 1);
            headerRead =
                headerRead && header.MergePartialFromCodedStream(&in) && in.ConsumedEntireMessage();
            return true;
        })) {
        throw NearbyError::parse("HeaderAndBody");
    }
    if (!headerRead)
        throw NearbyError::parse("Header");
    const std::string& iv = header.iv();
    if (iv.size() != crypto::aesBlockBytes)
        throw NearbyError::protocol("Invalid IV length " + std::to_string(iv.size()));

    // Decrypted over its own ciphertext: CBC decryption reads each block of
    // ciphertext before it writes the block of plaintext in its place, and
    // the signature was checked before.
    const auto body = headerAndBody.bytes[2].value_or(std::span<std::uint8_t>());
    std::size_t length = 0;
    try {
        if (body.empty() || body.size() % crypto::aesBlockBytes != 0)
            throw crypto::DecryptionError("texto cifrado com " + std::to_string(body.size()) +
                                          " bytes");
        s.decrypt.start(bytesOf(iv));
        length = s.decrypt.update(body, body.data());
        length += s.decrypt.finish(body.data() + length);
    } catch (const crypto::DecryptionError&) {
        throw NearbyError::protocol("Message body does not decrypt");
    }

    Fields d2d;
    if (!readFields(body.first(length), d2d))
        throw NearbyError::parse("DeviceToDeviceMessage");
    if (!d2d.bytes[1] || !d2d.varint[2])
        throw NearbyError::requiredFieldMissing("d2dMessage.message|sequenceNumber");
    // An int32 field keeps the low 32 bits of its varint.
    const auto sequence = static_cast<std::int32_t>(static_cast<std::uint32_t>(*d2d.varint[2]));

    if (clientSeq_ == std::numeric_limits<std::int32_t>::max())
        throw NearbyError::protocol("Sequence number exhausted");
    ++clientSeq_;
    if (sequence != clientSeq_) {
        throw NearbyError::protocol("Wrong sequence number. Expected " +
                                    std::to_string(clientSeq_) + ", got " +
                                    std::to_string(sequence));
    }
    return *d2d.bytes[1];
}

}  // namespace quorveline::nearby
