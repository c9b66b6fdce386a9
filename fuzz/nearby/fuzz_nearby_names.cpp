// Endpoint info records, advertised service names and the base64url they use.

#include <cstdint>
#include <string_view>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/manager/service_name.h"
#include "NearbyShare/model/endpoint_info.h"

using namespace quorveline::nearby;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto info = EndpointInfo::parse(bytes)) {
        // Whatever parsed serializes again into a record that parses to the same name.
        const auto again = EndpointInfo::parse(info->serialize());
        if (!again || (info->name && again->name != info->name && info->name->size() <= 255))
            __builtin_trap();
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto id = endpointIdFromServiceName(text)) {
        if (id->size() != 4)
            __builtin_trap();
    }
    if (auto decoded = urlSafeBase64Decode(text)) {
        if (urlSafeBase64Decode(urlSafeBase64Encode(*decoded)) != decoded)
            __builtin_trap();
    }
    const std::string value = advertisedEndpointInfo(text);
    if (value.size() + 2 > 255)
        __builtin_trap();
    return 0;
}
