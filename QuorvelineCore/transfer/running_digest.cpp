/*
 * Wraps an OpenSSL SHA-256 context, feeding it piece by piece and finishing only copies of it, so
 * that the original can take more bytes. An OpenSSL failure becomes an Error. A moved-from object
 * has no context left and may only be assigned to or destroyed.
 */
#include "QuorvelineCore/transfer/running_digest.h"

#include <openssl/evp.h>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/transfer/transfer_text.h"

namespace quorveline {

struct RunningDigest::Context {
    EVP_MD_CTX* md = nullptr;
    // Freeing null does nothing, so a constructor that throws because no context could be made
    // still unwinds.
    ~Context() { EVP_MD_CTX_free(md); }
};

namespace {

// OpenSSL fails here only when memory runs out or the library is broken.
[[noreturn]] void digestFailed() {
    throw Error("falha ao calcular SHA-256");
}

}  // namespace

RunningDigest::RunningDigest() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        digestFailed();
}

RunningDigest::RunningDigest(const RunningDigest& other) : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (context_->md == nullptr || EVP_MD_CTX_copy_ex(context_->md, other.context_->md) != 1)
        digestFailed();
}

RunningDigest& RunningDigest::operator=(const RunningDigest& other) {
    if (this != &other) {
        // Copying first leaves this object as it was if the copy throws.
        RunningDigest copy(other);
        context_ = std::move(copy.context_);
    }
    return *this;
}

RunningDigest::RunningDigest(RunningDigest&&) noexcept = default;
RunningDigest& RunningDigest::operator=(RunningDigest&&) noexcept = default;
RunningDigest::~RunningDigest() = default;

void RunningDigest::update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1)
        digestFailed();
}

std::array<std::uint8_t, RunningDigest::size> RunningDigest::bytes() const {
    // EVP_DigestFinal_ex ends the state it works on, so it gets a copy; update() can then go on
    // with the original.
    RunningDigest copy(*this);
    std::array<std::uint8_t, size> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(copy.context_->md, out.data(), &length) != 1 || length != size)
        digestFailed();
    return out;
}

std::string RunningDigest::text() const {
    const auto digest = bytes();
    return TransferText::encode(digest);
}

}  // namespace quorveline
