#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/identity/certificate_identity.h"

namespace quorveline {

// The local credential every TLS context presents: the identity's certificate and
// private key, loaded once and shared by every context built from it.
class TlsCredential {
  public:
    // Puts certificate and key into the context. Throws crypto::CryptoError.
    void installOn(SSL_CTX* context) const;

    X509* certificate() const { return certificate_.get(); }
    EVP_PKEY* privateKey() const { return privateKey_.get(); }
    const Bytes& fingerprint() const { return fingerprint_; }

  private:
    friend struct SecIdentityFactory;
    TlsCredential(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> privateKey,
                  Bytes fingerprint)
        : certificate_(std::move(certificate)),
          privateKey_(std::move(privateKey)),
          fingerprint_(std::move(fingerprint)) {}

    std::shared_ptr<X509> certificate_;
    std::shared_ptr<EVP_PKEY> privateKey_;
    Bytes fingerprint_;
};

// Failures of building a TLS credential from an identity.
class TlsCredentialError : public Error {
  public:
    enum class Kind { unavailable, invalidCertificate, invalidPrivateKey };

    static TlsCredentialError unavailable(std::int32_t keychainStatus);
    static TlsCredentialError invalidCertificate();
    static TlsCredentialError invalidPrivateKey();

    Kind kind;
    std::int32_t keychainStatus = 0;

    bool operator==(const TlsCredentialError& other) const {
        return kind == other.kind && keychainStatus == other.keychainStatus;
    }

  private:
    TlsCredentialError(Kind kind, std::int32_t status, const std::string& message)
        : Error(message), kind(kind), keychainStatus(status) {}
};

// Turns the CertificateIdentity into the credential TLS presents. Here TLS takes
// certificate and key directly, so the credential always lives in this process
// (`inMemory`); no keychain item is written.
struct SecIdentityFactory {
    enum class Source { keychain, inMemory };

    struct Result {
        TlsCredential identity;
        Source source;
        bool isFallback() const { return source == Source::inMemory; }
    };

    // Throws TlsCredentialError.
    static Result makeIdentity(const CertificateIdentity& identity);
};

std::string_view rawValue(SecIdentityFactory::Source source);

}  // namespace quorveline
