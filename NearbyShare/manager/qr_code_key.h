#pragma once

#include <optional>
#include <string>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/crypto/p256_private_key.h"

namespace quorveline::nearby {

// The keys behind the QR code this computer shows: a device that scanned it
// advertises `advertisingToken`, or its name sealed with `nameEncryptionKey`.
struct QrCodeKey {
    crypto::P256PrivateKey privateKey;
    Bytes keyData;            // 00 00 02 and the public x coordinate
    Bytes advertisingToken;   // 16 bytes
    Bytes nameEncryptionKey;  // 16 bytes, AES-128

    // A fresh key pair whose public y is even, so that the 02 prefix of the key
    // data names this very point. Throws CryptoError.
    static QrCodeKey generate();
    // The derivations from key data alone.
    static QrCodeKey derive(crypto::P256PrivateKey key);
    // What goes into the QR code: the key data in unpadded base64url.
    std::string qrText() const;
};

}  // namespace quorveline::nearby
