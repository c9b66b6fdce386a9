/*
 * Converts EndpointInfo to and from its binary form and maps raw numbers to device types.
 * serialize() writes flags, random bytes and the name; parse() also accepts hidden devices and
 * trailing records, keeping only the QR-code data.
 */
#include "NearbyShare/model/endpoint_info.h"

#include "QuorvelineCore/common/unicode_text.h"

namespace quorveline::nearby {

namespace {

constexpr std::size_t randomBytes = 16;
constexpr std::size_t nameLengthOffset = 1 + randomBytes;
constexpr std::uint8_t hiddenFlag = 0x10;
constexpr std::uint8_t qrCodeRecord = 1;

}  // namespace

std::optional<DeviceType> deviceTypeFromRaw(std::int32_t value) {
    if (value < 0 || value > 3)
        return std::nullopt;
    return static_cast<DeviceType>(value);
}

DeviceType deviceTypeFromRawValue(std::int32_t value) {
    return deviceTypeFromRaw(value).value_or(DeviceType::unknown);
}

Bytes EndpointInfo::serialize() const {
    std::string text = name.value_or(std::string());
    // Repaired before the cut, since replacement can change the length; parse() refuses a name
    // that isn't valid UTF-8.
    if (!unicode::isValidUtf8(text))
        text = unicode::replacingInvalidUtf8(text);
    const std::string_view cut = unicode::graphemePrefix(text, maxNameBytes);
    Bytes out;
    out.reserve(nameLengthOffset + 1 + cut.size());
    // computer (3) becomes 0x06, and parse() gets 3 back by shifting right. The hidden flag stays
    // clear.
    out.push_back(static_cast<std::uint8_t>(static_cast<std::int32_t>(deviceType) << 1));
    const Bytes random = secureRandomBytes(randomBytes);
    out.insert(out.end(), random.begin(), random.end());
    // Fits one byte because the cut is at most 255 bytes.
    out.push_back(static_cast<std::uint8_t>(cut.size()));
    out.insert(out.end(), cut.begin(), cut.end());
    return out;
}

std::optional<EndpointInfo> EndpointInfo::parse(std::span<const std::uint8_t> data) {
    if (data.size() < nameLengthOffset + 1)
        return std::nullopt;
    EndpointInfo info;
    // A hidden device has no name field, so its records start where the length byte would be.
    std::size_t position = nameLengthOffset;
    if ((data[0] & hiddenFlag) == 0) {
        const std::size_t length = data[nameLengthOffset];
        if (data.size() < nameLengthOffset + 1 + length)
            return std::nullopt;
        std::string text(reinterpret_cast<const char*>(data.data()) + nameLengthOffset + 1, length);
        if (!unicode::isValidUtf8(text))
            return std::nullopt;
        info.name = std::move(text);
        position = nameLengthOffset + 1 + length;
    }
    // The mask limits the value to 0-3, so the cast always yields a declared DeviceType.
    info.deviceType = static_cast<DeviceType>((data[0] >> 1) & 3);
    // A record header whose length runs past the end is skipped on its own and
    // reading goes on after it, as peers expect.
    while (data.size() - position >= 3) {
        const std::uint8_t type = data[position];
        const std::size_t length = data[position + 1];
        position += 2;
        // With 05 09 01 01 AA, length 9 exceeds the three bytes left, so only 05 09 is skipped; 01
        // 01 AA then sets qrCodeData to AA. A later type 1 record replaces an earlier one.
        if (data.size() - position >= length) {
            if (type == qrCodeRecord)
                info.qrCodeData =
                    Bytes(data.begin() + static_cast<std::ptrdiff_t>(position),
                          data.begin() + static_cast<std::ptrdiff_t>(position + length));
            position += length;
        }
    }
    return info;
}

}  // namespace quorveline::nearby
