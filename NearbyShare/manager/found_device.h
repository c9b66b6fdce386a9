#pragma once

#include <optional>
#include <string>
#include <vector>

#include "NearbyShare/model/remote_device_info.h"
#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/discovery/service_browser.h"

namespace quorveline::nearby {

// What one browse result tells the send side.
struct FoundDevice {
    std::string endpointId;
    // Records to store under the endpoint id, in order (each replaces the one
    // before and is announced): the device as it advertised itself when it
    // shows its name, then the device under the name it sealed for this
    // computer's QR code.
    std::vector<RemoteDeviceInfo> records;
    // The last record answers this computer's QR code.
    bool answersQrCode = false;
};

// The token and name key of the QR code shown, when one is.
struct QrCodeSecrets {
    Bytes advertisingToken;
    Bytes nameEncryptionKey;
};

// Decodes a browse result of the Quick Share service type. Nothing for a
// result of this machine (on loopback or published locally), a name that is
// not an endpoint record, no TXT record or no usable "n" entry, and for a
// hidden device whose name cannot be opened.
std::optional<FoundDevice> decodeFoundDevice(const BrowseResult& result,
                                             const std::optional<QrCodeSecrets>& qr);

// The endpoint id of a result's service name, if it has one.
std::optional<std::string> endpointIdOfResult(const BrowseResult& result);

}  // namespace quorveline::nearby
