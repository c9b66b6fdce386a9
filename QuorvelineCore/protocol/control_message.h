#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/protocol/envelope.h"

// Writing and reading the JSON envelope of a control message. Reading goes in
// two stages so a receiver can route on the type before it commits to a
// payload record: peek() reads the envelope and keeps the raw bytes, payload()
// later reads the "payload" member of those same bytes as the chosen record.
namespace quorveline::ControlMessage {

// A message that cannot be read. The detail is for logs only.
class CodingError : public Error {
  public:
    enum class Kind { malformed };

    static CodingError malformed(const std::string& detail) {
        return CodingError(Kind::malformed, detail);
    }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

    friend bool operator==(const CodingError& a, const CodingError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

  private:
    CodingError(Kind kind, const std::string& detail)
        : Error("mensagem malformada: " + detail), kind_(kind), detail_(detail) {}

    Kind kind_;
    std::string detail_;
};

// The result of the first reading stage.
struct DecodedEnvelope {
    Envelope envelope;
    // The whole message exactly as received.
    Bytes raw;

    friend bool operator==(const DecodedEnvelope&, const DecodedEnvelope&) = default;
};

namespace detail {
Bytes encodeWithPayload(std::string_view type, json::Json payload,
                        const std::optional<std::string>& replyTo, Clock::WallTime now);
// Parses the raw message as an object; throws CodingError.
json::Json parseObject(std::span<const std::uint8_t> raw);
}  // namespace detail

// The message as compact JSON with sorted keys, under a new lower-case UUID
// id, with "re" only when it answers a message and "ts" in whole milliseconds
// of `now`. A payload holding a non-finite number throws json::JsonWriteError
// unchanged: nothing is written.
template <json::Record T>
Bytes encode(std::string_view type, const T& payload, const std::optional<std::string>& replyTo,
             Clock::WallTime now) {
    return detail::encodeWithPayload(type, json::Codec<T>::encode(payload), replyTo, now);
}

// First stage: reads "v", "id", "re", "ts" and "type"; throws CodingError.
DecodedEnvelope peek(std::span<const std::uint8_t> bytes);
DecodedEnvelope peek(std::string_view bytes);

// Second stage: reads the "payload" member as T; throws CodingError, also for
// a payload the record's own checks refuse.
template <json::Record T>
T payload(const DecodedEnvelope& decoded) {
    const json::Json message = detail::parseObject(decoded.raw);
    try {
        return json::required<T>(message, "payload");
    } catch (const Error& e) {
        throw CodingError::malformed(e.message());
    } catch (const json::Json::exception& e) {
        throw CodingError::malformed(e.what());
    }
}

// The same, with none for a payload that does not decode.
template <json::Record T>
std::optional<T> tryPayload(const DecodedEnvelope& decoded) {
    try {
        return payload<T>(decoded);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace quorveline::ControlMessage
