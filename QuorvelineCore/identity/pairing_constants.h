#pragma once

#include <cstddef>
#include <string_view>

namespace quorveline {

namespace PairingConstants {

inline constexpr std::string_view uriScheme = "quorveline";
inline constexpr std::string_view uriAction = "pair";
inline constexpr std::size_t tokenBytes = 32;
// First bytes of the message every device's pairing proof authenticates.
inline constexpr std::string_view proofLabel = "quorveline-pair-v1";
static_assert(proofLabel.size() == 18);

// Query keys of the invitation URI.
namespace Param {
inline constexpr std::string_view version = "v";
inline constexpr std::string_view deviceId = "id";
inline constexpr std::string_view fingerprint = "fp";
inline constexpr std::string_view token = "psk";
inline constexpr std::string_view displayName = "n";
inline constexpr std::string_view address = "a";
inline constexpr std::string_view port = "p";
}  // namespace Param

}  // namespace PairingConstants

}  // namespace quorveline
