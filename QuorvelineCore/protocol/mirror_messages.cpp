/*
 * Turns the mirror signalling payloads into JSON objects and back. Each toJson() writes the keys
 * that the matching fromJson() reads, so a key has to change in both. Required fields must be
 * present for a payload to read, while optional ones fall back to none or to a default. The
 * request is the one payload with derived fields: its constructor computes the limits from the
 * quality, and decoding then puts the received numbers in their place.
 */
#include "QuorvelineCore/protocol/mirror_messages.h"

#include "QuorvelineCore/protocol/wire_values.h"

namespace quorveline {

// Anything but p1080 gets the lower limits, so automatic asks for the same 1280 pixels and 30
// frames as p720. A new quality added to the enumeration would land there too unless it gets its
// own case.
MirrorLimits limits(MirrorQuality quality) {
    if (quality == MirrorQuality::p1080)
        return {1920, 60};
    return {1280, 30};
}

// The limits are looked up from the parameter, not from the member, so they do not depend on the
// order in which the members are initialised.
MirrorRequestPayload::MirrorRequestPayload(std::string mirrorId, MirrorQuality quality,
                                           MirrorSource source, std::optional<MirrorFacing> facing)
    : mirrorId_(std::move(mirrorId)),
      quality_(quality),
      maxLongSide_(limits(quality).maxLongSide),
      maxFps_(limits(quality).maxFps),
      source_(source),
      facing_(facing) {}

json::Json MirrorRequestPayload::toJson() const {
    json::Json object{{"mirrorId", mirrorId_},
                      {"quality", json::encode(quality_)},
                      {"maxLongSide", maxLongSide_},
                      {"maxFps", maxFps_},
                      {"source", json::encode(source_)}};
    json::put(object, "facing", facing_);
    return object;
}

// Builds the request through the constructor, which sets the limits from the quality, and then
// overwrites them with the numbers read. A request with "p720" and a maxLongSide of 1600 thus
// keeps 1600, not 1280, and toJson() writes 1600 again.
MirrorRequestPayload MirrorRequestPayload::fromJson(const json::Json& object) {
    auto mirrorId = json::required<std::string>(object, "mirrorId");
    const auto quality = json::required<MirrorQuality>(object, "quality");
    const auto maxLongSide = json::required<std::int64_t>(object, "maxLongSide");
    const auto maxFps = json::required<std::int64_t>(object, "maxFps");
    // A request without a source means the screen. The facing has no such default and stays none.
    const auto source =
        json::optional<MirrorSource>(object, "source").value_or(MirrorSource::screen);
    const auto facing = json::optional<MirrorFacing>(object, "facing");
    MirrorRequestPayload p(std::move(mirrorId), quality, source, facing);
    p.maxLongSide_ = maxLongSide;
    p.maxFps_ = maxFps;
    return p;
}

json::Json MirrorResponsePayload::toJson() const {
    json::Json object{{"mirrorId", mirrorId}, {"accept", accept}};
    json::put(object, "reason", reason);
    return object;
}

// accept and reason are read independently: a refusal without a reason reads, and so does an
// acceptance that carries one.
MirrorResponsePayload MirrorResponsePayload::fromJson(const json::Json& object) {
    MirrorResponsePayload p;
    p.mirrorId = json::required<std::string>(object, "mirrorId");
    p.accept = json::required<bool>(object, "accept");
    p.reason = json::optional<MirrorDeclineReason>(object, "reason");
    return p;
}

json::Json MirrorSdpPayload::toJson() const {
    return json::Json{{"mirrorId", mirrorId}, {"sdp", sdp}};
}

// The session description is taken as plain text; its contents are not parsed here.
MirrorSdpPayload MirrorSdpPayload::fromJson(const json::Json& object) {
    MirrorSdpPayload p;
    p.mirrorId = json::required<std::string>(object, "mirrorId");
    p.sdp = json::required<std::string>(object, "sdp");
    return p;
}

json::Json MirrorIcePayload::toJson() const {
    json::Json object{{"mirrorId", mirrorId}, {"candidate", candidate}};
    json::put(object, "sdpMid", sdpMid);
    json::put(object, "sdpMLineIndex", sdpMLineIndex);
    return object;
}

MirrorIcePayload MirrorIcePayload::fromJson(const json::Json& object) {
    MirrorIcePayload p;
    p.mirrorId = json::required<std::string>(object, "mirrorId");
    p.candidate = json::required<std::string>(object, "candidate");
    p.sdpMid = json::optional<std::string>(object, "sdpMid");
    p.sdpMLineIndex = json::optional<std::int32_t>(object, "sdpMLineIndex");
    return p;
}

json::Json MirrorStatsPayload::toJson() const {
    json::Json object{{"mirrorId", mirrorId},
                      {"width", width},
                      {"height", height},
                      {"fps", realJson(fps)},
                      {"kbps", realJson(kbps)}};
    // Written by hand so that the value goes through realJson() as fps and kbps do. Without a
    // measurement the key is left out.
    if (rttMillis)
        object["rttMillis"] = realJson(*rttMillis);
    json::put(object, "screenOn", screenOn);
    return object;
}

MirrorStatsPayload MirrorStatsPayload::fromJson(const json::Json& object) {
    MirrorStatsPayload p;
    p.mirrorId = json::required<std::string>(object, "mirrorId");
    p.width = json::required<std::int64_t>(object, "width");
    p.height = json::required<std::int64_t>(object, "height");
    p.fps = json::required<double>(object, "fps");
    p.kbps = json::required<double>(object, "kbps");
    p.rttMillis = json::optional<double>(object, "rttMillis");
    p.screenOn = json::optional<bool>(object, "screenOn");
    return p;
}

json::Json MirrorStopPayload::toJson() const {
    json::Json object{{"mirrorId", mirrorId}, {"reason", json::encode(reason)}};
    json::put(object, "detail", detail);
    json::put(object, "cause", cause);
    return object;
}

MirrorStopPayload MirrorStopPayload::fromJson(const json::Json& object) {
    MirrorStopPayload p;
    p.mirrorId = json::required<std::string>(object, "mirrorId");
    p.reason = json::required<MirrorStopReason>(object, "reason");
    p.detail = json::optional<std::string>(object, "detail");
    // Read by hand because a strict read would reject the whole stop over a detail. A missing key
    // or a value such as 5 leaves the cause none, and "screen_locked" gives screenLocked. The
    // is_string() test has to come first, since get_ref() throws on a value of another type.
    if (const auto it = object.find("cause"); it != object.end() && it->is_string())
        p.cause = json::enumFromString<MirrorStopCause>(it->get_ref<const std::string&>());
    return p;
}

}  // namespace quorveline
