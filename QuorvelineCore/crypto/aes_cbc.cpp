/*
 * Encrypts and decrypts whole messages with AES-256 in CBC mode and PKCS#7 padding through
 * OpenSSL. The Into functions do the work on a buffer that the caller provides and return the
 * number of bytes written; the other two allocate the largest size needed and shrink it to that
 * number. Each call has its own context, and only the fetched cipher is shared.
 */
#include "QuorvelineCore/crypto/aes_cbc.h"

#include <limits>

#include <openssl/evp.h>

#include "QuorvelineCore/crypto/openssl_types.h"

namespace quorveline::crypto {

namespace {

using CipherCtxPtr = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// OpenSSL receives bare pointers and would read 32 and 16 bytes whatever the spans hold, so the
// sizes are checked first.
void checkKeyAndIv(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv) {
    if (key.size() != aes256KeyBytes)
        throw CryptoError("chave AES-256 com " + std::to_string(key.size()) + " bytes");
    if (iv.size() != aesBlockBytes)
        throw CryptoError("IV AES com " + std::to_string(iv.size()) + " bytes");
}

const EVP_CIPHER* cipher() {
    // Fetched once: looking the implementation up per message costs more than
    // encrypting a small one.
    static EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    // A failed fetch is kept as null for later calls too, so callers test for it.
    return fetched;
}

}  // namespace

// `out` needs room for the plaintext plus one block, since padding adds 1 to 16 bytes: 20 bytes
// become 32, and 16 also become 32.
std::size_t aes256CbcEncryptInto(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> iv,
                                 std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
    checkKeyAndIv(key, iv);
    // Lengths are int in OpenSSL; the margin keeps the padded total, `written + tail`, within int
    // too.
    if (plaintext.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) - 32)
        throw CryptoError("texto grande demais para AES");
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context || cipher() == nullptr ||
        EVP_EncryptInit_ex2(context.get(), cipher(), key.data(), iv.data(), nullptr) != 1) {
        throwOpenSslError("AES-256-CBC");
    }
    int written = 0;
    int tail = 0;
    if (EVP_EncryptUpdate(context.get(), out, &written, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &tail) != 1) {
        throwOpenSslError("AES-256-CBC");
    }
    return static_cast<std::size_t>(written + tail);
}

std::size_t aes256CbcDecryptInto(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> iv,
                                 std::span<const std::uint8_t> ciphertext, std::uint8_t* out) {
    checkKeyAndIv(key, iv);
    // Padding adds at least one byte, so even an empty message encrypts to 16 bytes and a valid
    // ciphertext is never empty.
    if (ciphertext.empty() || ciphertext.size() % aesBlockBytes != 0 ||
        ciphertext.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw DecryptionError("texto cifrado com " + std::to_string(ciphertext.size()) + " bytes");
    }
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context || cipher() == nullptr ||
        EVP_DecryptInit_ex2(context.get(), cipher(), key.data(), iv.data(), nullptr) != 1) {
        throwOpenSslError("AES-256-CBC");
    }
    int written = 0;
    int tail = 0;
    // The last block is held back until the final call, which checks and strips its padding. For
    // 32 bytes this step writes 16 and the final one 0 to 15, so `out` may already hold plaintext
    // when the padding turns out bad.
    if (EVP_DecryptUpdate(context.get(), out, &written, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) != 1) {
        throwOpenSslError("AES-256-CBC");
    }
    // Bad padding comes from the input, for example a wrong key or damaged data, so it is reported
    // as DecryptionError, unlike the OpenSSL failures above.
    if (EVP_DecryptFinal_ex(context.get(), out + written, &tail) != 1) {
        takeOpenSslErrors();
        throw DecryptionError("preenchimento PKCS#7 inválido");
    }
    return static_cast<std::size_t>(written + tail);
}

Bytes aes256CbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                       std::span<const std::uint8_t> plaintext) {
    Bytes out(plaintext.size() + aesBlockBytes);
    out.resize(aes256CbcEncryptInto(key, iv, plaintext, out.data()));
    return out;
}

Bytes aes256CbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                       std::span<const std::uint8_t> ciphertext) {
    // The plaintext is always shorter than the ciphertext, so this size is enough.
    Bytes out(ciphertext.size());
    out.resize(aes256CbcDecryptInto(key, iv, ciphertext, out.data()));
    return out;
}

}  // namespace quorveline::crypto
