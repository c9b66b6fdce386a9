#include "NearbyShare/engine/secure_channel.h"

#include <limits>
#include <string>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/engine/nearby_error.h"
#include "NearbyShare/proto/securegcm.pb.h"
#include "NearbyShare/proto/securemessage.pb.h"
#include "QuorvelineCore/crypto/aes_cbc.h"
#include "QuorvelineCore/crypto/digest.h"

namespace quorveline::nearby {

namespace {

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string textOf(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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

    s.sealD2d.Clear();
    s.sealD2d.mutable_message()->assign(reinterpret_cast<const char*>(offlineFrame.data()),
                                        offlineFrame.size());
    s.sealD2d.set_sequence_number(serverSeq_);
    s.sealPlaintext.clear();
    s.sealD2d.AppendToString(&s.sealPlaintext);

    const Bytes iv = randomData(crypto::aesBlockBytes);
    auto* header = s.sealHeaderAndBody.mutable_header();
    header->Clear();
    header->set_signature_scheme(securemessage::HMAC_SHA256);
    header->set_encryption_scheme(securemessage::AES_256_CBC);
    header->set_iv(textOf(iv));
    header->set_public_metadata(s.metadata);
    std::string* body = s.sealHeaderAndBody.mutable_body();
    body->resize(s.sealPlaintext.size() + crypto::aesBlockBytes);
    const std::size_t written =
        crypto::aes256CbcEncryptInto(keys_.encryptKey, iv, bytesOf(s.sealPlaintext),
                                     reinterpret_cast<std::uint8_t*>(body->data()));
    body->resize(written);
    s.signedBytes.clear();
    s.sealHeaderAndBody.AppendToString(&s.signedBytes);

    const Bytes signature = crypto::hmacSha256(keys_.sendHmacKey, bytesOf(s.signedBytes));
    s.sealMessage.Clear();
    s.sealMessage.mutable_header_and_body()->swap(s.signedBytes);
    s.sealMessage.set_signature(textOf(signature));
    s.sealed.clear();
    s.sealMessage.AppendToString(&s.sealed);
    s.sealMessage.mutable_header_and_body()->swap(s.signedBytes);
    return s.sealed;
}

Bytes SecureChannel::open(std::span<const std::uint8_t> secureMessage) {
    const std::string& inner = openInPlace(secureMessage);
    return Bytes(inner.begin(), inner.end());
}

const std::string& SecureChannel::openInPlace(std::span<const std::uint8_t> secureMessage) {
    Scratch& s = *scratch_;
    securemessage::SecureMessage& message = s.message;
    if (!message.ParseFromArray(secureMessage.data(), static_cast<int>(secureMessage.size())))
        throw NearbyError::parse("SecureMessage");
    if (!message.has_header_and_body() || !message.has_signature())
        throw NearbyError::requiredFieldMissing("secureMessage.signature|headerAndBody");

    // The signature covers the bytes as received, never a re-serialization.
    const Bytes expected =
        crypto::hmacSha256(keys_.recvHmacKey, bytesOf(message.header_and_body()));
    if (!crypto::constantTimeEqual(expected, bytesOf(message.signature())))
        throw NearbyError::protocol("hmac!=signature");

    securemessage::HeaderAndBody& headerAndBody = s.headerAndBody;
    if (!headerAndBody.ParseFromString(message.header_and_body()))
        throw NearbyError::parse("HeaderAndBody");
    const std::string& iv = headerAndBody.header().iv();
    if (iv.size() != crypto::aesBlockBytes)
        throw NearbyError::protocol("Invalid IV length " + std::to_string(iv.size()));

    const std::string& body = headerAndBody.body();
    s.plaintext.resize(body.size());
    std::size_t length = 0;
    try {
        length = crypto::aes256CbcDecryptInto(keys_.decryptKey, bytesOf(iv), bytesOf(body),
                                              reinterpret_cast<std::uint8_t*>(s.plaintext.data()));
    } catch (const crypto::DecryptionError&) {
        throw NearbyError::protocol("Message body does not decrypt");
    }

    securegcm::DeviceToDeviceMessage& d2d = s.d2d;
    if (!d2d.ParseFromArray(s.plaintext.data(), static_cast<int>(length)))
        throw NearbyError::parse("DeviceToDeviceMessage");
    if (!d2d.has_message() || !d2d.has_sequence_number())
        throw NearbyError::requiredFieldMissing("d2dMessage.message|sequenceNumber");

    if (clientSeq_ == std::numeric_limits<std::int32_t>::max())
        throw NearbyError::protocol("Sequence number exhausted");
    ++clientSeq_;
    if (d2d.sequence_number() != clientSeq_) {
        throw NearbyError::protocol("Wrong sequence number. Expected " +
                                    std::to_string(clientSeq_) + ", got " +
                                    std::to_string(d2d.sequence_number()));
    }
    return d2d.message();
}

}  // namespace quorveline::nearby
