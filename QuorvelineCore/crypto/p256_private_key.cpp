/*
 * Creates, imports, exports and compares P-256 private keys, each held as a reference-counted
 * EVP_PKEY. Both factories, generate and fromRawRepresentation, end by handing a raw key to share,
 * and the methods then read from that key without changing it. The compact test works on the bytes
 * from publicKeyX963, and equality on those from rawRepresentation when two objects do not share a
 * key.
 */
#include "QuorvelineCore/crypto/p256_private_key.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include "QuorvelineCore/crypto/openssl_types.h"

namespace quorveline::crypto {

namespace {

constexpr const char* curveName = "prime256v1";

// Takes over the caller's reference. The key is freed with the last copy, or at once if
// shared_ptr's own allocation throws.
std::shared_ptr<EVP_PKEY> share(EVP_PKEY* key) {
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

EcGroupPtr p256Group() {
    EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!group)
        throwOpenSslError("grupo P-256");
    return group;
}

// y <= p - y for the key's public point.
bool hasSmallY(const Bytes& x963) {
    EcGroupPtr group = p256Group();
    BignumPtr p(BN_new());
    // Expects the 65-byte uncompressed form, where y starts at offset 1 + 32 = 33.
    BignumPtr y(BN_bin2bn(x963.data() + 33, 32, nullptr));
    BignumPtr negY(BN_new());
    if (!p || !y || !negY ||
        EC_GROUP_get_curve(group.get(), p.get(), nullptr, nullptr, nullptr) != 1 ||
        BN_sub(negY.get(), p.get(), y.get()) != 1) {
        throwOpenSslError("coordenada y");
    }
    // With a toy prime of 23, y = 5 is compared with 18 and qualifies, while y = 18 is compared
    // with 5 and does not. As p is odd, the two values are never equal.
    return BN_cmp(y.get(), negY.get()) <= 0;
}

}  // namespace

P256PrivateKey P256PrivateKey::generate(bool compactRepresentable) {
    for (;;) {
        EVP_PKEY* raw = EVP_EC_gen(curveName);
        if (raw == nullptr)
            throwOpenSslError("geração de chave P-256");
        // Wrapped before the test, so a rejected candidate is freed before the next round.
        P256PrivateKey key(share(raw));
        // About half of all keys qualify, so this ends after a couple of rounds.
        if (!compactRepresentable || key.isCompactRepresentable())
            return key;
    }
}

P256PrivateKey P256PrivateKey::fromRawRepresentation(std::span<const std::uint8_t> scalar) {
    if (scalar.size() != rawBytes) {
        throw InvalidPrivateKeyError("chave P-256 com " + std::to_string(scalar.size()) + " bytes");
    }
    EcGroupPtr group = p256Group();
    // The scalar is secret: it is requested from OpenSSL's secure heap, and BignumPtr wipes it on
    // release.
    BignumPtr d(BN_secure_new());
    if (!d || BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get()) == nullptr)
        throwOpenSslError("escalar P-256");
    // Zero would give the point at infinity, and a value of n or more would only repeat the public
    // point of a smaller scalar, so both ends are refused.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0)
        throw InvalidPrivateKeyError("escalar P-256 fora do intervalo");

    BnCtxPtr bnCtx(BN_CTX_new());
    EcPointPtr point(EC_POINT_new(group.get()));
    // Multiplies the generator by d. The two null arguments leave out the second point and scalar
    // that EC_POINT_mul could add.
    if (!bnCtx || !point ||
        EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, bnCtx.get()) != 1) {
        throwOpenSslError("ponto público P-256");
    }
    Bytes publicPoint(x963PublicBytes);
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                           publicPoint.data(), publicPoint.size(),
                           bnCtx.get()) != x963PublicBytes) {
        throwOpenSslError("ponto público P-256");
    }

    // The public point goes in beside the scalar so that the finished key can serve publicKeyX963,
    // publicKeyDer and hasPublicKey.
    OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) !=
            1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicPoint.data(),
                                         publicPoint.size()) != 1) {
        throwOpenSslError("parâmetros da chave P-256");
    }
    OsslParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        throwOpenSslError("chave P-256");
    }
    return P256PrivateKey(share(raw));
}

Bytes P256PrivateKey::rawRepresentation() const {
    BIGNUM* d = nullptr;
    if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1)
        throwOpenSslError("escalar P-256");
    // OpenSSL allocated the number because d was null, so it is owned here and wiped on each way
    // out.
    BignumPtr owned(d);
    Bytes out(rawBytes);
    // Pads with zeros on the left, so a scalar with leading zero bytes still fills all 32.
    if (BN_bn2binpad(d, out.data(), static_cast<int>(out.size())) != static_cast<int>(rawBytes))
        throwOpenSslError("escalar P-256");
    return out;
}

Bytes P256PrivateKey::publicKeyX963() const {
    Bytes out(x963PublicBytes);
    std::size_t length = 0;
    // The length and prefix are checked because hasSmallY reads y at a fixed offset, which holds
    // only for the uncompressed form.
    if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(),
                                        out.size(), &length) != 1 ||
        length != x963PublicBytes || out[0] != 0x04) {
        throwOpenSslError("ponto público P-256");
    }
    return out;
}

Bytes P256PrivateKey::publicKeyDer() const {
    // A null output only asks for the length; the second call below writes the bytes.
    const int length = i2d_PUBKEY(key_.get(), nullptr);
    if (length <= 0)
        throwOpenSslError("SubjectPublicKeyInfo");
    Bytes out(static_cast<std::size_t>(length));
    // i2d_PUBKEY moves the pointer it is given past the written bytes, so it gets a separate
    // cursor.
    unsigned char* cursor = out.data();
    if (i2d_PUBKEY(key_.get(), &cursor) != length)
        throwOpenSslError("SubjectPublicKeyInfo");
    return out;
}

std::string P256PrivateKey::privateKeyPem() const {
    BioPtr bio(BIO_new(BIO_s_secmem()));
    // The null cipher means the PEM is written without encryption.
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr,
                                              nullptr) != 1) {
        throwOpenSslError("PEM da chave");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // data points into the BIO's own buffer, so the text is copied before bio is released.
    return std::string(data, static_cast<std::size_t>(length));
}

bool P256PrivateKey::isCompactRepresentable() const {
    return hasSmallY(publicKeyX963());
}

bool P256PrivateKey::hasPublicKey(const EVP_PKEY* other) const {
    // EVP_PKEY_eq has further results for keys that differ or cannot be compared, so only 1 counts
    // as a match.
    return other != nullptr && EVP_PKEY_eq(key_.get(), other) == 1;
}

bool P256PrivateKey::operator==(const P256PrivateKey& other) const {
    // Copies share one EVP_PKEY, so this settles them without exporting the secret.
    if (key_ == other.key_)
        return true;
    Bytes a = rawRepresentation();
    Bytes b = other.rawRepresentation();
    const bool equal = CRYPTO_memcmp(a.data(), b.data(), rawBytes) == 0;
    // Both exported scalars are wiped before their buffers go back to the allocator, which is why
    // the result is stored first.
    OPENSSL_cleanse(a.data(), a.size());
    OPENSSL_cleanse(b.data(), b.size());
    return equal;
}

}  // namespace quorveline::crypto
