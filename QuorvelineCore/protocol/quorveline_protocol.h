#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Constants every part of the control protocol shares.
namespace quorveline::QuorvelineProtocol {

// Service type and domain advertised by the control server and browsed for.
inline constexpr std::string_view serviceType = "_quorveline._tcp";
inline constexpr std::string_view serviceDomain = "local.";

// The protocol version written in every envelope and in the hello answer.
inline constexpr std::int64_t version = 1;
// The versions a dialling side offers in its hello.
inline constexpr std::array<std::int64_t, 1> supportedVersions{1};

// The largest frame payload, inclusive, written or accepted.
inline constexpr std::size_t maxFramePayload = 1'048'576;
// The largest number of file bytes one bulk frame carries.
inline constexpr std::size_t bulkChunkSize = 262'144;

inline constexpr std::int64_t heartbeatIntervalSeconds = 5;
inline constexpr std::int64_t heartbeatTimeoutSeconds = 30;
inline constexpr std::chrono::seconds heartbeatInterval{heartbeatIntervalSeconds};
inline constexpr std::chrono::seconds heartbeatTimeout{heartbeatTimeoutSeconds};

// Lifetime of a pairing token and the proof attempts it allows.
inline constexpr std::int64_t pairingTokenTTLSeconds = 120;
inline constexpr std::int64_t pairingMaxAttempts = 5;

}  // namespace quorveline::QuorvelineProtocol
