/*
 * Names the error codes of a session and pairs each with its wire string for the JSON enum code.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "QuorvelineCore/common/json.h"

namespace quorveline {

// The code of a "session.error". Read strictly: an unknown code makes the
// error payload malformed.
enum class ErrorCode {
    unsupportedVersion,
    unsupportedType,
    malformed,
    unauthorized,
    notPaired,
    pairingClosed,
    pairingInvalidProof,
    rateLimited,
    permissionDenied,
    internalError,
};

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::ErrorCode> {
    using E = quorveline::ErrorCode;
    // The array size must match the entries: with too few, the spare slots would hold
    // unsupportedVersion with an empty string. internalError is written "internal", so a wire name
    // cannot be derived from its enumerator.
    static constexpr std::array<std::pair<E, std::string_view>, 10> values{{
        {E::unsupportedVersion, "unsupported_version"},
        {E::unsupportedType, "unsupported_type"},
        {E::malformed, "malformed"},
        {E::unauthorized, "unauthorized"},
        {E::notPaired, "not_paired"},
        {E::pairingClosed, "pairing_closed"},
        {E::pairingInvalidProof, "pairing_invalid_proof"},
        {E::rateLimited, "rate_limited"},
        {E::permissionDenied, "permission_denied"},
        {E::internalError, "internal"},
    }};
};
