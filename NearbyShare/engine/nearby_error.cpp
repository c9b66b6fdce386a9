/*
 * Builds the text handed to the Error base from an error's kind, detail and cancellation reason,
 * while the object keeps all three for callers to read and compare. The constructor goes through
 * describe(), which turns to reasonName() only for a canceled error; the other kinds show their
 * detail, except ukey2, which has a fixed text.
 */
#include "NearbyShare/engine/nearby_error.h"

namespace quorveline::nearby {

namespace {

std::string reasonName(CancellationReason reason) {
    switch (reason) {
        case CancellationReason::userRejected:
            return "userRejected";
        case CancellationReason::userCanceled:
            return "userCanceled";
        case CancellationReason::notEnoughSpace:
            return "notEnoughSpace";
        case CancellationReason::unsupportedType:
            return "unsupportedType";
        case CancellationReason::timedOut:
            return "timedOut";
    }
    return "unknown";
}

std::string describe(NearbyError::Kind kind, const std::string& detail, CancellationReason reason) {
    switch (kind) {
        case NearbyError::Kind::protocolError:
            return "protocolError(" + detail + ")";
        case NearbyError::Kind::requiredFieldMissing:
            return "requiredFieldMissing(" + detail + ")";
        case NearbyError::Kind::canceled:
            return "canceled(" + reasonName(reason) + ")";
        case NearbyError::Kind::ukey2:
            return "ukey2";
        case NearbyError::Kind::inputOutput:
            return "inputOutput(" + detail + ")";
        case NearbyError::Kind::transport:
            return "transport(" + detail + ")";
        case NearbyError::Kind::parse:
            return "parse(" + detail + ")";
    }
    return detail;
}

}  // namespace

// The base is initialized before the members, so describe() reads `detail` while it is still
// whole; only then is it moved into detail_.
NearbyError::NearbyError(Kind kind, std::string detail, CancellationReason reason)
    : Error(describe(kind, detail, reason)),
      kind_(kind),
      detail_(std::move(detail)),
      reason_(reason) {}

NearbyError NearbyError::canceled(CancellationReason reason) {
    return {Kind::canceled, {}, reason};
}

}  // namespace quorveline::nearby
