#include "NearbyShare/engine/secure_channel.h"

#include <limits>
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/engine/keyed_crypto.h"
#include "NearbyShare/engine/nearby_error.h"
#include "NearbyShare/proto/securegcm.pb.h"
#include "NearbyShare/proto/securemessage.pb.h"
#include "QuorvelineCore/crypto/aes_cbc.h"
#include "QuorvelineCore/crypto/digest.h"

namespace quorveline::nearby {

namespace {

using google::protobuf::internal::WireFormatLite;

// The length-delimited fields of one message level, as views into the bytes:
// large bodies are read where they lie instead of being copied by a parser.
// Follows the parser's rules: the last occurrence of a field wins, other
// fields and other wire types are skipped, and anything malformed fails.
struct Fields {
    std::optional<std::span<std::uint8_t>> bytes[3];  // fields 1 and 2
    std::optional<std::uint64_t> varint[3];
};

bool readFields(std::span<std::uint8_t> data, Fields& out) {
    google::protobuf::io::CodedInputStream in(data.data(), static_cast<int>(data.size()));
    for (;;) {
        if (static_cast<std::size_t>(in.CurrentPosition()) == data.size())
            return true;
        const std::uint32_t tag = in.ReadTag();
        if (tag == 0)
            return false;
        const std::uint32_t field = tag >> 3;
        const auto wireType = WireFormatLite::GetTagWireType(tag);
        if (field >= 1 && field <= 2 && wireType == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
            std::uint32_t length = 0;
            if (!in.ReadVarint32(&length))
                return false;
            const auto position = static_cast<std::size_t>(in.CurrentPosition());
            if (length > data.size() - position || !in.Skip(static_cast<int>(length)))
                return false;
            out.bytes[field] = data.subspan(position, length);
        } else if (field >= 1 && field <= 2 && wireType == WireFormatLite::WIRETYPE_VARINT) {
            std::uint64_t value = 0;
            if (!in.ReadVarint64(&value))
                return false;
            out.varint[field] = value;
        } else if (!WireFormatLite::SkipField(&in, tag)) {
            return false;
        }
    }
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

    Fields headerAndBody;
    if (!readFields(signedBytes, headerAndBody))
        throw NearbyError::parse("HeaderAndBody");
    securemessage::Header& header = s.header;
    header.Clear();
    if (headerAndBody.bytes[1] &&
        !header.ParseFromArray(headerAndBody.bytes[1]->data(),
                               static_cast<int>(headerAndBody.bytes[1]->size()))) {
        throw NearbyError::parse("Header");
    }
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
