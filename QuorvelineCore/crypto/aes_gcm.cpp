/*
 * Decrypts and authenticates one AES-GCM box held whole in memory. The key length picks the
 * cipher, the box is split into views of nonce, ciphertext and tag, and one OpenSSL context takes
 * them in a fixed order: cipher, nonce length, key and nonce, associated data, ciphertext, tag,
 * final check. Plaintext leaves the function only after that final check succeeds.
 */
#include "QuorvelineCore/crypto/aes_gcm.h"

#include <openssl/evp.h>

#include "QuorvelineCore/crypto/openssl_types.h"

namespace quorveline::crypto {

namespace {

const EVP_CIPHER* gcmCipher(std::size_t keyBytes) {
    switch (keyBytes) {
        case 16:
            return EVP_aes_128_gcm();
        case 24:
            return EVP_aes_192_gcm();
        case 32:
            return EVP_aes_256_gcm();
        default:
            throw CryptoError("chave AES-GCM de tamanho inválido");
    }
}

}  // namespace

Bytes aesGcmOpenCombined(std::span<const std::uint8_t> key, std::span<const std::uint8_t> combined,
                         std::span<const std::uint8_t> associatedData) {
    const EVP_CIPHER* cipher = gcmCipher(key.size());
    // A box of exactly 12 + 16 = 28 bytes passes and holds an empty ciphertext. The check also
    // keeps the size subtraction below from wrapping around.
    if (combined.size() < aesGcmNonceBytes + aesGcmTagBytes)
        throw DecryptionError("caixa AES-GCM curta demais");
    const auto nonce = combined.first(aesGcmNonceBytes);
    const auto tag = combined.last(aesGcmTagBytes);
    const auto ciphertext =
        combined.subspan(aesGcmNonceBytes, combined.size() - aesGcmNonceBytes - aesGcmTagBytes);

    OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context(EVP_CIPHER_CTX_new());
    // The cipher is set first without key or nonce, because the nonce length must be fixed before
    // the nonce is read.
    if (!context || EVP_DecryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        throwOpenSslError("AES-GCM");
    }
    int length = 0;
    // A null output pointer marks these bytes as associated data: authenticated, not decrypted.
    if (!associatedData.empty() &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, associatedData.data(),
                          static_cast<int>(associatedData.size())) != 1) {
        throwOpenSslError("AES-GCM");
    }
    Bytes plaintext(ciphertext.size() + aesBlockBytes);
    int written = 0;
    if (!ciphertext.empty() &&
        EVP_DecryptUpdate(context.get(), plaintext.data(), &written, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) != 1) {
        throwOpenSslError("AES-GCM");
    }
    // The control call takes a non-const pointer, so the tag is copied out of the read-only box.
    Bytes expectedTag(tag.begin(), tag.end());
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG,
                            static_cast<int>(expectedTag.size()), expectedTag.data()) != 1) {
        throwOpenSslError("AES-GCM");
    }
    int tail = 0;
    if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &tail) != 1) {
        // Drained so that these reasons do not turn up in the message of a later, unrelated error.
        takeOpenSslErrors();
        throw DecryptionError("caixa AES-GCM não autentica");
    }
    plaintext.resize(static_cast<std::size_t>(written + tail));
    return plaintext;
}

}  // namespace quorveline::crypto
