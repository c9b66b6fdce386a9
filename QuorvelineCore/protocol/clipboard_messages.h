#pragma once

// Payloads of the four clipboard messages (push, request, response, ack) and
// the size limits of clipboard content.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/protocol/clipboard_text.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"

namespace quorveline {

// Largest clipboard text, in UTF-8 bytes, put into a push or a response; a
// longer text is cut with ClipboardText::truncate and flagged. Receivers take
// longer texts as they are.
inline constexpr std::size_t maxClipboardBytes = 262144;
// Largest clipboard text as written in the message's JSON, between its
// quotes: a frame less what the envelope and the other members take (a few
// hundred bytes). Escaping makes a control character six bytes, so 262144 of
// them would not fit in one frame.
inline constexpr std::size_t maxClipboardJsonBytes = QuorvelineProtocol::maxFramePayload - 4096;
// The text a push or a response carries: cut to maxClipboardBytes and to
// maxClipboardJsonBytes once escaped, between two scalars.
inline ClipboardText::Cut cutClipboardText(std::string_view text) {
    return ClipboardText::truncate(text, maxClipboardBytes, maxClipboardJsonBytes);
}
// Largest clipboard image, sent as a one-file transfer rather than a message.
inline constexpr std::size_t maxClipboardImageBytes = 33554432;

// Why a response carries no text. Reading: an unknown string gives `unknown`
// (written "?"), a value that is not a string fails the payload.
enum class ClipboardUnavailableReason { unavailable, empty, denied, unsupportedContent, unknown };

// Why a push was not taken. Reading never fails: anything unknown is `failed`.
enum class ClipboardAckReason { denied, tooLarge, unsupportedContent, failed };

struct ClipboardPushPayload {
    std::string clipboardId;
    std::string text;
    bool truncated = false;
    bool manual = false;
    bool sensitive = false;

    json::Json toJson() const;
    static ClipboardPushPayload fromJson(const json::Json& object);
    friend bool operator==(const ClipboardPushPayload&, const ClipboardPushPayload&) = default;
};

struct ClipboardRequestPayload {
    std::string clipboardId;

    json::Json toJson() const;
    static ClipboardRequestPayload fromJson(const json::Json& object);
    friend bool operator==(const ClipboardRequestPayload&,
                           const ClipboardRequestPayload&) = default;
};

struct ClipboardResponsePayload {
    std::string clipboardId;
    std::optional<std::string> text;
    bool truncated = false;
    std::optional<ClipboardUnavailableReason> reason;

    json::Json toJson() const;
    static ClipboardResponsePayload fromJson(const json::Json& object);
    friend bool operator==(const ClipboardResponsePayload&,
                           const ClipboardResponsePayload&) = default;
};

struct ClipboardAckPayload {
    std::string clipboardId;
    bool ok = false;
    std::optional<ClipboardAckReason> reason;

    json::Json toJson() const;
    static ClipboardAckPayload fromJson(const json::Json& object);
    friend bool operator==(const ClipboardAckPayload&, const ClipboardAckPayload&) = default;
};

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::ClipboardUnavailableReason> {
    using R = quorveline::ClipboardUnavailableReason;
    static constexpr std::array<std::pair<R, std::string_view>, 5> values{{
        {R::unavailable, "unavailable"},
        {R::empty, "empty"},
        {R::denied, "denied"},
        {R::unsupportedContent, "unsupported_content"},
        {R::unknown, "?"},
    }};
    static constexpr R fallback = R::unknown;
};

template <>
struct quorveline::json::EnumStrings<quorveline::ClipboardAckReason> {
    using R = quorveline::ClipboardAckReason;
    static constexpr std::array<std::pair<R, std::string_view>, 4> values{{
        {R::denied, "denied"},
        {R::tooLarge, "too_large"},
        {R::unsupportedContent, "unsupported_content"},
        {R::failed, "failed"},
    }};
    static constexpr R fallback = R::failed;
};
