#pragma once

// Payloads of the seven mirror signalling messages: request and answer from
// us, response, offer and statistics from the device, ICE candidates and stop
// both ways. Every enumeration reads strictly except the stop's cause.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "QuorvelineCore/common/json.h"

namespace quorveline {

// `automatic` is the quality written "auto".
enum class MirrorQuality { automatic, p1080, p720 };
enum class MirrorSource { screen, camera };
enum class MirrorFacing { front, back };
enum class MirrorDeclineReason { declined, permissionDenied, unsupported, busy };
enum class MirrorStopReason { user, revoked, disconnected, error };
// A finer cause of a stop; reading is forgiving: anything unknown is none.
enum class MirrorStopCause { screenLocked };

struct MirrorLimits {
    std::int64_t maxLongSide;
    std::int64_t maxFps;
    friend bool operator==(const MirrorLimits&, const MirrorLimits&) = default;
};

// The longer picture side in pixels and the frame rate a quality asks for.
MirrorLimits limits(MirrorQuality quality);

// The limits always come from the quality when we build a request; a decoded
// request keeps them as written.
class MirrorRequestPayload {
  public:
    MirrorRequestPayload(std::string mirrorId, MirrorQuality quality, MirrorSource source,
                         std::optional<MirrorFacing> facing);

    const std::string& mirrorId() const { return mirrorId_; }
    MirrorQuality quality() const { return quality_; }
    std::int64_t maxLongSide() const { return maxLongSide_; }
    std::int64_t maxFps() const { return maxFps_; }
    MirrorSource source() const { return source_; }
    const std::optional<MirrorFacing>& facing() const { return facing_; }

    json::Json toJson() const;
    static MirrorRequestPayload fromJson(const json::Json& object);
    friend bool operator==(const MirrorRequestPayload&, const MirrorRequestPayload&) = default;

  private:
    std::string mirrorId_;
    MirrorQuality quality_;
    std::int64_t maxLongSide_;
    std::int64_t maxFps_;
    MirrorSource source_;
    std::optional<MirrorFacing> facing_;
};

struct MirrorResponsePayload {
    std::string mirrorId;
    bool accept = false;
    std::optional<MirrorDeclineReason> reason;

    json::Json toJson() const;
    static MirrorResponsePayload fromJson(const json::Json& object);
    friend bool operator==(const MirrorResponsePayload&, const MirrorResponsePayload&) = default;
};

// Payload of both the offer and the answer.
struct MirrorSdpPayload {
    std::string mirrorId;
    std::string sdp;

    json::Json toJson() const;
    static MirrorSdpPayload fromJson(const json::Json& object);
    friend bool operator==(const MirrorSdpPayload&, const MirrorSdpPayload&) = default;
};

// A candidate whose media index does not fit 32 bits does not read, so the
// candidate is dropped rather than handed on.
struct MirrorIcePayload {
    std::string mirrorId;
    std::string candidate;
    std::optional<std::string> sdpMid;
    std::optional<std::int32_t> sdpMLineIndex;

    json::Json toJson() const;
    static MirrorIcePayload fromJson(const json::Json& object);
    friend bool operator==(const MirrorIcePayload&, const MirrorIcePayload&) = default;
};

struct MirrorStatsPayload {
    std::string mirrorId;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;
    double kbps = 0;
    std::optional<double> rttMillis;
    std::optional<bool> screenOn;

    json::Json toJson() const;
    static MirrorStatsPayload fromJson(const json::Json& object);
    friend bool operator==(const MirrorStatsPayload&, const MirrorStatsPayload&) = default;
};

struct MirrorStopPayload {
    std::string mirrorId;
    MirrorStopReason reason = MirrorStopReason::user;
    std::optional<std::string> detail;
    std::optional<MirrorStopCause> cause;

    json::Json toJson() const;
    static MirrorStopPayload fromJson(const json::Json& object);
    friend bool operator==(const MirrorStopPayload&, const MirrorStopPayload&) = default;
};

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::MirrorQuality> {
    using E = quorveline::MirrorQuality;
    static constexpr std::array<std::pair<E, std::string_view>, 3> values{{
        {E::automatic, "auto"},
        {E::p1080, "p1080"},
        {E::p720, "p720"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::MirrorSource> {
    using E = quorveline::MirrorSource;
    static constexpr std::array<std::pair<E, std::string_view>, 2> values{{
        {E::screen, "screen"},
        {E::camera, "camera"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::MirrorFacing> {
    using E = quorveline::MirrorFacing;
    static constexpr std::array<std::pair<E, std::string_view>, 2> values{{
        {E::front, "front"},
        {E::back, "back"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::MirrorDeclineReason> {
    using E = quorveline::MirrorDeclineReason;
    static constexpr std::array<std::pair<E, std::string_view>, 4> values{{
        {E::declined, "declined"},
        {E::permissionDenied, "permission_denied"},
        {E::unsupported, "unsupported"},
        {E::busy, "busy"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::MirrorStopReason> {
    using E = quorveline::MirrorStopReason;
    static constexpr std::array<std::pair<E, std::string_view>, 4> values{{
        {E::user, "user"},
        {E::revoked, "revoked"},
        {E::disconnected, "disconnected"},
        {E::error, "error"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::MirrorStopCause> {
    using E = quorveline::MirrorStopCause;
    static constexpr std::array<std::pair<E, std::string_view>, 1> values{{
        {E::screenLocked, "screen_locked"},
    }};
};
