#pragma once

// A Python peer's phone trusted as a pairing would trust it, for tests that
// start with a paired phone.

#include <filesystem>
#include <string>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "support/hex.h"

namespace quorveline::testing {

// Writes the phone whose `identity` a Python peer answered into the paired
// devices' file under `folder`, named `name`: whether it reached the disk.
inline bool pairedPhoneWritten(const std::filesystem::path& folder, const json::Json& identity,
                               const std::string& name) {
    TrustStore store(folder);
    TrustedPeer peer;
    peer.deviceId = identity["device_id"];
    peer.fingerprint = DeviceIdentifier::base64URLEncode(bytesFromHex(identity["fingerprint_hex"]));
    peer.displayName = name;
    peer.platform = Platform::android;
    store.add(peer);
    return store.waitUntilWritten();
}

}  // namespace quorveline::testing
