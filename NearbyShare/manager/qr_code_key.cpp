/*
 * Makes the P-256 key behind a QR code and derives from its public x coordinate the key data, the
 * advertising token and the name key. generate() draws keys until one has an even y and hands it
 * to derive(), which doesn't check that parity itself.
 */
#include "NearbyShare/manager/qr_code_key.h"

#include <string_view>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/engine/ukey2_keys.h"
#include "QuorvelineCore/crypto/digest.h"

namespace quorveline::nearby {

namespace {

constexpr std::size_t derivedKeyBytes = 16;

std::span<const std::uint8_t> qrInfo(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

QrCodeKey QrCodeKey::generate() {
    for (;;) {
        auto key = crypto::P256PrivateKey::generate(false);
        // A scanner rebuilds the point from x with an even y; an odd one would
        // make every signature of this key fail there.
        if ((key.publicKeyX963().back() & 1) == 0)
            return derive(std::move(key));
    }
}

QrCodeKey QrCodeKey::derive(crypto::P256PrivateKey key) {
    const Bytes point = key.publicKeyX963();
    Bytes keyData{0x00, 0x00, 0x02};
    // x starts at offset 1, after the X9.63 format byte.
    const Bytes x = suffixOfAtMost(twosComplementCoordinate({point.data() + 1, 32}), 32);
    keyData.insert(keyData.end(), x.begin(), x.end());
    const Bytes noSalt;
    // Both HKDF calls share input and salt; only the info string keeps token and name key apart.
    Bytes token =
        crypto::hkdfSha256(keyData, noSalt, qrInfo("advertisingContext"), derivedKeyBytes);
    Bytes nameKey = crypto::hkdfSha256(keyData, noSalt, qrInfo("encryptionKey"), derivedKeyBytes);
    return QrCodeKey{std::move(key), std::move(keyData), std::move(token), std::move(nameKey)};
}

std::string QrCodeKey::qrText() const {
    return urlSafeBase64Encode(keyData);
}

}  // namespace quorveline::nearby
