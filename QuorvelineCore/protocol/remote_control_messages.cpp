/*
 * Turns remote-control payloads into JSON objects and reads back the ones that can arrive here.
 * Input goes one way: inBatches splits a list of events, each batch's toJson passes its events to
 * controlEventToJson, and the matching fromJson refuses to read. Points are clamped when code
 * builds them but not when they are read.
 */
#include "QuorvelineCore/protocol/remote_control_messages.h"

#include <algorithm>
#include <cmath>

#include "QuorvelineCore/protocol/wire_values.h"

namespace quorveline {

namespace {

double clampUnit(double v) {
    // The negated test also catches NaN, for which every comparison is false; `v < 0` would let it
    // through. So -0.2 and NaN give 0, 0.4 stays, and 1.7 becomes 1 below.
    if (!(v >= 0))
        return 0;
    return std::min(v, 1.0);
}

}  // namespace

ControlPoint::ControlPoint(double x, double y) : x_(clampUnit(x)), y_(clampUnit(y)) {}

json::Json ControlPoint::toJson() const {
    return json::Json{{"x", realJson(x_)}, {"y", realJson(y_)}};
}

ControlPoint ControlPoint::fromJson(const json::Json& object) {
    const auto x = json::required<double>(object, "x");
    const auto y = json::required<double>(object, "y");
    // The tag selects the private constructor that skips clampUnit: a received x of 1.2 stays 1.2,
    // so users of a read point can't assume [0, 1].
    return ControlPoint(x, y, Unclamped{});
}

json::Json controlEventToJson(const ControlEvent& event) {
    // std::visit needs an overload for each alternative, so a new event type in ControlEvent also
    // needs its case and its "kind" here.
    struct Writer {
        json::Json operator()(const ControlTap& tap) const {
            return json::Json{
                {"kind", "tap"}, {"at", tap.at.toJson()}, {"durationMillis", tap.durationMillis}};
        }
        json::Json operator()(const ControlSwipe& swipe) const {
            return json::Json{{"kind", "swipe"},
                              {"path", json::encode(swipe.path)},
                              {"durationMillis", swipe.durationMillis}};
        }
        json::Json operator()(const ControlKeyPress& press) const {
            return json::Json{{"kind", "key"}, {"key", json::encode(press.key)}};
        }
        json::Json operator()(const ControlText& text) const {
            return json::Json{{"kind", "text"}, {"text", text.text}};
        }
    };
    return std::visit(Writer{}, event);
}

json::Json ControlRequestPayload::toJson() const {
    return json::Json{{"controlId", controlId}, {"mirrorId", mirrorId}};
}

ControlRequestPayload ControlRequestPayload::fromJson(const json::Json& object) {
    ControlRequestPayload p;
    p.controlId = json::required<std::string>(object, "controlId");
    p.mirrorId = json::required<std::string>(object, "mirrorId");
    return p;
}

json::Json ControlResponsePayload::toJson() const {
    json::Json object{{"controlId", controlId}, {"accept", accept}};
    json::put(object, "reason", reason);
    return object;
}

ControlResponsePayload ControlResponsePayload::fromJson(const json::Json& object) {
    ControlResponsePayload p;
    p.controlId = json::required<std::string>(object, "controlId");
    p.accept = json::required<bool>(object, "accept");
    // Read whatever `accept` says: an acceptance with a reason and a refusal without one both get
    // through.
    p.reason = json::optional<ControlDeclineReason>(object, "reason");
    return p;
}

std::vector<ControlInputPayload> ControlInputPayload::inBatches(
    const std::string& controlId, const std::vector<ControlEvent>& events) {
    std::vector<ControlInputPayload> batches;
    // 70 events start batches at 0, 32 and 64, giving 32, 32 and 6 events; the min keeps the last
    // range inside the list.
    for (std::size_t from = 0; from < events.size(); from += maxControlEventsPerMessage) {
        const auto to = std::min(events.size(), from + maxControlEventsPerMessage);
        batches.push_back({controlId, {events.begin() + from, events.begin() + to}});
    }
    return batches;
}

json::Json ControlInputPayload::toJson() const {
    // Created as an array up front so that a payload without events still writes an empty list.
    json::Json list = json::Json::array();
    for (const auto& event : events)
        list.push_back(controlEventToJson(event));
    return json::Json{{"controlId", controlId}, {"events", std::move(list)}};
}

ControlInputPayload ControlInputPayload::fromJson(const json::Json&) {
    throw json::JsonReadError("control.input não é lido pelo Mac");
}

json::Json ControlStopPayload::toJson() const {
    json::Json object{{"controlId", controlId}, {"reason", json::encode(reason)}};
    json::put(object, "detail", detail);
    return object;
}

ControlStopPayload ControlStopPayload::fromJson(const json::Json& object) {
    ControlStopPayload p;
    p.controlId = json::required<std::string>(object, "controlId");
    // Required here, so the member's default of `user` only matters for payloads built in code.
    p.reason = json::required<ControlStopReason>(object, "reason");
    p.detail = json::optional<std::string>(object, "detail");
    return p;
}

}  // namespace quorveline
