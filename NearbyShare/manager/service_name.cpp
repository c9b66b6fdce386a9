/*
 * Builds and reads the text a receiver is advertised under. An endpoint id is packed into a marked
 * binary record and base64url-encoded, and the reverse path checks marker and hash before giving
 * the id back. The computer's name travels separately, inside an encoded EndpointInfo.
 */
#include "NearbyShare/manager/service_name.h"

#include <algorithm>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/model/endpoint_info.h"
#include "QuorvelineCore/common/unicode_text.h"

namespace quorveline::nearby {

namespace {

constexpr std::string_view idAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::uint8_t recordMarker = 0x23;
constexpr std::uint8_t serviceIdHash[] = {0xFC, 0x9F, 0x5E};

}  // namespace

std::string generateEndpointId() {
    std::string id;
    while (id.size() < 4) {
        // 248 = 4 x 62: rejecting larger bytes keeps every character equally likely.
        for (std::uint8_t b : secureRandomBytes(8)) {
            // 247 is the last byte kept: 247 % 62 = 61, giving 'Z'. If rejections leave the id
            // short, the outer loop draws eight more.
            if (b < 248 && id.size() < 4)
                id += idAlphabet[b % idAlphabet.size()];
        }
    }
    return id;
}

Bytes serviceNameRecord(std::string_view endpointId) {
    // Zero-filled, so the two bytes after the hash need no write. Reading back expects a
    // four-character id, which puts the hash at 5 to 7.
    Bytes record(6 + endpointId.size(), 0);
    record[0] = recordMarker;
    std::copy(endpointId.begin(), endpointId.end(), record.begin() + 1);
    std::copy(std::begin(serviceIdHash), std::end(serviceIdHash),
              record.begin() + 1 + static_cast<std::ptrdiff_t>(endpointId.size()));
    return record;
}

std::string serviceName(std::string_view endpointId) {
    return urlSafeBase64Encode(serviceNameRecord(endpointId));
}

std::optional<std::string> endpointIdFromServiceName(std::string_view name) {
    const auto record = urlSafeBase64Decode(name);
    if (!record || record->size() < 10 || (*record)[0] != recordMarker)
        return std::nullopt;
    std::string id;
    for (std::size_t i = 1; i <= 4; ++i) {
        // Keeps the id plain ASCII; membership in idAlphabet isn't checked.
        if ((*record)[i] >= 0x80)
            return std::nullopt;
        id += static_cast<char>((*record)[i]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if ((*record)[5 + i] != serviceIdHash[i])
            return std::nullopt;
    }
    return id;
}

std::string advertisedEndpointInfo(std::string_view computerName) {
    std::string name = unicode::isValidUtf8(computerName)
                           ? std::string(computerName)
                           : unicode::replacingInvalidUtf8(computerName);
    EndpointInfo info;
    // 18 fixed bytes + 171 = 189, which encodes to 252 characters; "n=" makes 254.
    info.name = std::string(unicode::graphemePrefix(name, maxAdvertisedNameBytes));
    info.deviceType = DeviceType::computer;
    return urlSafeBase64Encode(info.serialize());
}

}  // namespace quorveline::nearby
