#pragma once

#include <string>

#include "QuorvelineCore/common/error.h"

namespace quorveline::nearby {

// Why a transfer ended by a decision.
enum class CancellationReason {
    userRejected,
    userCanceled,
    notEnoughSpace,
    unsupportedType,
    timedOut
};

// The engine's one error type. Texts are short English phrases, as peers and
// tools of this protocol print them.
class NearbyError : public Error {
  public:
    enum class Kind {
        protocolError,         // the peer broke the protocol; detail says how
        requiredFieldMissing,  // detail names the field path, alternatives joined by "|"
        canceled,
        ukey2,
        inputOutput,  // a file operation failed; detail has the system's reason
        transport,    // the socket failed; detail has the system's reason
        parse,        // a message did not decode; detail names the message
    };

    static NearbyError protocol(std::string text) { return {Kind::protocolError, std::move(text)}; }
    static NearbyError requiredFieldMissing(std::string path) {
        return {Kind::requiredFieldMissing, std::move(path)};
    }
    static NearbyError canceled(CancellationReason reason);
    static NearbyError ukey2() { return {Kind::ukey2, {}}; }
    static NearbyError inputOutput(std::string reason) {
        return {Kind::inputOutput, std::move(reason)};
    }
    static NearbyError transport(std::string reason) {
        return {Kind::transport, std::move(reason)};
    }
    static NearbyError parse(std::string message) { return {Kind::parse, std::move(message)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    CancellationReason reason() const { return reason_; }

    friend bool operator==(const NearbyError& a, const NearbyError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_ && a.reason_ == b.reason_;
    }

  private:
    NearbyError(Kind kind, std::string detail, CancellationReason reason = {});
    Kind kind_;
    std::string detail_;
    CancellationReason reason_;
};

}  // namespace quorveline::nearby
