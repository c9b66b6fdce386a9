#include "QuorvelineCore/crypto/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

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

}  // namespace quorveline::crypto
