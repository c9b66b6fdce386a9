#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <openssl/x509.h>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/crypto/crypto_error.h"
#include "QuorvelineCore/crypto/p256_private_key.h"

namespace quorveline::crypto {

// Raised when bytes are not one well-formed DER X.509 certificate.
class CertificateParseError : public CryptoError {
  public:
    using CryptoError::CryptoError;
};

// What a self-signed device certificate varies in; everything else is fixed
// (see makeSelfSignedCertificate).
struct SelfSignedCertificateRequest {
    std::string commonName;
    // Seconds since 1970-01-01 UTC.
    std::int64_t notBefore = 0;
    std::int64_t notAfter = 0;
    // Big-endian unsigned serial number; leading zero bytes are dropped.
    Bytes serialNumber;
};

// A self-signed X.509 v3 certificate for `key`, in DER: ecdsa-with-SHA256,
// subject = issuer = one UTF8String commonName, and exactly these extensions in
// this order: basicConstraints (critical, not a CA), keyUsage (critical,
// digitalSignature + keyAgreement), extKeyUsage (serverAuth, clientAuth).
Bytes makeSelfSignedCertificate(const P256PrivateKey& key,
                                const SelfSignedCertificateRequest& request);

// A parsed certificate. Immutable; copies share the OpenSSL object.
class X509Certificate {
  public:
    // Throws CertificateParseError unless `der` is exactly one DER certificate.
    static X509Certificate parse(std::span<const std::uint8_t> der);

    Bytes der() const;
    std::string subjectCommonName() const;
    bool issuerEqualsSubject() const;
    // True when the certificate's public key is the public half of `key`.
    bool hasPublicKeyOf(const P256PrivateKey& key) const;
    // True when the certificate's signature verifies with its own public key.
    bool verifiesWithOwnKey() const;

    X509* native() const { return certificate_.get(); }

  private:
    explicit X509Certificate(std::shared_ptr<X509> certificate)
        : certificate_(std::move(certificate)) {}
    std::shared_ptr<X509> certificate_;
};

// DER bytes of a certificate held by OpenSSL.
Bytes certificateDer(const X509* certificate);

}  // namespace quorveline::crypto
