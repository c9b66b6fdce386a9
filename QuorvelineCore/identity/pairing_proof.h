#pragma once

#include <cstdint>
#include <span>

#include "QuorvelineCore/common/random.h"

namespace quorveline {

// The phone's proof that it scanned the invitation: HMAC-SHA256 keyed with the
// invitation token over proofLabel || server fingerprint || client fingerprint.
// "Server" is the side that showed the invitation, "client" the side that
// scanned it; each fingerprint is that side's certificate SHA-256.
namespace PairingProof {

Bytes message(std::span<const std::uint8_t> serverFingerprint,
              std::span<const std::uint8_t> clientFingerprint);

Bytes compute(std::span<const std::uint8_t> token, std::span<const std::uint8_t> serverFingerprint,
              std::span<const std::uint8_t> clientFingerprint);

// Constant-time comparison; a candidate of another length is false.
bool verify(std::span<const std::uint8_t> token, std::span<const std::uint8_t> serverFingerprint,
            std::span<const std::uint8_t> clientFingerprint,
            std::span<const std::uint8_t> candidate);

}  // namespace PairingProof

}  // namespace quorveline
