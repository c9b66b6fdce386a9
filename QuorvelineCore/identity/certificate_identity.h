#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/crypto/p256_private_key.h"
#include "QuorvelineCore/crypto/x509_certificate.h"
#include "QuorvelineCore/identity/device_identity_providing.h"

namespace quorveline {

// This computer's identity towards every peer: a P-256 key, a self-signed
// certificate for it, the certificate's fingerprint (SHA-256 of its DER) and the
// device id derived from the fingerprint. Peers pin the fingerprint, so an
// identity is made once and then kept.
//
// Invariants: fingerprint == SHA-256(certificateDER), deviceId derives from
// fingerprint, and the certificate's public key is privateKey's. Only make() and
// fromStored() create identities, and both check them.
class CertificateIdentity final : public DeviceIdentityProviding {
  public:
    static constexpr std::int64_t validityBackdateSeconds = 86'400;
    static constexpr std::int64_t validitySeconds = 3650LL * 86'400;
    static constexpr std::size_t serialNumberBytes = 20;

    // A new certificate for `privateKey`, common name `commonNamePrefix` + " Device",
    // valid from now - 1 day to now + 3650 days (rounded to whole seconds).
    static CertificateIdentity make(const crypto::P256PrivateKey& privateKey,
                                    std::string_view commonNamePrefix, Clock::WallTime now);
    // As make(), with a new compact-representable key.
    static CertificateIdentity generate(std::string_view commonNamePrefix, Clock::WallTime now);

    // An identity from stored parts. Throws crypto::CertificateParseError when the
    // bytes are not a certificate; nullopt when the certificate is not for this key.
    static std::optional<CertificateIdentity> fromStored(Bytes certificateDER,
                                                         crypto::P256PrivateKey privateKey);

    // SHA-256 of exactly these bytes.
    static Bytes fingerprint(std::span<const std::uint8_t> certificateDER);

    const Bytes& fingerprint() const override { return fingerprint_; }
    const std::string& deviceId() const override { return deviceId_; }
    const Bytes& certificateDER() const { return certificateDER_; }
    const crypto::P256PrivateKey& privateKey() const { return privateKey_; }

    // The certificate parsed back from its DER.
    crypto::X509Certificate certificate() const;

    bool operator==(const CertificateIdentity& other) const;

  private:
    CertificateIdentity(Bytes certificateDER, crypto::P256PrivateKey privateKey);

    Bytes fingerprint_;
    std::string deviceId_;
    Bytes certificateDER_;
    crypto::P256PrivateKey privateKey_;
};

// Seconds since 1970 rounded to the nearest second, halves away from zero.
std::int64_t roundedEpochSeconds(Clock::WallTime time);

}  // namespace quorveline
