/*
 * Converts the session and state payloads to JSON objects and back, one key per field, and checks
 * their ranges. Each fromJson first calls json::requireObject, then builds its struct in one
 * braced list, so keys are read in member order. The conversions do not call validate themselves:
 * the limits on counts, rectangle and detail are a separate step.
 */
#include "QuorvelineCore/screen/screen_session_messages.h"

#include "QuorvelineCore/common/unicode_text.h"

namespace quorveline {

json::Json ScreenRect::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "x", x);
    json::put(j, "y", y);
    json::put(j, "w", w);
    json::put(j, "h", h);
    return j;
}

ScreenRect ScreenRect::fromJson(const json::Json& object) {
    json::requireObject(object);
    // Values land in the members by position, so this order must follow the declaration in
    // ScreenRect. All four share one type, and a swapped pair would still compile.
    return {json::required<std::int64_t>(object, "x"), json::required<std::int64_t>(object, "y"),
            json::required<std::int64_t>(object, "w"), json::required<std::int64_t>(object, "h")};
}

json::Json ScreenInputState::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "enabled", enabled);
    json::put(j, "reason", reason);
    return j;
}

ScreenInputState ScreenInputState::fromJson(const json::Json& object) {
    json::requireObject(object);
    return {json::required<bool>(object, "enabled"),
            json::optional<ScreenInputOffReason>(object, "reason")};
}

void ScreenSessionPayload::validate() const {
    // Zero and negative counts are refused and 1 is the lowest that passes; there is no upper
    // bound, so an fps of 100000 gets through.
    for (const auto count : {proto, session, width, height, fps, bitrateKbps}) {
        if (count < 1)
            throw ScreenJSON::Error("campo numérico da session fora da faixa");
    }
    // The origin may be 0 but each side needs at least 1: 0,0,1,1 passes and 0,0,0,1 throws.
    if (content.x < 0 || content.y < 0 || content.w < 1 || content.h < 1)
        throw ScreenJSON::Error("content inválido");
}

json::Json ScreenSessionPayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "proto", proto);
    json::put(j, "session", session);
    json::put(j, "codec", codec);
    json::put(j, "mime", mime);
    json::put(j, "width", width);
    json::put(j, "height", height);
    json::put(j, "fps", fps);
    json::put(j, "bitrateKbps", bitrateKbps);
    json::put(j, "mode", mode);
    json::put(j, "refresh", refresh);
    json::put(j, "content", content);
    json::put(j, "input", input);
    return j;
}

ScreenSessionPayload ScreenSessionPayload::fromJson(const json::Json& object) {
    json::requireObject(object);
    // Positional again: width and height, or fps and bitrateKbps, could trade places here without
    // a compile error.
    return {json::required<std::int64_t>(object, "proto"),
            json::required<std::int64_t>(object, "session"),
            json::required<ScreenCodec>(object, "codec"),
            json::required<ScreenMime>(object, "mime"),
            json::required<std::int64_t>(object, "width"),
            json::required<std::int64_t>(object, "height"),
            json::required<std::int64_t>(object, "fps"),
            json::required<std::int64_t>(object, "bitrateKbps"),
            json::required<ScreenMode>(object, "mode"),
            json::required<ScreenRefresh>(object, "refresh"),
            json::required<ScreenRect>(object, "content"),
            json::required<ScreenInputState>(object, "input")};
}

void ScreenStatePayload::validate() const {
    // Counted in UTF-16 units, not bytes: a character outside the basic plane takes two, so 256 of
    // them reach 512 and pass, and 257 throw. An absent detail is not checked.
    if (detail && unicode::utf16Length(*detail) > 512)
        throw ScreenJSON::Error("detail longo demais");
}

json::Json ScreenStatePayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "state", state);
    json::put(j, "input", input);
    json::put(j, "detail", detail);
    return j;
}

ScreenStatePayload ScreenStatePayload::fromJson(const json::Json& object) {
    json::requireObject(object);
    return {json::required<ScreenStateName>(object, "state"),
            json::optional<ScreenInputState>(object, "input"),
            json::optional<std::string>(object, "detail")};
}

}  // namespace quorveline
