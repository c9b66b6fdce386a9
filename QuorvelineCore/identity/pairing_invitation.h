#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/random.h"

namespace quorveline {

// A failure to write or read an invitation URI. `field` is the query key it
// concerns, absent when it concerns the URI as a whole.
class PairingUriError : public Error {
  public:
    explicit PairingUriError(std::string message, std::optional<std::string> field = std::nullopt);

    const std::string& message() const { return message_; }
    const std::optional<std::string>& field() const { return field_; }
    // The message, followed by " (parâmetro: <key>)" when there is a field.
    std::string description() const { return what(); }

    bool operator==(const PairingUriError& other) const {
        return message_ == other.message_ && field_ == other.field_;
    }

  private:
    std::string message_;
    std::optional<std::string> field_;
};

// What the QR code carries: who the inviting computer is (device id, name,
// pinned certificate fingerprint), the one-time secret of the pairing window,
// and where its control server listens when known.
//
// URI: quorveline://pair?v=1&id=<device id>&fp=<b64url>&psk=<b64url>&n=<name>
//      [&a=<IPv4>][&p=<port>]
struct PairingInvitation {
    std::int64_t protocolVersion = 1;
    std::string deviceId;
    Bytes fingerprint;
    Bytes token;  // secret: never logged
    std::string displayName;
    std::optional<std::string> address;
    std::optional<std::uint16_t> port;

    bool operator==(const PairingInvitation&) const = default;

    // 32 bytes from the secure random source; throws RandomSourceError.
    static Bytes generateToken();

    // Throws PairingUriError.
    std::string uriString() const;
    // Throws PairingUriError.
    static PairingInvitation parse(std::string_view text);
    // parse() with every error as a PairingUriError value.
    static std::variant<PairingInvitation, PairingUriError> safeParse(std::string_view text);
};

}  // namespace quorveline
