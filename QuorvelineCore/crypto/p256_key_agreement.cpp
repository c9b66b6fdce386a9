/*
 * Runs ECDH between an own P-256 key and a peer known only by its x and y coordinates. The
 * coordinates are assembled into an uncompressed point, imported as an OpenSSL public key and
 * checked, and only then is the shared secret derived. A peer point that is refused raises
 * InvalidPublicKeyError, while failed setup or derivation raises a plain CryptoError.
 */
#include "QuorvelineCore/crypto/p256_key_agreement.h"

#include <algorithm>

#include <openssl/core_names.h>

#include "QuorvelineCore/crypto/openssl_types.h"

namespace quorveline::crypto {

namespace {

constexpr std::size_t coordinateBytes = 32;

EvpPkeyPtr peerKeyFromCoordinates(std::span<const std::uint8_t> x,
                                  std::span<const std::uint8_t> y) {
    if (x.size() > coordinateBytes || y.size() > coordinateBytes)
        throw InvalidPublicKeyError("coordenada P-256 com mais de 32 bytes");
    // The buffer starts as 65 zero bytes, so whatever a short coordinate does not overwrite
    // becomes its left padding.
    Bytes point(1 + 2 * coordinateBytes, 0);
    point[0] = 0x04;
    // Right-aligns x in bytes 1 to 32 and y in bytes 33 to 64. A 30-byte x, for example, starts at
    // offset 1 + (32 - 30) = 3.
    std::copy(x.begin(), x.end(), point.begin() + 1 + (coordinateBytes - x.size()));
    std::copy(y.begin(), y.end(), point.end() - static_cast<std::ptrdiff_t>(y.size()));

    OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1",
                                        0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1) {
        throwOpenSslError("chave pública P-256");
    }
    OsslParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    EvpPkeyCtxPtr fromData(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !fromData || EVP_PKEY_fromdata_init(fromData.get()) != 1) {
        throwOpenSslError("chave pública P-256");
    }
    // The import decodes the point, so bad coordinates can already fail here. That is a matter of
    // the peer's input, hence the different exception type from the setup steps above.
    if (EVP_PKEY_fromdata(fromData.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        const std::string reason = takeOpenSslErrors();
        throw InvalidPublicKeyError("ponto P-256 inválido" +
                                    (reason.empty() ? std::string() : ": " + reason));
    }
    EvpPkeyPtr key(raw);
    EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        const std::string reason = takeOpenSslErrors();
        throw InvalidPublicKeyError("ponto P-256 inválido" +
                                    (reason.empty() ? std::string() : ": " + reason));
    }
    return key;
}

}  // namespace

Bytes p256SharedSecret(const P256PrivateKey& own, std::span<const std::uint8_t> peerX,
                       std::span<const std::uint8_t> peerY) {
    EvpPkeyPtr peer = peerKeyFromCoordinates(peerX, peerY);
    EvpPkeyCtxPtr derive(EVP_PKEY_CTX_new_from_pkey(nullptr, own.native(), nullptr));
    if (!derive || EVP_PKEY_derive_init(derive.get()) != 1 ||
        EVP_PKEY_derive_set_peer(derive.get(), peer.get()) != 1) {
        throwOpenSslError("ECDH P-256");
    }
    // Passes the buffer size in and brings the written length back.
    std::size_t length = coordinateBytes;
    Bytes secret(coordinateBytes);
    if (EVP_PKEY_derive(derive.get(), secret.data(), &length) != 1)
        throwOpenSslError("ECDH P-256");
    // OpenSSL pads the shared x to the field size; keep the guarantee explicit.
    if (length < coordinateBytes) {
        // Drops the unwritten tail, then puts the missing zeros in front: a length of 31 gets one
        // leading zero byte and ends at 32 bytes again.
        secret.resize(length);
        secret.insert(secret.begin(), coordinateBytes - length, 0);
    }
    return secret;
}

}  // namespace quorveline::crypto
