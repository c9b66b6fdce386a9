#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuorvelineCore/common/random.h"

namespace quorveline::nearby {

inline constexpr const char* quickShareServiceType = "_FC9F5ED42C8A._tcp";
// "n=" and the value must fit one 255-byte TXT string: the endpoint info of a
// name this long encodes to 252 characters.
inline constexpr std::size_t maxAdvertisedNameBytes = 171;

// Four characters from [0-9a-zA-Z], each drawn uniformly from the secure
// generator. Throws RandomSourceError.
std::string generateEndpointId();

// The 10-byte record a receiver is advertised under: 0x23, the endpoint id,
// FC 9F 5E, 00 00.
Bytes serviceNameRecord(std::string_view endpointId);
// Its unpadded base64url form (14 characters), the DNS-SD instance name.
std::string serviceName(std::string_view endpointId);
// The endpoint id in an advertised instance name, or nullopt when the name is
// not such a record.
std::optional<std::string> endpointIdFromServiceName(std::string_view name);

// The TXT value "n": the base64url endpoint info of a computer with that name,
// cut on a grapheme boundary to maxAdvertisedNameBytes.
std::string advertisedEndpointInfo(std::string_view computerName);

}  // namespace quorveline::nearby
