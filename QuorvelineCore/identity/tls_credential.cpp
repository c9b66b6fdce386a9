/*
 * Builds the certificate and key pair that TLS presents and installs it on OpenSSL contexts.
 * makeIdentity() parses the certificate, takes a share of the private key and checks that the two
 * belong together before a TlsCredential exists; installOn() can then run for many contexts, each
 * taking its own references to the same objects.
 */
#include "QuorvelineCore/identity/tls_credential.h"

#include <openssl/x509.h>

#include "QuorvelineCore/crypto/crypto_error.h"
#include "QuorvelineCore/crypto/x509_certificate.h"

namespace quorveline {

TlsCredentialError TlsCredentialError::unavailable(std::int32_t keychainStatus) {
    return TlsCredentialError(Kind::unavailable, keychainStatus,
                              "não foi possível montar a credencial TLS.\nO Keychain recusou com " +
                                  std::to_string(keychainStatus) +
                                  " e o caminho alternativo não está disponível.");
}

TlsCredentialError TlsCredentialError::invalidCertificate() {
    return TlsCredentialError(Kind::invalidCertificate, 0,
                              "o DER do certificado não é um certificado X.509 válido");
}

TlsCredentialError TlsCredentialError::invalidPrivateKey() {
    return TlsCredentialError(Kind::invalidPrivateKey, 0,
                              "a chave privada não pôde ser convertida para SecKey");
}

std::string_view rawValue(SecIdentityFactory::Source source) {
    return source == SecIdentityFactory::Source::keychain ? "keychain" : "inMemory";
}

void TlsCredential::installOn(SSL_CTX* context) const {
    // The certificate goes in first, so OpenSSL can compare the key with it; the chain stops at
    // the first step that fails.
    if (SSL_CTX_use_certificate(context, certificate_.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, privateKey_.get()) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        crypto::throwOpenSslError("credencial TLS");
    }
}

SecIdentityFactory::Result SecIdentityFactory::makeIdentity(const CertificateIdentity& identity) {
    std::shared_ptr<X509> certificate;
    try {
        // The parsed certificate is a temporary that ends with this statement, so the credential
        // keeps a duplicate of its own.
        certificate = std::shared_ptr<X509>(
            X509_dup(crypto::X509Certificate::parse(identity.certificateDER()).native()),
            X509_free);
    } catch (const crypto::CryptoError&) {
        throw TlsCredentialError::invalidCertificate();
    }
    // X509_dup reports failure by returning null, which the catch above does not see.
    if (!certificate)
        throw TlsCredentialError::invalidCertificate();

    EVP_PKEY* key = identity.privateKey().native();
    // The extra reference is the one the shared_ptr below releases, leaving the identity's own
    // untouched. If taking it fails, there is nothing to free.
    if (key == nullptr || EVP_PKEY_up_ref(key) != 1)
        throw TlsCredentialError::invalidPrivateKey();
    std::shared_ptr<EVP_PKEY> privateKey(key, EVP_PKEY_free);
    if (X509_check_private_key(certificate.get(), privateKey.get()) != 1) {
        // A mismatch leaves entries in OpenSSL's per-thread error queue; they are taken out here
        // so a later failure on this thread is not reported with them.
        crypto::takeOpenSslErrors();
        throw TlsCredentialError::invalidPrivateKey();
    }
    return Result{
        TlsCredential(std::move(certificate), std::move(privateKey), identity.fingerprint()),
        Source::inMemory};
}

}  // namespace quorveline
