#include "QuorvelineCore/crypto/aes_cbc.h"

#include <limits>

#include <openssl/evp.h>

#include "QuorvelineCore/crypto/openssl_types.h"

namespace quorveline::crypto {

namespace {

using CipherCtxPtr = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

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
    return fetched;
}

}  // namespace

Bytes aes256CbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                       std::span<const std::uint8_t> plaintext) {
    checkKeyAndIv(key, iv);
    if (plaintext.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) - 32)
        throw CryptoError("texto grande demais para AES");
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context || cipher() == nullptr ||
        EVP_EncryptInit_ex2(context.get(), cipher(), key.data(), iv.data(), nullptr) != 1) {
        throwOpenSslError("AES-256-CBC");
    }
    Bytes out(plaintext.size() + aesBlockBytes);
    int written = 0;
    int tail = 0;
    if (EVP_EncryptUpdate(context.get(), out.data(), &written, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out.data() + written, &tail) != 1) {
        throwOpenSslError("AES-256-CBC");
    }
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

Bytes aes256CbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                       std::span<const std::uint8_t> ciphertext) {
    checkKeyAndIv(key, iv);
    if (ciphertext.empty() || ciphertext.size() % aesBlockBytes != 0 ||
        ciphertext.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw DecryptionError("texto cifrado com " + std::to_string(ciphertext.size()) + " bytes");
    }
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context || cipher() == nullptr ||
        EVP_DecryptInit_ex2(context.get(), cipher(), key.data(), iv.data(), nullptr) != 1) {
        throwOpenSslError("AES-256-CBC");
    }
    Bytes out(ciphertext.size());
    int written = 0;
    int tail = 0;
    if (EVP_DecryptUpdate(context.get(), out.data(), &written, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) != 1) {
        throwOpenSslError("AES-256-CBC");
    }
    if (EVP_DecryptFinal_ex(context.get(), out.data() + written, &tail) != 1) {
        takeOpenSslErrors();
        throw DecryptionError("preenchimento PKCS#7 inválido");
    }
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

}  // namespace quorveline::crypto
