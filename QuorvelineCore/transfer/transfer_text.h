#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "QuorvelineCore/identity/device_identifier.h"

namespace quorveline {

// Text form of file digests ("transfer.complete") and bulk tokens: base64url
// without padding. 32 bytes (a SHA-256 digest, a token) give 43 characters.
namespace TransferText {

inline constexpr std::size_t textLengthOf32Bytes = 43;

inline std::string encode(std::span<const std::uint8_t> bytes) {
    return DeviceIdentifier::base64URLEncode(bytes);
}

}  // namespace TransferText

}  // namespace quorveline
