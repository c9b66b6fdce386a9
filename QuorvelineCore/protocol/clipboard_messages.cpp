/*
 * Turns the four clipboard payload records into JSON and back. Each toJson builds an object, and
 * the matching fromJson reads the same keys, throwing when a required member is missing or has the
 * wrong type. Optional fields that hold nothing are left out of the object. No record can be read
 * without its clipboardId.
 */
#include "QuorvelineCore/protocol/clipboard_messages.h"

#include "QuorvelineCore/protocol/wire_values.h"

namespace quorveline {

json::Json ClipboardPushPayload::toJson() const {
    return json::Json{{"clipboardId", clipboardId},
                      {"text", text},
                      {"truncated", truncated},
                      {"manual", manual},
                      {"sensitive", sensitive}};
}

ClipboardPushPayload ClipboardPushPayload::fromJson(const json::Json& object) {
    ClipboardPushPayload p;
    p.clipboardId = json::required<std::string>(object, "clipboardId");
    p.text = json::required<std::string>(object, "text");
    // The sender may leave out these three flags. Each then reads as false, although toJson writes
    // all of them.
    p.truncated = json::optional<bool>(object, "truncated").value_or(false);
    p.manual = json::optional<bool>(object, "manual").value_or(false);
    p.sensitive = json::optional<bool>(object, "sensitive").value_or(false);
    return p;
}

json::Json ClipboardRequestPayload::toJson() const {
    return json::Json{{"clipboardId", clipboardId}};
}

ClipboardRequestPayload ClipboardRequestPayload::fromJson(const json::Json& object) {
    return {json::required<std::string>(object, "clipboardId")};
}

json::Json ClipboardResponsePayload::toJson() const {
    // truncated is written even when the response has no text, so text and reason are the only
    // members whose presence varies.
    json::Json object{{"clipboardId", clipboardId}, {"truncated", truncated}};
    json::put(object, "text", text);
    json::put(object, "reason", reason);
    return object;
}

ClipboardResponsePayload ClipboardResponsePayload::fromJson(const json::Json& object) {
    ClipboardResponsePayload p;
    p.clipboardId = json::required<std::string>(object, "clipboardId");
    p.text = json::optional<std::string>(object, "text");
    p.truncated = json::optional<bool>(object, "truncated").value_or(false);
    p.reason = json::optional<ClipboardUnavailableReason>(object, "reason");
    return p;
}

json::Json ClipboardAckPayload::toJson() const {
    json::Json object{{"clipboardId", clipboardId}, {"ok", ok}};
    json::put(object, "reason", reason);
    return object;
}

ClipboardAckPayload ClipboardAckPayload::fromJson(const json::Json& object) {
    ClipboardAckPayload p;
    p.clipboardId = json::required<std::string>(object, "clipboardId");
    p.ok = json::required<bool>(object, "ok");
    // An absent or null reason leaves the field empty. Other values go through decodeForgiving, so
    // a string this side does not know becomes failed instead of costing the whole ack.
    if (const auto it = object.find("reason"); it != object.end() && !it->is_null())
        p.reason = decodeForgiving<ClipboardAckReason>(*it);
    return p;
}

}  // namespace quorveline
