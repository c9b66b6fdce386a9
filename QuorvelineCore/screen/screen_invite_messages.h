#pragma once

// Payloads of the three control-channel messages of the extra display: the
// invitation we send, the tablet's answer and the tablet's cable hint. They
// are read with ScreenJSON; validate() runs only after reading, never on
// construction or before sending.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/screen/screen_json.h"
#include "QuorvelineCore/screen/screen_mode.h"

namespace quorveline {

// The form of a one-shot invitation token: exactly 43 characters of the
// base64url alphabet, no padding (32 random bytes).
bool isScreenTokenText(std::string_view text);

// "screen.invite", from us to the tablet.
struct ScreenInvitePayload {
    // A UUID in 8-4-4-4-12 text form, either case.
    std::string screenId;
    std::string token;
    ScreenMode mode = ScreenMode::extend;
    // Validity from sending, in milliseconds.
    std::int64_t expiresInMs = 0;

    static constexpr std::array<std::string_view, 1> integerPaths{"expiresInMs"};
    static constexpr std::array<std::string_view, 0> optionalPaths{};
    // Throws ScreenJSON::Error with the first failing check.
    void validate() const;

    json::Json toJson() const;
    static ScreenInvitePayload fromJson(const json::Json& object);
    friend bool operator==(const ScreenInvitePayload&, const ScreenInvitePayload&) = default;
};

enum class ScreenInviteDeclineReason { declined, busy, unsupported };

// "screen.invite_response", from the tablet. Any combination of `accepted`
// and `reason` is valid.
struct ScreenInviteResponsePayload {
    std::string screenId;
    bool accepted = false;
    std::optional<ScreenInviteDeclineReason> reason;

    static constexpr std::array<std::string_view, 0> integerPaths{};
    static constexpr std::array<std::string_view, 1> optionalPaths{"reason"};
    void validate() const;

    json::Json toJson() const;
    static ScreenInviteResponsePayload fromJson(const json::Json& object);
    friend bool operator==(const ScreenInviteResponsePayload&,
                           const ScreenInviteResponsePayload&) = default;
};

// "screen.cable_hint", from a tablet on the cable. Written as an empty object;
// reading takes nothing from the payload, so any value is accepted.
struct ScreenCableHintPayload {
    static constexpr std::array<std::string_view, 0> integerPaths{};
    static constexpr std::array<std::string_view, 0> optionalPaths{};

    json::Json toJson() const { return json::Json::object(); }
    static ScreenCableHintPayload fromJson(const json::Json&) { return {}; }
    friend bool operator==(const ScreenCableHintPayload&, const ScreenCableHintPayload&) = default;
};

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::ScreenInviteDeclineReason> {
    using E = quorveline::ScreenInviteDeclineReason;
    static constexpr std::array<std::pair<E, std::string_view>, 3> values{{
        {E::declined, "declined"},
        {E::busy, "busy"},
        {E::unsupported, "unsupported"},
    }};
};
