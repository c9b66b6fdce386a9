#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quorveline {

// Longest name of a device taken from the wire, in UTF-8 bytes: far more than
// any settings screen lets a user type, and short enough that every view,
// log line and dialog that shows it stays cheap.
inline constexpr std::size_t maxPeerDisplayNameBytes = 128;

// The name cut between two characters to maxPeerDisplayNameBytes.
std::string peerDisplayName(std::string name);
std::optional<std::string> peerDisplayName(std::optional<std::string> name);

}  // namespace quorveline
