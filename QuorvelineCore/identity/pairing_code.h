#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "QuorvelineCore/common/random.h"

namespace quorveline {

// The six digits two computers show when they pair without a QR code: both sides
// hash label || smaller fingerprint || larger fingerprint and the user compares.
namespace PairingCode {

inline constexpr std::string_view label = "quorveline-pair-code-v1";
static_assert(label.size() == 23);
inline constexpr int digits = 6;

// Order of the fingerprints does not matter.
Bytes message(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
std::string compute(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
// "123456" -> "123 456": a blank after the first ceil(n/2) characters.
std::string format(std::string_view code);

}  // namespace PairingCode

}  // namespace quorveline
