#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <openssl/evp.h>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/crypto/crypto_error.h"

namespace quorveline::crypto {

// Raised when bytes do not form a P-256 private key (wrong length, or a scalar
// outside 1 ... n-1).
class InvalidPrivateKeyError : public CryptoError {
  public:
    using CryptoError::CryptoError;
};

// A P-256 (prime256v1) signing key. Immutable; copies share the one OpenSSL key,
// which is safe to use from several threads at once.
class P256PrivateKey {
  public:
    static constexpr std::size_t rawBytes = 32;
    static constexpr std::size_t x963PublicBytes = 65;

    // A new random key. A compact-representable key has the smaller of the two
    // possible y coordinates, so its public point is given by x alone.
    static P256PrivateKey generate(bool compactRepresentable = true);

    // From the 32-byte big-endian scalar. Throws InvalidPrivateKeyError.
    static P256PrivateKey fromRawRepresentation(std::span<const std::uint8_t> scalar);

    // The 32-byte big-endian scalar. Secret: never log it.
    Bytes rawRepresentation() const;
    // The public point uncompressed: 0x04, X, Y (65 bytes).
    Bytes publicKeyX963() const;
    // DER SubjectPublicKeyInfo of the public key.
    Bytes publicKeyDer() const;
    // PKCS#8 PEM of the private key, for handing to tools. Secret.
    std::string privateKeyPem() const;

    bool isCompactRepresentable() const;
    // True when `other` holds the same public point on the same curve.
    bool hasPublicKey(const EVP_PKEY* other) const;

    EVP_PKEY* native() const { return key_.get(); }

    bool operator==(const P256PrivateKey& other) const;

  private:
    explicit P256PrivateKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace quorveline::crypto
