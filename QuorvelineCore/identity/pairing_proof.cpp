/*
 * Builds and checks the keyed proof that ties an invitation token to both sides' fingerprints.
 * verify recomputes the proof through compute, which keys an HMAC with the token over the bytes
 * from message, and compares the result with the candidate.
 */
#include "QuorvelineCore/identity/pairing_proof.h"

#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/pairing_constants.h"

namespace quorveline::PairingProof {

// Unlike PairingCode::message, the order is fixed and not sorted: swapping the two fingerprints
// gives another proof, so both sides must agree on who is server and who is client.
Bytes message(std::span<const std::uint8_t> serverFingerprint,
              std::span<const std::uint8_t> clientFingerprint) {
    const std::string_view label = PairingConstants::proofLabel;
    Bytes out(label.begin(), label.end());
    out.insert(out.end(), serverFingerprint.begin(), serverFingerprint.end());
    out.insert(out.end(), clientFingerprint.begin(), clientFingerprint.end());
    return out;
}

Bytes compute(std::span<const std::uint8_t> token, std::span<const std::uint8_t> serverFingerprint,
              std::span<const std::uint8_t> clientFingerprint) {
    return crypto::hmacSha256(token, message(serverFingerprint, clientFingerprint));
}

bool verify(std::span<const std::uint8_t> token, std::span<const std::uint8_t> serverFingerprint,
            std::span<const std::uint8_t> clientFingerprint,
            std::span<const std::uint8_t> candidate) {
    const Bytes expected = compute(token, serverFingerprint, clientFingerprint);
    // Same length check and constant-time fold as fingerprint comparison.
    return DeviceIdentifier::fingerprintsEqual(expected, candidate);
}

}  // namespace quorveline::PairingProof
