#pragma once

// Payloads of the four remote-control messages: request and input from us,
// response from the device, stop both ways. Input events are only written
// here; we never read them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvelineCore/common/json.h"

namespace quorveline {

// The most events in one "control.input"; a longer list goes out in batches.
inline constexpr std::size_t maxControlEventsPerMessage = 32;

enum class ControlDeclineReason { declined, serviceDisabled, noMirror, notLocal, unsupported };
enum class ControlStopReason {
    user,
    mirrorEnded,
    serviceDisabled,
    disconnected,
    rateLimited,
    error
};
enum class ControlKey { back, home, recents, notifications, enter, backspace };

// A point in the mirrored picture as fractions of its width and height. The
// constructor clamps into [0, 1] (a value that is not a number becomes 0);
// reading keeps the numbers as written.
class ControlPoint {
  public:
    ControlPoint(double x, double y);

    double x() const { return x_; }
    double y() const { return y_; }

    json::Json toJson() const;
    static ControlPoint fromJson(const json::Json& object);
    friend bool operator==(const ControlPoint&, const ControlPoint&) = default;

  private:
    struct Unclamped {};
    ControlPoint(double x, double y, Unclamped) : x_(x), y_(y) {}

    double x_;
    double y_;
};

struct ControlTap {
    ControlPoint at;
    std::int64_t durationMillis;
    friend bool operator==(const ControlTap&, const ControlTap&) = default;
};

struct ControlSwipe {
    std::vector<ControlPoint> path;
    std::int64_t durationMillis;
    friend bool operator==(const ControlSwipe&, const ControlSwipe&) = default;
};

struct ControlKeyPress {
    ControlKey key;
    friend bool operator==(const ControlKeyPress&, const ControlKeyPress&) = default;
};

struct ControlText {
    std::string text;
    friend bool operator==(const ControlText&, const ControlText&) = default;
};

// One input event, written as an object whose "kind" names the case.
using ControlEvent = std::variant<ControlTap, ControlSwipe, ControlKeyPress, ControlText>;

json::Json controlEventToJson(const ControlEvent& event);

struct ControlRequestPayload {
    std::string controlId;
    std::string mirrorId;

    json::Json toJson() const;
    static ControlRequestPayload fromJson(const json::Json& object);
    friend bool operator==(const ControlRequestPayload&, const ControlRequestPayload&) = default;
};

struct ControlResponsePayload {
    std::string controlId;
    bool accept = false;
    std::optional<ControlDeclineReason> reason;

    json::Json toJson() const;
    static ControlResponsePayload fromJson(const json::Json& object);
    friend bool operator==(const ControlResponsePayload&, const ControlResponsePayload&) = default;
};

struct ControlInputPayload {
    std::string controlId;
    std::vector<ControlEvent> events;

    // Consecutive payloads of at most maxControlEventsPerMessage events each,
    // in order and with the same control id; none for no events.
    static std::vector<ControlInputPayload> inBatches(const std::string& controlId,
                                                      const std::vector<ControlEvent>& events);

    json::Json toJson() const;
    // Always throws: input events are never read on this side.
    static ControlInputPayload fromJson(const json::Json& object);
    friend bool operator==(const ControlInputPayload&, const ControlInputPayload&) = default;
};

struct ControlStopPayload {
    std::string controlId;
    ControlStopReason reason = ControlStopReason::user;
    std::optional<std::string> detail;

    json::Json toJson() const;
    static ControlStopPayload fromJson(const json::Json& object);
    friend bool operator==(const ControlStopPayload&, const ControlStopPayload&) = default;
};

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::ControlDeclineReason> {
    using E = quorveline::ControlDeclineReason;
    static constexpr std::array<std::pair<E, std::string_view>, 5> values{{
        {E::declined, "declined"},
        {E::serviceDisabled, "service_disabled"},
        {E::noMirror, "no_mirror"},
        {E::notLocal, "not_local"},
        {E::unsupported, "unsupported"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::ControlStopReason> {
    using E = quorveline::ControlStopReason;
    static constexpr std::array<std::pair<E, std::string_view>, 6> values{{
        {E::user, "user"},
        {E::mirrorEnded, "mirror_ended"},
        {E::serviceDisabled, "service_disabled"},
        {E::disconnected, "disconnected"},
        {E::rateLimited, "rate_limited"},
        {E::error, "error"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::ControlKey> {
    using E = quorveline::ControlKey;
    static constexpr std::array<std::pair<E, std::string_view>, 6> values{{
        {E::back, "back"},
        {E::home, "home"},
        {E::recents, "recents"},
        {E::notifications, "notifications"},
        {E::enter, "enter"},
        {E::backspace, "backspace"},
    }};
};
