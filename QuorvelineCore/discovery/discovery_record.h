#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/protocol/platform.h"

namespace quorveline {

// Keys of the advertisement's TXT record.
namespace TXTKey {
inline constexpr std::string_view version = "v";
inline constexpr std::string_view deviceId = "id";
inline constexpr std::string_view fingerprint = "fp";
inline constexpr std::string_view displayName = "n";
inline constexpr std::string_view platform = "pf";
inline constexpr std::string_view role = "role";
}  // namespace TXTKey

// Longest display name carried in an advertisement, in UTF-8 bytes.
inline constexpr std::size_t maxDisplayNameBytes = 32;

// A TXT record that cannot be written or read. what() is the full description,
// "<message> (chave: <key>)"; message() is the bare message.
class TXTRecordError : public Error {
  public:
    explicit TXTRecordError(std::string message, std::optional<std::string> key = std::nullopt);

    const std::string& message() const { return message_; }
    const std::optional<std::string>& key() const { return key_; }
    std::string description() const { return what(); }

    bool operator==(const TXTRecordError& other) const {
        return message_ == other.message_ && key_ == other.key_;
    }

  private:
    std::string message_;
    std::optional<std::string> key_;
};

// How a device describes itself in its advertisement. The constructor checks
// nothing: encoding checks the fingerprint's length, decoding everything.
struct DiscoveryRecord {
    using TXT = std::map<std::string, std::string>;

    std::int64_t protocolVersion = 0;
    std::string deviceId;
    Bytes fingerprint;
    std::string displayName;
    Platform platform = Platform::unknown;
    ServiceRole role = ServiceRole::peer;

    bool isCompatibleVersion() const { return protocolVersion == 1; }

    // Exactly the six keys; the display name is cut to maxDisplayNameBytes.
    // Throws TXTRecordError when the fingerprint is not 32 bytes.
    TXT encodeTXT() const;

    // Strict reading of a peer's announcement; keys other than the six are
    // ignored. Throws TXTRecordError for the first problem found.
    static DiscoveryRecord decodeTXT(const TXT& txt);

    // As decodeTXT, with every failure turned into a TXTRecordError value.
    static std::variant<DiscoveryRecord, TXTRecordError> safeDecodeTXT(const TXT& txt);

    // Whole grapheme clusters from the start, within maxBytes UTF-8 bytes.
    static std::string truncateDisplayName(std::string_view name, std::size_t maxBytes);

    bool operator==(const DiscoveryRecord&) const = default;
};

}  // namespace quorveline
