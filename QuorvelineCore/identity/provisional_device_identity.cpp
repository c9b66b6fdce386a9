/*
 * Keeps a P-256 key on disk and derives a device's fingerprint and device ID from it. loadOrCreate
 * rebuilds the key from its stored raw bytes or generates one and writes it first; both ways end
 * in the constructor, so the same key gives the same identity again.
 */
#include "QuorvelineCore/identity/provisional_device_identity.h"

#include <openssl/crypto.h>

#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/common/private_directory.h"
#include "QuorvelineCore/common/xdg.h"
#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/identity/device_identifier.h"

namespace quorveline {

// Members initialise in the order the class declares them: the fingerprint reads the key, the ID
// reads the fingerprint, and only then is the key moved away. Declaring privateKey_ first would
// hash a moved-from key.
ProvisionalDeviceIdentity::ProvisionalDeviceIdentity(crypto::P256PrivateKey privateKey)
    : fingerprint_(crypto::sha256(privateKey.publicKeyDer())),
      deviceId_(DeviceIdentifier::deviceId(fingerprint_)),
      privateKey_(std::move(privateKey)) {}

std::filesystem::path ProvisionalDeviceIdentity::defaultStateDirectory() {
    const std::filesystem::path directory = xdg::dataHome() / "Quorveline";
    ensurePrivateDirectory(directory);
    return directory;
}

ProvisionalDeviceIdentity ProvisionalDeviceIdentity::loadOrCreate(
    const std::optional<std::filesystem::path>& directory) {
    const std::filesystem::path folder = directory ? *directory : defaultStateDirectory();
    ensurePrivateDirectory(folder);
    const std::filesystem::path path = folder / keyFileName;

    if (std::optional<Bytes> stored = files::readIfExists(path, 4096)) {
        std::optional<crypto::P256PrivateKey> key;
        try {
            key = crypto::P256PrivateKey::fromRawRepresentation(*stored);
        } catch (const crypto::InvalidPrivateKeyError&) {
        }
        // Reached for a rejected key too, because the catch above swallows that error, so the raw
        // bytes are wiped either way.
        OPENSSL_cleanse(stored->data(), stored->size());
        if (key)
            return ProvisionalDeviceIdentity(std::move(*key));
    }

    crypto::P256PrivateKey key = crypto::P256PrivateKey::generate(true);
    Bytes raw = key.rawRepresentation();
    try {
        // Stored before it is returned: a failed write throws instead of handing out an identity
        // the next start could not load.
        files::writeAtomically(path, raw, files::Permissions::ownerOnly);
    } catch (...) {
        OPENSSL_cleanse(raw.data(), raw.size());
        throw;
    }
    OPENSSL_cleanse(raw.data(), raw.size());
    return ProvisionalDeviceIdentity(std::move(key));
}

}  // namespace quorveline
