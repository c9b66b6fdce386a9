/*
 * Signs and verifies with ECDSA over P-256, converting between the DER signatures OpenSSL works
 * with and the fixed 64-byte form callers use. Signing produces DER, decodes it and writes r and s
 * at fixed width; verifying rebuilds the DER from the two halves and hands it to OpenSSL with the
 * imported public key. Signing reports failure by throwing, while verifying answers an unusable
 * key or signature with false.
 */
#include "QuorvelineCore/crypto/p256_signature.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>

#include "QuorvelineCore/crypto/openssl_types.h"

namespace quorveline::crypto {

namespace {

constexpr std::size_t scalarBytes = 32;

using EcdsaSigPtr = OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free>;

// Gives null instead of throwing when the point cannot be imported, which lets p256VerifyRaw turn
// a bad key into false.
EvpPkeyPtr publicKeyFromPoint(std::span<const std::uint8_t> point) {
    OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1",
                                        0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1) {
        return nullptr;
    }
    OsslParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        takeOpenSslErrors();
        return nullptr;
    }
    return EvpPkeyPtr(key);
}

}  // namespace

Bytes p256SignRaw(const P256PrivateKey& key, std::span<const std::uint8_t> message) {
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.native()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1) {
        throwOpenSslError("assinatura ECDSA");
    }
    // The call with a null buffer gave only an upper bound. The second call sets length to the
    // size really written, and the DER decoder gets that value.
    Bytes der(length);
    if (EVP_DigestSign(context.get(), der.data(), &length, message.data(), message.size()) != 1)
        throwOpenSslError("assinatura ECDSA");
    const std::uint8_t* cursor = der.data();
    EcdsaSigPtr signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
    if (!signature)
        throwOpenSslError("assinatura ECDSA");
    Bytes raw(2 * scalarBytes);
    // DER integers vary in length, so each number is padded to 32 bytes. An r that needs 31 bytes
    // gets one leading zero, and s still starts at offset 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), scalarBytes) != scalarBytes ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + scalarBytes, scalarBytes) !=
            scalarBytes) {
        throwOpenSslError("assinatura ECDSA");
    }
    return raw;
}

bool p256VerifyRaw(std::span<const std::uint8_t> publicKeyX963,
                   std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) {
    if (signature.size() != 2 * scalarBytes)
        return false;
    EvpPkeyPtr key = publicKeyFromPoint(publicKeyX963);
    if (!key)
        return false;
    EcdsaSigPtr sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature.data(), scalarBytes, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + scalarBytes, scalarBytes, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only on success. Until then they belong to this
    // function, and BN_free accepts null if one was not created.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    // Because der is null, OpenSSL allocates the output, which is why it is released with
    // OPENSSL_free below.
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLength <= 0)
        return false;
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    // Kept in a variable so that the buffer is freed and the error queue emptied whatever the
    // outcome. EVP_DigestVerify can also return negative values, so only 1 means valid.
    const bool valid =
        context &&
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(derLength), message.data(),
                         message.size()) == 1;
    OPENSSL_free(der);
    takeOpenSslErrors();
    return valid;
}

}  // namespace quorveline::crypto
