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

Bytes SecureChannel::seal(std::span<const std::uint8_t> offlineFrame) {
    if (serverSeq_ == std::numeric_limits<std::int32_t>::max())
        throw NearbyError::protocol("Sequence number exhausted");
    ++serverSeq_;

    securegcm::DeviceToDeviceMessage d2d;
    d2d.set_message(textOf(offlineFrame));
    d2d.set_sequence_number(serverSeq_);
    const std::string plaintext = d2d.SerializeAsString();

    const Bytes iv = randomData(crypto::aesBlockBytes);
    const Bytes ciphertext = crypto::aes256CbcEncrypt(keys_.encryptKey, iv, bytesOf(plaintext));

    securegcm::GcmMetadata metadata;
    metadata.set_type(securegcm::DEVICE_TO_DEVICE_MESSAGE);
    metadata.set_version(1);

    securemessage::HeaderAndBody headerAndBody;
    auto* header = headerAndBody.mutable_header();
    header->set_signature_scheme(securemessage::HMAC_SHA256);
    header->set_encryption_scheme(securemessage::AES_256_CBC);
    header->set_iv(textOf(iv));
    header->set_public_metadata(metadata.SerializeAsString());
    headerAndBody.set_body(textOf(ciphertext));
    const std::string signedBytes = headerAndBody.SerializeAsString();

    securemessage::SecureMessage message;
    message.set_signature(textOf(crypto::hmacSha256(keys_.sendHmacKey, bytesOf(signedBytes))));
    message.set_header_and_body(signedBytes);
    const std::string serialized = message.SerializeAsString();
    return Bytes(serialized.begin(), serialized.end());
}

Bytes SecureChannel::open(std::span<const std::uint8_t> secureMessage) {
    securemessage::SecureMessage message;
    if (!message.ParseFromArray(secureMessage.data(), static_cast<int>(secureMessage.size())))
        throw NearbyError::parse("SecureMessage");
    if (!message.has_header_and_body() || !message.has_signature())
        throw NearbyError::requiredFieldMissing("secureMessage.signature|headerAndBody");

    // The signature covers the bytes as received, never a re-serialization.
    const Bytes expected =
        crypto::hmacSha256(keys_.recvHmacKey, bytesOf(message.header_and_body()));
    if (!crypto::constantTimeEqual(expected, bytesOf(message.signature())))
        throw NearbyError::protocol("hmac!=signature");

    securemessage::HeaderAndBody headerAndBody;
    if (!headerAndBody.ParseFromString(message.header_and_body()))
        throw NearbyError::parse("HeaderAndBody");
    const std::string& iv = headerAndBody.header().iv();
    if (iv.size() != crypto::aesBlockBytes)
        throw NearbyError::protocol("Invalid IV length " + std::to_string(iv.size()));

    Bytes plaintext;
    try {
        plaintext =
            crypto::aes256CbcDecrypt(keys_.decryptKey, bytesOf(iv), bytesOf(headerAndBody.body()));
    } catch (const crypto::DecryptionError&) {
        throw NearbyError::protocol("Message body does not decrypt");
    }

    securegcm::DeviceToDeviceMessage d2d;
    if (!d2d.ParseFromArray(plaintext.data(), static_cast<int>(plaintext.size())))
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
    const std::string& inner = d2d.message();
    return Bytes(inner.begin(), inner.end());
}

}  // namespace quorveline::nearby
