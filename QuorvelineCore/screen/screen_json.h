#pragma once

// Reading and writing the payloads of the extra display's JSON messages. They
// use the control envelope but are read more strictly than other control
// payloads: a number at an integer member must be written as an integer (no
// fraction, no exponent, even when whole), an optional member may be left out
// but never be null, and each record checks its own bounds after decoding.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/protocol/control_message.h"

namespace quorveline::ScreenJSON {

// Every failure of a strict read, the record checks included. The message is
// what the peer gets to see.
class Error : public quorveline::Error {
  public:
    using quorveline::Error::Error;
};

// A strictly read payload record:
// - `integerPaths`: where a JSON number must be an integer. Paths are member
//   names joined by "."; a component ending in "[]" names an array and the rest
//   of the path applies to each element ("modes[].w").
// - `optionalPaths`: optional members, which may be absent but not null.
// - `validate() const` (optional): the record's own checks, throwing Error.
template <typename T>
concept ScreenPayload = json::Record<T> && requires {
    std::span<const std::string_view>(T::integerPaths);
    std::span<const std::string_view>(T::optionalPaths);
};

namespace detail {

std::vector<std::string_view> splitPath(std::string_view path);
// Both throw Error for the first offence; anything they cannot walk to passes.
void checkInteger(const json::Json& value, std::span<const std::string_view> components,
                  std::string_view full);
void checkNotNull(const json::Json& value, std::span<const std::string_view> components,
                  std::string_view full);
void checkPaths(const json::Json& object, std::span<const std::string_view> integerPaths,
                std::span<const std::string_view> optionalPaths);

// The parsed "payload" member of a whole message (a null member counts as
// present); throws Error("envelope sem payload").
json::Json envelopePayload(std::span<const std::uint8_t> raw);
// A bare payload document; throws Error("JSON inválido: ...").
json::Json parseDocument(std::span<const std::uint8_t> data);
[[noreturn]] void throwUnreadable(const std::string& description);

}  // namespace detail

// The strict checks, the typed decode and the record's validation of one parsed
// payload value. The checks run on the parsed tree, which keeps whether each
// number was written as an integer.
template <ScreenPayload T>
T decodeObject(const json::Json& object) {
    detail::checkPaths(object, T::integerPaths, T::optionalPaths);
    T record = [&]() -> T {
        try {
            return T::fromJson(object);
        } catch (const json::JsonReadError& e) {
            detail::throwUnreadable(e.message());
        } catch (const json::Json::exception& e) {
            detail::throwUnreadable(e.what());
        }
    }();
    if constexpr (requires { record.validate(); }) {
        record.validate();
    }
    return record;
}

// Reads the "payload" member of a message received and peeked at by the
// control envelope reader (only its raw bytes are read).
template <ScreenPayload T>
T payload(const ControlMessage::DecodedEnvelope& decoded) {
    return decodeObject<T>(detail::envelopePayload(decoded.raw));
}

// Reads a bare payload document (no envelope).
template <ScreenPayload T>
T decode(std::span<const std::uint8_t> data) {
    return decodeObject<T>(detail::parseDocument(data));
}

template <ScreenPayload T>
T decode(std::string_view data) {
    return decode<T>(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Compact JSON with sorted keys; absent optional members are left out.
// Throws json::JsonWriteError for a non-finite number.
template <ScreenPayload T>
Bytes encode(const T& record) {
    const std::string text = json::write(record.toJson());
    return Bytes(text.begin(), text.end());
}

}  // namespace quorveline::ScreenJSON
