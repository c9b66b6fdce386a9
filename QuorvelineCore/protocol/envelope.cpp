/*
 * Converts the envelope members to and from a JSON object under the same five keys, so a key
 * changed in one direction must be changed in the other.
 */
#include "QuorvelineCore/protocol/envelope.h"

namespace quorveline {

json::Json Envelope::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "v", v);
    json::put(j, "id", id);
    json::put(j, "re", re);
    json::put(j, "ts", ts);
    json::put(j, "type", type);
    return j;
}

Envelope Envelope::fromJson(const json::Json& j) {
    return Envelope{
        .v = json::required<std::int64_t>(j, "v"),
        .id = json::required<std::string>(j, "id"),
        .re = json::optional<std::string>(j, "re"),
        .ts = json::required<std::int64_t>(j, "ts"),
        .type = json::required<std::string>(j, "type"),
    };
}

}  // namespace quorveline
