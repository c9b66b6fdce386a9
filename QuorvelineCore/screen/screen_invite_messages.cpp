/*
 * Reads, writes and checks the screen invitation and the tablet's answer to it. fromJson settles
 * presence and types; validate() then tests the form of the values, with requireScreenId shared so
 * that both messages agree on what a screen id looks like.
 */
#include "QuorvelineCore/screen/screen_invite_messages.h"

#include <algorithm>

#include "QuorvelineCore/common/uuid.h"

namespace quorveline {

namespace {

// 32 bytes are 256 bits. At 6 bits a character, 42 characters hold only 252, so a 43rd carries the
// last 4.
constexpr std::size_t tokenLength = 43;

// Explicit ranges keep the test to ASCII and independent of the locale. '+', '/' and the padding
// '=' are refused.
bool isBase64URLCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

void requireScreenId(const std::string& screenId) {
    if (!Uuid::isCanonical(screenId))
        throw ScreenJSON::Error("screenId não é uuid");
}

}  // namespace

// Judges the form only; whether a token was ever issued is for ScreenInviteTokens::consume to find
// out.
bool isScreenTokenText(std::string_view text) {
    return text.size() == tokenLength && std::ranges::all_of(text, isBase64URLCharacter);
}

void ScreenInvitePayload::validate() const {
    requireScreenId(screenId);
    if (!isScreenTokenText(token))
        throw ScreenJSON::Error("token não é base64url de 32 bytes");
    if (expiresInMs <= 0)
        throw ScreenJSON::Error("expiresInMs precisa ser positivo");
}

json::Json ScreenInvitePayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "screenId", screenId);
    json::put(j, "token", token);
    json::put(j, "mode", mode);
    json::put(j, "expiresInMs", expiresInMs);
    return j;
}

ScreenInvitePayload ScreenInvitePayload::fromJson(const json::Json& object) {
    json::requireObject(object);
    // Filled by position: the id and the token are both strings, so a swap here would compile.
    return {
        json::required<std::string>(object, "screenId"),
        json::required<std::string>(object, "token"),
        json::required<ScreenMode>(object, "mode"),
        json::required<std::int64_t>(object, "expiresInMs"),
    };
}

void ScreenInviteResponsePayload::validate() const {
    requireScreenId(screenId);
}

json::Json ScreenInviteResponsePayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "screenId", screenId);
    json::put(j, "accepted", accepted);
    json::put(j, "reason", reason);
    return j;
}

ScreenInviteResponsePayload ScreenInviteResponsePayload::fromJson(const json::Json& object) {
    json::requireObject(object);
    return {
        json::required<std::string>(object, "screenId"),
        json::required<bool>(object, "accepted"),
        json::optional<ScreenInviteDeclineReason>(object, "reason"),
    };
}

}  // namespace quorveline
