/*
 * Declares the two payloads as plain structs with their enums, and gives each enum the strings it
 * is written as. A payload carries its own JSON conversion, a validate for its value limits, and
 * path lists that describe its integer and optional fields. The session payload always carries a
 * ScreenInputState, while the state payload may leave it out. The string tables come last, outside
 * the namespace, because they specialize a template of quorveline::json for enums declared above
 * them.
 */
#pragma once

// "screen.session" and "screen.state": what we tell the tablet about its
// stream and the phase of its session. We only write them; the strict reading
// and validation serve the receiving side and the tests.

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

enum class ScreenCodec { h264, hevc };
enum class ScreenMime { avc, hevc };
// How the tablet is told the picture gets refreshed.
enum class ScreenRefresh { idr, repeat, none };
enum class ScreenInputOffReason { accessibility, disabled, mirrorOff };

// In the video picture's pixels; nothing ties it to the picture's size.
struct ScreenRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;

    json::Json toJson() const;
    static ScreenRect fromJson(const json::Json& object);
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// Whether the tablet's touches are injected here, and if not, why.
struct ScreenInputState {
    bool enabled = false;
    // Nothing ties this to enabled: fromJson accepts a disabled state without a reason, so a
    // reader must cope with its absence.
    std::optional<ScreenInputOffReason> reason;

    json::Json toJson() const;
    static ScreenInputState fromJson(const json::Json& object);
    friend bool operator==(const ScreenInputState&, const ScreenInputState&) = default;
};

// A default-constructed payload is not a valid one: its counts and the sides of content start at
// 0, and validate wants at least 1.
struct ScreenSessionPayload {
    std::int64_t proto = 0;
    std::int64_t session = 0;
    ScreenCodec codec = ScreenCodec::h264;
    // A separate key from codec. validate does not compare the two, so whoever fills the payload
    // has to keep the pair consistent.
    ScreenMime mime = ScreenMime::avc;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    std::int64_t bitrateKbps = 0;
    ScreenMode mode = ScreenMode::extend;
    ScreenRefresh refresh = ScreenRefresh::idr;
    ScreenRect content;
    ScreenInputState input;

    // Dotted paths reach into nested objects: six integers of the payload itself plus the four of
    // content make ten. A new integer field means a new entry here and a larger array size.
    static constexpr std::array<std::string_view, 10> integerPaths{
        "proto",       "session",   "width",     "height",    "fps",
        "bitrateKbps", "content.x", "content.y", "content.w", "content.h"};
    // The one field of this payload that fromJson reads with json::optional, inside the nested
    // input state; the other keys are required.
    static constexpr std::array<std::string_view, 1> optionalPaths{"input.reason"};

    void validate() const;
    json::Json toJson() const;
    static ScreenSessionPayload fromJson(const json::Json& object);
    friend bool operator==(const ScreenSessionPayload&, const ScreenSessionPayload&) = default;
};

enum class ScreenStateName {
    preparingDisplay,
    awaitingApproval,
    needsScreenRecording,
    macAsleep,
    macLocked,
    streaming,
};

struct ScreenStatePayload {
    ScreenStateName state = ScreenStateName::preparingDisplay;
    std::optional<ScreenInputState> input;
    // Free explanation, at most 512 UTF-16 code units.
    std::optional<std::string> detail;

    // Empty because neither the payload nor its nested input state has an integer field.
    static constexpr std::array<std::string_view, 0> integerPaths{};
    // "input.reason" is listed beside "input" because it can be missing even when input is
    // present.
    static constexpr std::array<std::string_view, 3> optionalPaths{"input", "input.reason",
                                                                   "detail"};

    void validate() const;
    json::Json toJson() const;
    static ScreenStatePayload fromJson(const json::Json& object);
    friend bool operator==(const ScreenStatePayload&, const ScreenStatePayload&) = default;
};

}  // namespace quorveline

// An explicit specialization has to be declared before anything makes the compiler instantiate
// EnumStrings for this enum, so it belongs in the header next to the enum.
template <>
struct quorveline::json::EnumStrings<quorveline::ScreenCodec> {
    using E = quorveline::ScreenCodec;
    // Keep the array size equal to the number of rows. With a size of 3 and two rows, the last
    // pair would silently become the first enumerator with an empty string.
    static constexpr std::array<std::pair<E, std::string_view>, 2> values{{
        {E::h264, "h264"},
        {E::hevc, "hevc"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::ScreenMime> {
    using E = quorveline::ScreenMime;
    // The strings are the MIME names, not the enumerator names: avc is written "video/avc".
    static constexpr std::array<std::pair<E, std::string_view>, 2> values{{
        {E::avc, "video/avc"},
        {E::hevc, "video/hevc"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::ScreenRefresh> {
    using E = quorveline::ScreenRefresh;
    static constexpr std::array<std::pair<E, std::string_view>, 3> values{{
        {E::idr, "idr"},
        {E::repeat, "repeat"},
        {E::none, "none"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::ScreenInputOffReason> {
    using E = quorveline::ScreenInputOffReason;
    // mirrorOff is written with a hyphen, so an enumerator's name cannot stand in for its string.
    static constexpr std::array<std::pair<E, std::string_view>, 3> values{{
        {E::accessibility, "accessibility"},
        {E::disabled, "disabled"},
        {E::mirrorOff, "mirror-off"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::ScreenStateName> {
    using E = quorveline::ScreenStateName;
    // Both sides of the channel depend on these spellings; renaming an enumerator is harmless,
    // while changing its string changes the message.
    static constexpr std::array<std::pair<E, std::string_view>, 6> values{{
        {E::preparingDisplay, "preparing-display"},
        {E::awaitingApproval, "awaiting-approval"},
        {E::needsScreenRecording, "needs-screen-recording"},
        {E::macAsleep, "mac-asleep"},
        {E::macLocked, "mac-locked"},
        {E::streaming, "streaming"},
    }};
};
