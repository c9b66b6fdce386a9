#include "NearbyShare/engine/secure_channel.h"

#include <limits>
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "NearbyShare/engine/byte_strings.h"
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
    std::optional<std::span<const std::uint8_t>> bytes[3];  // fields 1 and 2
    std::optional<std::uint64_t> varint[3];
};

bool readFields(std::span<const std::uint8_t> data, Fields& out) {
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

std::size_t writeVarint(std::uint64_t value, std::uint8_t* out) {
    std::size_t n = 0;
    while (value >= 0x80) {
        out[n++] = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    out[n++] = static_cast<std::uint8_t>(value);
    return n;
}

std::size_t varintSize(std::uint64_t value) {
    std::uint8_t scratch[10];
    return writeVarint(value, scratch);
}

}  // namespace

struct SecureChannel::Scratch {
    // Received and sent messages use separate objects: a reply may be sealed
    // while a received frame is still being handled.
    securemessage::SecureMessage message;
    securemessage::HeaderAndBody headerAndBody;
    securegcm::DeviceToDeviceMessage d2d;
    std::string plaintext;
    securemessage::SecureMessage sealMessage;
    securemessage::HeaderAndBody sealHeaderAndBody;
    securegcm::DeviceToDeviceMessage sealD2d;
    std::string sealPlaintext;
    std::string ciphertext;
    std::string signedBytes;
    std::string sealed;
    std::string metadata;
};

SecureChannel::SecureChannel(SecureChannelKeys keys)
    : keys_(std::move(keys)), scratch_(std::make_unique<Scratch>()) {
    securegcm::GcmMetadata metadata;
    metadata.set_type(securegcm::DEVICE_TO_DEVICE_MESSAGE);
    metadata.set_version(1);
    scratch_->metadata = metadata.SerializeAsString();
}

SecureChannel::~SecureChannel() = default;
SecureChannel::SecureChannel(SecureChannel&&) noexcept = default;
SecureChannel& SecureChannel::operator=(SecureChannel&&) noexcept = default;

Bytes SecureChannel::seal(std::span<const std::uint8_t> offlineFrame) {
    const std::string& sealed = sealInPlace(offlineFrame);
    return Bytes(sealed.begin(), sealed.end());
}

const std::string& SecureChannel::sealInPlace(std::span<const std::uint8_t> offlineFrame) {
    if (serverSeq_ == std::numeric_limits<std::int32_t>::max())
        throw NearbyError::protocol("Sequence number exhausted");
    ++serverSeq_;
    Scratch& s = *scratch_;

    // DeviceToDeviceMessage{message, sequence_number}, written as the parser
    // would serialize it.
    std::string& plain = s.sealPlaintext;
    plain.resize(1 + 10 + offlineFrame.size() + 1 + 10);
    auto* p = reinterpret_cast<std::uint8_t*>(plain.data());
    std::size_t n = 0;
    p[n++] = 0x0A;
    n += writeVarint(offlineFrame.size(), p + n);
    std::copy(offlineFrame.begin(), offlineFrame.end(), p + n);
    n += offlineFrame.size();
    p[n++] = 0x10;
    n += writeVarint(static_cast<std::uint64_t>(serverSeq_), p + n);
    plain.resize(n);

    const Bytes iv = randomData(crypto::aesBlockBytes);
    auto& header = *s.sealHeaderAndBody.mutable_header();
    header.Clear();
    header.set_signature_scheme(securemessage::HMAC_SHA256);
    header.set_encryption_scheme(securemessage::AES_256_CBC);
    header.set_iv(textOf(iv));
    header.set_public_metadata(s.metadata);
    const std::string headerBytes = header.SerializeAsString();

    // SecureMessage{header_and_body = HeaderAndBody{header, body}, signature},
    // with the ciphertext encrypted straight into its place.
    const std::size_t bodyLength =
        (plain.size() / crypto::aesBlockBytes + 1) * crypto::aesBlockBytes;
    const std::size_t signedLength = 1 + varintSize(headerBytes.size()) + headerBytes.size() + 1 +
                                     varintSize(bodyLength) + bodyLength;
    std::string& sealed = s.sealed;
    sealed.resize(1 + varintSize(signedLength) + signedLength + 2 + crypto::sha256Bytes);
    auto* out = reinterpret_cast<std::uint8_t*>(sealed.data());
    std::size_t at = 0;
    out[at++] = 0x0A;
    at += writeVarint(signedLength, out + at);
    const std::size_t signedStart = at;
    out[at++] = 0x0A;
    at += writeVarint(headerBytes.size(), out + at);
    std::copy(headerBytes.begin(), headerBytes.end(), out + at);
    at += headerBytes.size();
    out[at++] = 0x12;
    at += writeVarint(bodyLength, out + at);
    if (crypto::aes256CbcEncryptInto(keys_.encryptKey, iv, bytesOf(plain), out + at) != bodyLength)
        throw NearbyError::protocol("Unexpected ciphertext length");
    at += bodyLength;
    const Bytes signature =
        crypto::hmacSha256(keys_.sendHmacKey, {out + signedStart, at - signedStart});
    out[at++] = 0x12;
    out[at++] = static_cast<std::uint8_t>(signature.size());
    std::copy(signature.begin(), signature.end(), out + at);
    return sealed;
}

Bytes SecureChannel::open(std::span<const std::uint8_t> secureMessage) {
    const auto inner = openInPlace(secureMessage);
    return Bytes(inner.begin(), inner.end());
}

std::span<const std::uint8_t> SecureChannel::openInPlace(
    std::span<const std::uint8_t> secureMessage) {
    Scratch& s = *scratch_;
    Fields message;
    if (!readFields(secureMessage, message))
        throw NearbyError::parse("SecureMessage");
    if (!message.bytes[1] || !message.bytes[2])
        throw NearbyError::requiredFieldMissing("secureMessage.signature|headerAndBody");
    const auto signedBytes = *message.bytes[1];

    // The signature covers the bytes as received, never a re-serialization.
    const Bytes expected = crypto::hmacSha256(keys_.recvHmacKey, signedBytes);
    if (!crypto::constantTimeEqual(expected, *message.bytes[2]))
        throw NearbyError::protocol("hmac!=signature");

    Fields headerAndBody;
    if (!readFields(signedBytes, headerAndBody))
        throw NearbyError::parse("HeaderAndBody");
    securemessage::Header& header = *s.headerAndBody.mutable_header();
    header.Clear();
    if (headerAndBody.bytes[1] &&
        !header.ParseFromArray(headerAndBody.bytes[1]->data(),
                               static_cast<int>(headerAndBody.bytes[1]->size()))) {
        throw NearbyError::parse("Header");
    }
    const std::string& iv = header.iv();
    if (iv.size() != crypto::aesBlockBytes)
        throw NearbyError::protocol("Invalid IV length " + std::to_string(iv.size()));

    const auto body = headerAndBody.bytes[2].value_or(std::span<const std::uint8_t>());
    s.plaintext.resize(std::max<std::size_t>(body.size(), 1));
    std::size_t length = 0;
    try {
        length = crypto::aes256CbcDecryptInto(keys_.decryptKey, bytesOf(iv), body,
                                              reinterpret_cast<std::uint8_t*>(s.plaintext.data()));
    } catch (const crypto::DecryptionError&) {
        throw NearbyError::protocol("Message body does not decrypt");
    }

    Fields d2d;
    const std::span<const std::uint8_t> plaintext(
        reinterpret_cast<const std::uint8_t*>(s.plaintext.data()), length);
    if (!readFields(plaintext, d2d))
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
