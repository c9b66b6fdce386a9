/*
 * Turns a browse result into records the send side can store. The checks run in order: not this
 * machine, a service name with an endpoint id, then the "n" entry of the TXT record, decoded and
 * parsed. The QR code secrets, when given, are then compared with the advertised data or used to
 * open a sealed name.
 */
#include "NearbyShare/manager/found_device.h"

#include <net/if.h>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/manager/service_name.h"
#include "NearbyShare/model/endpoint_info.h"
#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/crypto/aes_gcm.h"

namespace quorveline::nearby {

namespace {

constexpr std::size_t minSealedNameBytes = 29;

// The interface index is looked up once per process; 0 means there is no "lo", and then just the
// local flag counts.
bool isOnThisMachine(const BrowseResult& result) {
    if (result.local)
        return true;
    static const unsigned loopback = ::if_nametoindex("lo");
    return loopback != 0 && result.endpoint.interfaceIndex == static_cast<int>(loopback);
}

std::optional<std::string> openSealedName(const Bytes& sealed, const QrCodeSecrets& qr) {
    if (sealed.size() < minSealedNameBytes)
        return std::nullopt;
    // A name that does not open under this key, such as one sealed for another QR code, is an
    // ordinary outcome and not an error.
    try {
        Bytes plain = crypto::aesGcmOpenCombined(qr.nameEncryptionKey, sealed, qr.advertisingToken);
        std::string name(plain.begin(), plain.end());
        if (!unicode::isValidUtf8(name))
            return std::nullopt;
        return name;
    } catch (const crypto::CryptoError&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> endpointIdOfResult(const BrowseResult& result) {
    return endpointIdFromServiceName(result.endpoint.name);
}

std::optional<FoundDevice> decodeFoundDevice(const BrowseResult& result,
                                             const std::optional<QrCodeSecrets>& qr) {
    if (isOnThisMachine(result))
        return std::nullopt;
    auto endpointId = endpointIdOfResult(result);
    if (!endpointId || !result.txt)
        return std::nullopt;
    const auto entry = result.txt->find("n");
    if (entry == result.txt->end())
        return std::nullopt;
    const auto raw = urlSafeBase64Decode(entry->second);
    if (!raw)
        return std::nullopt;
    const auto info = EndpointInfo::parse(*raw);
    if (!info)
        return std::nullopt;

    FoundDevice found;
    found.endpointId = *endpointId;
    // The advertised name goes in first: a later record replaces it under the same endpoint id, so
    // the opened name wins.
    if (info->name)
        found.records.push_back({*info->name, info->deviceType, info->qrCodeData, *endpointId});
    if (info->qrCodeData && qr) {
        if (*info->qrCodeData == qr->advertisingToken) {
            // A hidden device showing the bare token has no name to show.
            found.answersQrCode = !found.records.empty();
        } else if (auto name = openSealedName(*info->qrCodeData, *qr)) {
            found.records.push_back({*name, info->deviceType, info->qrCodeData, *endpointId});
            found.answersQrCode = true;
        }
    }
    // A hidden device ends here when no QR code is shown or its sealed name did not open.
    if (found.records.empty())
        return std::nullopt;
    return found;
}

}  // namespace quorveline::nearby
