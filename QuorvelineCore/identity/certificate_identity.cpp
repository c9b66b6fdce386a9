/*
 * Builds new self-signed identities and rebuilds stored ones. Both routes end in the private
 * constructor, which hashes the DER into the fingerprint and derives the device id from that hash.
 * generate() draws a key and passes it to make(), which dates a certificate request and has it
 * signed with that key. fromStored() compares public keys before it constructs, because the
 * constructor itself checks nothing.
 */
#include "QuorvelineCore/identity/certificate_identity.h"

#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/identity/device_identifier.h"

namespace quorveline {

namespace {

// Drawn 8 bytes at a time until there are at least 20; the first 20 count.
Bytes drawSerialNumber() {
    Bytes serial;
    while (serial.size() < CertificateIdentity::serialNumberBytes) {
        const Bytes chunk = secureRandomBytes(8);
        serial.insert(serial.end(), chunk.begin(), chunk.end());
    }
    // Three draws give 24 bytes, so the last 4 are dropped here.
    serial.resize(CertificateIdentity::serialNumberBytes);
    return serial;
}

}  // namespace

std::int64_t roundedEpochSeconds(Clock::WallTime time) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    constexpr std::int64_t perSecond = 1'000'000'000;
    std::int64_t seconds = ns / perSecond;
    const std::int64_t rest = ns % perSecond;
    // Integer division truncates towards zero, so the rest has the sign of the time: -1.5 s gives
    // -1 with a rest of -500,000,000 ns, and the second branch makes it -2.
    if (rest >= perSecond / 2)
        ++seconds;
    else if (rest <= -perSecond / 2)
        --seconds;
    return seconds;
}

// Members initialise in the order the class declares them, not the order written here. The
// fingerprint must come first: it is hashed before certificateDER is moved away, and deviceId_
// reads it.
CertificateIdentity::CertificateIdentity(Bytes certificateDER, crypto::P256PrivateKey privateKey)
    : fingerprint_(fingerprint(certificateDER)),
      deviceId_(DeviceIdentifier::deviceId(fingerprint_)),
      certificateDER_(std::move(certificateDER)),
      privateKey_(std::move(privateKey)) {}

CertificateIdentity CertificateIdentity::make(const crypto::P256PrivateKey& privateKey,
                                              std::string_view commonNamePrefix,
                                              Clock::WallTime now) {
    // Rounded once, so both ends of the validity count from the same second.
    const std::int64_t nowSeconds = roundedEpochSeconds(now);
    crypto::SelfSignedCertificateRequest request;
    request.commonName = std::string(commonNamePrefix) + " Device";
    request.notBefore = nowSeconds - validityBackdateSeconds;
    request.notAfter = nowSeconds + validitySeconds;
    request.serialNumber = drawSerialNumber();
    return CertificateIdentity(crypto::makeSelfSignedCertificate(privateKey, request), privateKey);
}

CertificateIdentity CertificateIdentity::generate(std::string_view commonNamePrefix,
                                                  Clock::WallTime now) {
    return make(crypto::P256PrivateKey::generate(true), commonNamePrefix, now);
}

std::optional<CertificateIdentity> CertificateIdentity::fromStored(
    Bytes certificateDER, crypto::P256PrivateKey privateKey) {
    const crypto::X509Certificate parsed = crypto::X509Certificate::parse(certificateDER);
    if (!parsed.hasPublicKeyOf(privateKey))
        return std::nullopt;
    return CertificateIdentity(std::move(certificateDER), std::move(privateKey));
}

Bytes CertificateIdentity::fingerprint(std::span<const std::uint8_t> certificateDER) {
    return crypto::sha256(certificateDER);
}

crypto::X509Certificate CertificateIdentity::certificate() const {
    return crypto::X509Certificate::parse(certificateDER_);
}

bool CertificateIdentity::operator==(const CertificateIdentity& other) const {
    return fingerprint_ == other.fingerprint_ && deviceId_ == other.deviceId_ &&
           certificateDER_ == other.certificateDER_ && privateKey_ == other.privateKey_;
}

}  // namespace quorveline
