/*
 * Builds a control message around a payload and reads the envelope back. Writing fills in the
 * envelope members and serialises the whole as bytes. Reading parses the bytes, insists on an
 * object and turns JSON read errors into CodingError, so callers of peek have one error type to
 * handle for bad input.
 */
#include "QuorvelineCore/protocol/control_message.h"

#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"

namespace quorveline::ControlMessage {

namespace detail {

Bytes encodeWithPayload(std::string_view type, json::Json payload,
                        const std::optional<std::string>& replyTo, Clock::WallTime now) {
    json::Json message = json::Json::object();
    message["v"] = QuorvelineProtocol::version;
    message["id"] = newLowercaseUuid();
    json::put(message, "re", replyTo);
    message["ts"] = epochMillis(now);
    message["type"] = std::string(type);
    message["payload"] = std::move(payload);
    const std::string text = json::write(message);
    return Bytes(text.begin(), text.end());
}

json::Json parseObject(std::span<const std::uint8_t> raw) {
    json::Json message;
    try {
        message =
            json::parse(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    } catch (const json::JsonReadError& e) {
        throw CodingError::malformed(e.message());
    }
    // An array or a bare number is valid JSON too, but has no members to read.
    if (!message.is_object())
        throw CodingError::malformed("a mensagem não é um objeto JSON");
    return message;
}

}  // namespace detail

DecodedEnvelope peek(std::span<const std::uint8_t> bytes) {
    const json::Json message = detail::parseObject(bytes);
    try {
        // The bytes are copied, so the result outlives the caller's buffer and payload() can parse
        // them again later.
        return DecodedEnvelope{Envelope::fromJson(message), Bytes(bytes.begin(), bytes.end())};
    } catch (const json::JsonReadError& e) {
        throw CodingError::malformed(e.message());
    }
}

DecodedEnvelope peek(std::string_view bytes) {
    return peek(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace quorveline::ControlMessage
