// Browse results of the Quick Share type as the network may deliver them: the
// service name, the TXT value "n" and the QR data inside it, decoded with a QR
// key shown; also the link host and announced file names of the send side.

#include <cstdint>
#include <string>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/manager/found_device.h"
#include "NearbyShare/manager/qr_code_key.h"
#include "NearbyShare/sender/share_item.h"

using namespace quorveline;
using namespace quorveline::nearby;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QrCodeKey key = QrCodeKey::generate();
    static const QrCodeSecrets secrets{key.advertisingToken, key.nameEncryptionKey};
    if (size < 2)
        return 0;
    // First byte: how many of the next bytes name the service; the rest is "n".
    const std::size_t nameLength = std::min<std::size_t>(data[0], size - 1);
    const std::string name(reinterpret_cast<const char*>(data + 1), nameLength);
    const std::span<const std::uint8_t> rest(data + 1 + nameLength, size - 1 - nameLength);

    BrowseResult result;
    result.endpoint.name = name;
    result.endpoint.interfaceIndex = 2;
    result.endpoint.address = "127.0.0.1";
    // Both as text and as base64url of the raw bytes, so endpoint info records
    // with QR data are reached.
    for (const std::string& value :
         {std::string(rest.begin(), rest.end()), urlSafeBase64Encode(rest)}) {
        result.txt = std::map<std::string, std::string>{{"n", value}};
        for (const auto& qr : {std::optional<QrCodeSecrets>(), std::optional(secrets)}) {
            if (auto found = decodeFoundDevice(result, qr)) {
                if (found->endpointId.size() != 4 || found->records.empty() ||
                    found->records.size() > 2)
                    __builtin_trap();
            }
        }
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto host = urlHost(text); host && host->empty())
        __builtin_trap();
    const std::string announced = announcedFileName(text);
    if (announced.size() != size || announced.find('/') != std::string::npos)
        __builtin_trap();
    return 0;
}
