/*
 * Checks, writes and reads the payloads of the five messages of a drag, and wraps them in
 * DragMessage so they can be handled as one type. An incoming message goes from ler through
 * fromPayload to the fromJson of its record, and an outgoing one from encode through type and
 * payloadJson to the shared envelope writer. Members a drag cannot do without are checked strictly
 * and throw, while count and stack are dropped when unusable so the drag still goes on.
 */
#include "QuorvelineCore/protocol/drag_messages.h"

#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/wire_values.h"

namespace quorveline {

namespace {

// type(), isPerDragType() and fromPayload() each list these five constants, so a new type has to
// be added in all three.
constexpr std::string_view startType = DragMessageType::start;
constexpr std::string_view edgeType = DragMessageType::edge;
constexpr std::string_view launchType = DragMessageType::launch;
constexpr std::string_view cancelType = DragMessageType::cancel;
constexpr std::string_view refuseType = DragMessageType::refuse;

// A count outside 1 to maxDragCount becomes no count instead of being clamped, since a clamped
// number would be a wrong one. Both ends are accepted.
std::optional<std::int64_t> acceptedCount(std::optional<std::int64_t> count) {
    if (count && *count >= 1 && *count <= maxDragCount)
        return count;
    return std::nullopt;
}

std::optional<std::vector<std::string>> acceptedStack(
    std::optional<std::vector<std::string>> stack) {
    // The stack is kept whole or not at all: one entry over the limit drops the others too. An
    // empty list is within the limits and stays present, distinct from no stack.
    if (!stack || stack->size() > dragStackMaxExtra)
        return std::nullopt;
    for (const auto& entry : *stack) {
        if (utf16Length(entry) > maxDragStackThumbnailBase64)
            return std::nullopt;
    }
    return stack;
}

// Lenient: anything but a whole JSON number in range reads as no count.
std::optional<std::int64_t> readCount(const json::Json& object) {
    const auto it = object.find("count");
    if (it == object.end())
        return std::nullopt;
    // is_number_integer() is also true for unsigned values, so this branch takes just the signed
    // ones. A negative count passes here and is dropped later by acceptedCount.
    if (it->is_number_integer() && !it->is_number_unsigned())
        return it->get<std::int64_t>();
    // The comparison is made unsigned, before the cast, so a number above the signed 64-bit range
    // cannot turn negative. A 0 still passes and is left to acceptedCount. A number written as 3.0
    // is a float and matches neither branch.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::uint64_t(maxDragCount))
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    return std::nullopt;
}

// Lenient: anything but a list of strings reads as no stack.
std::optional<std::vector<std::string>> readStack(const json::Json& object) {
    const auto it = object.find("stack");
    if (it == object.end() || !it->is_array())
        return std::nullopt;
    std::vector<std::string> entries;
    for (const auto& entry : *it) {
        // One entry of another type discards the strings already collected, so positions never
        // shift against what the sender wrote.
        if (!entry.is_string())
            return std::nullopt;
        entries.push_back(entry.get<std::string>());
    }
    return entries;
}

// Both ends belong to the range. NaN fails the first comparison and so counts as outside.
bool inUnitRange(double v) {
    return v >= 0 && v <= 1;
}

}  // namespace

// The one reader of dragId, shared by the five payloads, so they all refuse an id that is not in
// the canonical form Uuid checks for.
std::string readDragId(const json::Json& object) {
    auto dragId = json::required<std::string>(object, "dragId");
    if (!Uuid::isCanonical(dragId))
        failAtKey("dragId", "dragId não é UUID");
    return dragId;
}

// ---- drag.start -----------------------------------------------------------

DragStartPayload::DragStartPayload(std::string dragId, std::string name, std::int64_t size,
                                   std::optional<std::string> mimeType,
                                   std::optional<std::string> thumbnail, DragScreen screen,
                                   std::optional<std::int64_t> count,
                                   std::optional<std::vector<std::string>> stack)
    : dragId_(std::move(dragId)),
      name_(std::move(name)),
      size_(size),
      mimeType_(std::move(mimeType)),
      thumbnail_(std::move(thumbnail)),
      screen_(screen),
      count_(acceptedCount(count)),
      stack_(acceptedStack(std::move(stack))) {}

// No value means either that no thumbnail came or that its base64 does not decode. The text is
// decoded again on each call.
std::optional<Bytes> DragStartPayload::thumbnailData() const {
    if (!thumbnail_)
        return std::nullopt;
    return DeviceIdentifier::base64Decode(*thumbnail_);
}

std::vector<Bytes> DragStartPayload::stackData() const {
    std::vector<Bytes> pictures;
    if (!stack_)
        return pictures;
    for (const auto& entry : *stack_) {
        auto bytes = DeviceIdentifier::base64Decode(entry);
        // Stops at the first entry that does not decode and keeps those before it. With the second
        // of three entries bad, the result holds one picture, and picture i still belongs to entry
        // i.
        if (!bytes)
            break;
        pictures.push_back(std::move(*bytes));
    }
    return pictures;
}

json::Json DragStartPayload::toJson() const {
    json::Json object{
        {"dragId", dragId_}, {"name", name_}, {"size", size_}, {"screen", screen_.toJson()}};
    json::put(object, "mimeType", mimeType_);
    json::put(object, "thumbnail", thumbnail_);
    json::put(object, "count", count_);
    json::put(object, "stack", stack_);
    return object;
}

DragStartPayload DragStartPayload::fromJson(const json::Json& object) {
    auto dragId = readDragId(object);
    auto name = json::required<std::string>(object, "name");
    const auto size = json::required<std::int64_t>(object, "size");
    auto mimeType = json::optional<std::string>(object, "mimeType");
    auto thumbnail = json::optional<std::string>(object, "thumbnail");
    const auto screen = json::required<DragScreen>(object, "screen");
    const auto count = readCount(object);
    auto stack = readStack(object);

    // Limits are checked after all members have been read, so a missing or mistyped member is
    // reported ahead of one out of range. Lengths are those utf16Length gives, not bytes, and a
    // name must have 1 to 1024.
    const auto nameLength = utf16Length(name);
    if (nameLength < 1 || nameLength > 1024)
        failAtKey("name", "nome vazio ou longo demais");
    if (size < 0)
        failAtKey("size", "tamanho negativo");
    if (mimeType && utf16Length(*mimeType) > 255)
        failAtKey("mimeType", "mimeType longo demais");
    if (thumbnail && utf16Length(*thumbnail) > maxDragThumbnailBase64)
        failAtKey("thumbnail", "miniatura acima do teto: a foto inteira não vai pelo controle");

    // count and stack arrive here with only their JSON types settled. The constructor applies
    // their limits, the same ones local callers get.
    return DragStartPayload(std::move(dragId), std::move(name), size, std::move(mimeType),
                            std::move(thumbnail), screen, count, std::move(stack));
}

// ---- drag.edge ------------------------------------------------------------

json::Json DragEdgePayload::toJson() const {
    return json::Json{{"dragId", dragId},
                      {"y", realJson(y)},
                      {"strength", realJson(strength)},
                      {"side", json::encode(side)}};
}

DragEdgePayload DragEdgePayload::fromJson(const json::Json& object) {
    DragEdgePayload p;
    p.dragId = readDragId(object);
    p.y = json::required<double>(object, "y");
    p.strength = json::required<double>(object, "strength");
    p.side = json::required<DragSide>(object, "side");
    if (!inUnitRange(p.y))
        failAtKey("y", "y fora da tela");
    if (!inUnitRange(p.strength))
        failAtKey("strength", "strength fora de [0, 1]");
    return p;
}

// ---- drag.launch ----------------------------------------------------------

json::Json DragLaunchPayload::toJson() const {
    return json::Json{{"dragId", dragId},
                      {"y", realJson(y)},
                      {"side", json::encode(side)},
                      {"speedMmPerS", realJson(speedMmPerS)},
                      {"widthMm", realJson(widthMm)}};
}

DragLaunchPayload DragLaunchPayload::fromJson(const json::Json& object) {
    DragLaunchPayload p;
    p.dragId = readDragId(object);
    p.y = json::required<double>(object, "y");
    p.side = json::required<DragSide>(object, "side");
    p.speedMmPerS = json::required<double>(object, "speedMmPerS");
    p.widthMm = json::required<double>(object, "widthMm");
    if (!inUnitRange(p.y))
        failAtKey("y", "y fora da tela");
    // The negated form refuses NaN too, which would slip through a test for being below 0 or above
    // 10000. A speed of 0 is accepted, but a width of 0 is not.
    if (!(p.speedMmPerS >= 0 && p.speedMmPerS <= 10000))
        failAtKey("speedMmPerS", "velocidade fora de [0, 10000]");
    if (!(p.widthMm > 0 && p.widthMm <= 1000))
        failAtKey("widthMm", "largura fora de (0, 1000] mm");
    return p;
}

// ---- drag.cancel, drag.refuse ---------------------------------------------

json::Json DragCancelPayload::toJson() const {
    return json::Json{{"dragId", dragId}};
}

DragCancelPayload DragCancelPayload::fromJson(const json::Json& object) {
    return {readDragId(object)};
}

json::Json DragRefusePayload::toJson() const {
    return json::Json{{"dragId", dragId}, {"reason", json::encode(reason)}};
}

DragRefusePayload DragRefusePayload::fromJson(const json::Json& object) {
    DragRefusePayload p;
    p.dragId = readDragId(object);
    // An absent reason leaves the record's default in place. A null one is present, so it goes to
    // decodeForgiving like other values.
    if (const auto it = object.find("reason"); it != object.end())
        p.reason = decodeForgiving<DragRefuseReason>(*it);
    return p;
}

// ---- DragMessage ----------------------------------------------------------

std::string_view DragMessage::type() const {
    // The index of the held alternative picks the name, so this array must keep the order of the
    // variant's types: index 2 has to be the launch payload. Reordering one without the other
    // would send payloads under the wrong type.
    static constexpr std::array<std::string_view, 5> types{startType, edgeType, launchType,
                                                           cancelType, refuseType};
    return types[payload_.index()];
}

const std::string& DragMessage::dragId() const {
    // The lambda names its reference return type because a deduced one would be a copy, leaving
    // the caller a reference to a dead string. The reference returned points into this message and
    // lasts no longer than its payload.
    return std::visit(
        [](const auto& p) -> const std::string& {
            if constexpr (std::is_same_v<std::decay_t<decltype(p)>, DragStartPayload>)
                return p.dragId();
            else
                return p.dragId;
        },
        payload_);
}

// Only edge and launch messages name a side. For start, cancel and refuse there is none to give.
std::optional<DragSide> DragMessage::lado() const {
    if (const auto* edge = std::get_if<DragEdgePayload>(&payload_))
        return edge->side;
    if (const auto* launch = std::get_if<DragLaunchPayload>(&payload_))
        return launch->side;
    return std::nullopt;
}

json::Json DragMessage::payloadJson() const {
    return std::visit([](const auto& p) { return p.toJson(); }, payload_);
}

bool DragMessage::isPerDragType(std::string_view type) {
    return type == startType || type == edgeType || type == launchType || type == cancelType ||
           type == refuseType;
}

// No value means the type is not one of the five. A known type with a bad payload throws instead,
// so the two cases stay apart.
std::optional<DragMessage> DragMessage::fromPayload(std::string_view type,
                                                    const json::Json& payload) {
    if (type == startType)
        return DragMessage(json::decode<DragStartPayload>(payload));
    if (type == edgeType)
        return DragMessage(json::decode<DragEdgePayload>(payload));
    if (type == launchType)
        return DragMessage(json::decode<DragLaunchPayload>(payload));
    if (type == cancelType)
        return DragMessage(json::decode<DragCancelPayload>(payload));
    if (type == refuseType)
        return DragMessage(json::decode<DragRefusePayload>(payload));
    return std::nullopt;
}

Bytes DragMessage::encode(const std::optional<std::string>& replyTo, Clock::WallTime now) const {
    // Calls the inner writer directly because which record is held is known only at run time,
    // while ControlMessage::encode needs it as a template argument.
    return ControlMessage::detail::encodeWithPayload(type(), payloadJson(), replyTo, now);
}

std::optional<DragMessage> DragMessage::ler(const ControlMessage::DecodedEnvelope& decoded) {
    if (!isPerDragType(decoded.envelope.type))
        return std::nullopt;
    // Stays outside the try because parseObject already throws CodingError. That is an Error
    // itself, so the handler below would wrap it a second time.
    const json::Json message = ControlMessage::detail::parseObject(decoded.raw);
    try {
        const auto it = message.find("payload");
        // A payload that is missing and one that is not an object are reported alike, before any
        // record's fromJson sees them.
        if (it == message.end() || !it->is_object()) {
            throw json::JsonReadError("payload ausente");
        }
        return fromPayload(decoded.envelope.type, *it);
    } catch (const Error& e) {
        throw ControlMessage::CodingError::malformed(e.message());
    }
}

}  // namespace quorveline
