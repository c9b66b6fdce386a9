#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "NearbyShare/model/remote_device_info.h"
#include "QuorvelineCore/common/random.h"

namespace quorveline::nearby {

// The binary record in which a device describes itself: a flags byte (device
// kind in bits 2-1, hidden flag in bit 4), 16 random bytes, a length-prefixed
// UTF-8 name and optional type-length-value records (type 1: QR-code data).
struct EndpointInfo {
    static constexpr std::size_t maxNameBytes = 255;

    std::optional<std::string> name;
    DeviceType deviceType = DeviceType::unknown;
    std::optional<Bytes> qrCodeData;

    // Kind, fresh random bytes and the name cut to 255 bytes on a grapheme
    // boundary (an absent name is written empty). No records are written.
    // Throws RandomSourceError.
    Bytes serialize() const;
    // nullopt for anything that is not such a record.
    static std::optional<EndpointInfo> parse(std::span<const std::uint8_t> data);

    friend bool operator==(const EndpointInfo&, const EndpointInfo&) = default;
};

}  // namespace quorveline::nearby
