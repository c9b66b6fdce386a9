/*
 * Wraps OpenSSL's EVP cipher and MAC interfaces so that a key is loaded in the constructor and
 * many messages then run under it. A cipher message goes through start(), then update() for its
 * pieces, then finish(), with the caller advancing the output by each returned count. The MAC
 * instead takes a whole message in one of() call. OpenSSL failures are turned into exceptions, so
 * a constructor that returns leaves a keyed context behind.
 */
#include "NearbyShare/engine/keyed_crypto.h"

#include <limits>
#include <string>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "QuorvelineCore/crypto/aes_cbc.h"
#include "QuorvelineCore/crypto/openssl_types.h"

namespace quorveline::nearby {

namespace {

using CipherContextPtr = crypto::OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MacContextPtr = crypto::OpenSslPtr<EVP_MAC_CTX, EVP_MAC_CTX_free>;

const EVP_CIPHER* aes256Cbc() {
    // Fetched once for the process: the lookup costs more than a small message.
    static EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return fetched;
}

EVP_MAC* hmacAlgorithm() {
    // Null when the fetch fails; the constructor checks for that before making a context.
    static EVP_MAC* fetched = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return fetched;
}

}  // namespace

struct KeyedAesCbc::Context {
    CipherContextPtr cipher{EVP_CIPHER_CTX_new()};
    // In OpenSSL's form, 1 to encrypt and 0 to decrypt; start() passes it again and finish() picks
    // its error by it.
    int encrypting = 1;
};

KeyedAesCbc::KeyedAesCbc(Direction direction, std::span<const std::uint8_t> key)
    : context_(std::make_unique<Context>()) {
    // OpenSSL takes the key as a bare pointer and reads 32 bytes, so a shorter span has to be
    // refused first.
    if (key.size() != crypto::aes256KeyBytes)
        throw crypto::CryptoError("chave AES-256 com " + std::to_string(key.size()) + " bytes");
    context_->encrypting = direction == Direction::encrypt ? 1 : 0;
    if (!context_->cipher || aes256Cbc() == nullptr ||
        EVP_CipherInit_ex2(context_->cipher.get(), aes256Cbc(), key.data(), nullptr,
                           context_->encrypting, nullptr) != 1) {
        crypto::throwOpenSslError("AES-256-CBC");
    }
}

KeyedAesCbc::~KeyedAesCbc() = default;
// A moved-from object has no context left: assign to it or destroy it, nothing else.
KeyedAesCbc::KeyedAesCbc(KeyedAesCbc&&) noexcept = default;
KeyedAesCbc& KeyedAesCbc::operator=(KeyedAesCbc&&) noexcept = default;

void KeyedAesCbc::start(std::span<const std::uint8_t> iv) {
    if (iv.size() != crypto::aesBlockBytes)
        throw crypto::CryptoError("IV AES com " + std::to_string(iv.size()) + " bytes");
    // No cipher and no key: the context keeps both and takes the new IV.
    if (EVP_CipherInit_ex2(context_->cipher.get(), nullptr, nullptr, iv.data(),
                           context_->encrypting, nullptr) != 1) {
        crypto::throwOpenSslError("AES-256-CBC");
    }
}

std::size_t KeyedAesCbc::update(std::span<const std::uint8_t> in, std::uint8_t* out) {
    if (in.empty())
        return 0;
    // OpenSSL counts in int: the margin keeps the cast exact and the output count, which can pass
    // the input by a held-back partial block, within range.
    if (in.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) - 32)
        throw crypto::CryptoError("texto grande demais para AES");
    int written = 0;
    if (EVP_CipherUpdate(context_->cipher.get(), out, &written, in.data(),
                         static_cast<int>(in.size())) != 1) {
        crypto::throwOpenSslError("AES-256-CBC");
    }
    return static_cast<std::size_t>(written);
}

std::size_t KeyedAesCbc::finish(std::uint8_t* out) {
    int written = 0;
    // Encrypting, this writes the last padded block; decrypting, it checks and strips the padding,
    // so `written` can be 0.
    if (EVP_CipherFinal_ex(context_->cipher.get(), out, &written) != 1) {
        if (context_->encrypting)
            crypto::throwOpenSslError("AES-256-CBC");
        crypto::takeOpenSslErrors();
        throw crypto::DecryptionError("preenchimento PKCS#7 inválido");
    }
    return static_cast<std::size_t>(written);
}

struct KeyedHmacSha256::Context {
    MacContextPtr mac;
};

KeyedHmacSha256::KeyedHmacSha256(std::span<const std::uint8_t> key)
    : context_(std::make_unique<Context>()) {
    if (hmacAlgorithm() != nullptr)
        context_->mac.reset(EVP_MAC_CTX_new(hmacAlgorithm()));
    // The parameter constructor takes a non-const char pointer, hence an array; length 0 makes it
    // measure the string itself.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t emptyKey = 0;
    if (!context_->mac || EVP_MAC_init(context_->mac.get(), key.empty() ? &emptyKey : key.data(),
                                       key.size(), params) != 1) {
        crypto::throwOpenSslError("HMAC-SHA256");
    }
}

KeyedHmacSha256::~KeyedHmacSha256() = default;
KeyedHmacSha256::KeyedHmacSha256(KeyedHmacSha256&&) noexcept = default;
KeyedHmacSha256& KeyedHmacSha256::operator=(KeyedHmacSha256&&) noexcept = default;

// Each call restarts the MAC, so nothing carries over from an earlier message, even one that
// failed midway.
std::array<std::uint8_t, 32> KeyedHmacSha256::of(std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, 32> out{};
    std::size_t length = 0;
    // A null key starts the next message under the key already set.
    if (EVP_MAC_init(context_->mac.get(), nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(context_->mac.get(), message.data(), message.size()) != 1 ||
        EVP_MAC_final(context_->mac.get(), out.data(), &length, out.size()) != 1 ||
        length != out.size()) {
        crypto::throwOpenSslError("HMAC-SHA256");
    }
    return out;
}

}  // namespace quorveline::nearby
