/*
 * Computes SHA-256, SHA-512, HMAC-SHA256 and HKDF-SHA256 through OpenSSL and compares byte strings
 * in constant time. The functions do not depend on one another, and the only thing kept between
 * calls is the fetched HKDF algorithm. The computing functions throw CryptoError when OpenSSL
 * reports a failure, while the comparison answers a mismatch with false.
 */
#include "QuorvelineCore/crypto/digest.h"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include "QuorvelineCore/crypto/crypto_error.h"

namespace quorveline::crypto {

Bytes sha256(std::span<const std::uint8_t> data) {
    Bytes out(sha256Bytes);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != sha256Bytes) {
        throwOpenSslError("SHA-256");
    }
    return out;
}

Bytes sha512(std::span<const std::uint8_t> data) {
    Bytes out(sha512Bytes);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha512(), nullptr) != 1 ||
        length != sha512Bytes) {
        throwOpenSslError("SHA-512");
    }
    return out;
}

Bytes hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    Bytes out(sha256Bytes);
    unsigned int length = 0;
    // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t emptyKey = 0;
    const void* keyData = key.empty() ? &emptyKey : key.data();
    if (HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), message.data(), message.size(),
             out.data(), &length) == nullptr ||
        length != sha256Bytes) {
        throwOpenSslError("HMAC-SHA256");
    }
    return out;
}

Bytes hkdfSha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::size_t length) {
    using KdfPtr = std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)>;
    using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;
    // Fetched on the first call and reused, since a fetch is a comparatively slow lookup.
    // Initialisation of a static local is thread-safe, and each call makes its own context from
    // the shared handle.
    static const KdfPtr kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr), &EVP_KDF_free);
    if (!kdf)
        throwOpenSslError("HKDF");
    KdfCtxPtr context(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    if (!context)
        throwOpenSslError("HKDF");
    // OpenSSL takes the byte strings as non-const void pointers it only reads.
    static std::uint8_t empty = 0;
    // An empty span may have a null data pointer, so the address of a dummy byte stands in for it.
    // The size passed beside it is still 0.
    auto bytes = [](std::span<const std::uint8_t> s) {
        return s.empty() ? static_cast<void*>(&empty)
                         : static_cast<void*>(const_cast<std::uint8_t*>(s.data()));
    };
    // A writable array, because the parameter constructor takes a non-const char pointer. The
    // length 0 given there makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, bytes(inputKey), inputKey.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, bytes(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, bytes(info), info.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(length);
    // HKDF with SHA-256 can give at most 255 * 32 = 8160 bytes; a longer request fails here and
    // throws.
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1)
        throwOpenSslError("HKDF");
    return out;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The length is not hidden: a mismatch returns at once, and only the contents are compared in
    // constant time.
    if (a.size() != b.size())
        return false;
    // Two empty spans count as equal without passing their possibly null pointers on.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorveline::crypto
