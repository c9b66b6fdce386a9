/*
 * Converts a paired device's record to and from a JSON object and turns its fingerprint text back
 * into bytes.
 */
#include "QuorvelineCore/identity/trusted_peer.h"

#include "QuorvelineCore/identity/device_identifier.h"

namespace quorveline {

std::optional<Bytes> TrustedPeer::fingerprintBytes() const {
    return DeviceIdentifier::base64URLDecode(fingerprint);
}

// Each key written here is read back under the same name by fromJson(), so a renamed key has to
// change in both, and records already written under the old name would no longer load.
json::Json TrustedPeer::toJson() const {
    json::Json object = json::Json::object();
    json::put(object, "deviceId", deviceId);
    json::put(object, "fingerprint", fingerprint);
    json::put(object, "displayName", displayName);
    json::put(object, "platform", platform);
    json::put(object, "pairedAt", pairedAt);
    json::put(object, "lastSeenAt", lastSeenAt);
    json::put(object, "usbSerials", usbSerials);
    json::put(object, "screenUsbAuto", screenUsbAuto);
    return object;
}

// The five required members throw when unreadable, so no half-filled peer is returned. The
// fingerprint is taken as plain text: a malformed one passes here and shows only later, as nullopt
// from fingerprintBytes().
TrustedPeer TrustedPeer::fromJson(const json::Json& object) {
    TrustedPeer peer;
    peer.deviceId = json::required<std::string>(object, "deviceId");
    peer.fingerprint = json::required<std::string>(object, "fingerprint");
    peer.displayName = json::required<std::string>(object, "displayName");
    peer.platform = json::required<Platform>(object, "platform");
    peer.pairedAt = json::required<std::int64_t>(object, "pairedAt");
    peer.lastSeenAt = json::optional<std::int64_t>(object, "lastSeenAt");
    peer.usbSerials = json::optional<std::vector<std::string>>(object, "usbSerials");
    peer.screenUsbAuto = json::optional<bool>(object, "screenUsbAuto");
    return peer;
}

}  // namespace quorveline
