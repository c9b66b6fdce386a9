/*
 * Wraps an OpenSSL digest context that update() advances in place. digest() finalises a copy
 * instead, because finalising ends a context and this stream must stay usable.
 */
#include "QuorvelineCore/crypto/sha256_stream.h"

#include "QuorvelineCore/crypto/crypto_error.h"
#include "QuorvelineCore/crypto/digest.h"

namespace quorveline::crypto {

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throwOpenSslError("SHA-256");
}

Sha256Stream::Sha256Stream(const Sha256Stream& other) : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_MD_CTX_copy_ex(context_.get(), other.context_.get()) != 1)
        throwOpenSslError("SHA-256");
}

Sha256Stream& Sha256Stream::operator=(const Sha256Stream& other) {
    // Copy first, then move in: if the copy throws, this stream still holds its old context and
    // state.
    if (this != &other)
        *this = Sha256Stream(other);
    return *this;
}

void Sha256Stream::update(std::span<const std::uint8_t> bytes) {
    // An empty span may carry a null data pointer, so it is skipped and leaves the hash as it was.
    if (!bytes.empty() && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1)
        throwOpenSslError("SHA-256");
}

Bytes Sha256Stream::digest() const {
    Sha256Stream copy(*this);
    Bytes out(sha256Bytes);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(copy.context_.get(), out.data(), &length) != 1 || length != sha256Bytes)
        throwOpenSslError("SHA-256");
    return out;
}

}  // namespace quorveline::crypto
