#pragma once

// Payloads of the five messages that follow one drag from the side where the
// user drags (start, edge, launch, cancel) and the receiver's refusal, and
// DragMessage, the one value that groups them. Reading checks every member
// and reports the first fault in reading order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline {

// The dragged items reached the edge that leads to the receiver. The
// constructor drops a count outside 1...maxDragCount and a stack that breaks
// its limits, as reading does; it tests nothing else.
class DragStartPayload {
  public:
    DragStartPayload(std::string dragId, std::string name, std::int64_t size,
                     std::optional<std::string> mimeType, std::optional<std::string> thumbnail,
                     DragScreen screen, std::optional<std::int64_t> count,
                     std::optional<std::vector<std::string>> stack);

    const std::string& dragId() const { return dragId_; }
    const std::string& name() const { return name_; }
    std::int64_t size() const { return size_; }
    const std::optional<std::string>& mimeType() const { return mimeType_; }
    // Standard Base64 of a JPEG.
    const std::optional<std::string>& thumbnail() const { return thumbnail_; }
    const DragScreen& screen() const { return screen_; }
    const std::optional<std::int64_t>& count() const { return count_; }
    // Standard Base64 pictures of the items behind the first.
    const std::optional<std::vector<std::string>>& stack() const { return stack_; }

    // The number of dragged items: count, else 1.
    std::int64_t quantidade() const { return count_.value_or(1); }
    // The thumbnail's bytes; none without a thumbnail or when it is not Base64.
    std::optional<Bytes> thumbnailData() const;
    // The stack pictures up to the first entry that is not Base64.
    std::vector<Bytes> stackData() const;

    json::Json toJson() const;
    static DragStartPayload fromJson(const json::Json& object);
    friend bool operator==(const DragStartPayload&, const DragStartPayload&) = default;

  private:
    std::string dragId_;
    std::string name_;
    std::int64_t size_ = 0;
    std::optional<std::string> mimeType_;
    std::optional<std::string> thumbnail_;
    DragScreen screen_;
    std::optional<std::int64_t> count_;
    std::optional<std::vector<std::string>> stack_;
};

// The items move along the edge. `y` runs along the sender's edge `side`
// (top to bottom on a side edge, left to right on a top or bottom edge).
struct DragEdgePayload {
    std::string dragId;
    double y = 0;
    double strength = 0;
    DragSide side = DragSide::left;

    json::Json toJson() const;
    static DragEdgePayload fromJson(const json::Json& object);
    friend bool operator==(const DragEdgePayload&, const DragEdgePayload&) = default;
};

// The items were dropped on the edge; the file offer of the drag follows.
struct DragLaunchPayload {
    std::string dragId;
    double y = 0;
    DragSide side = DragSide::left;
    double speedMmPerS = 0;
    double widthMm = 0;

    json::Json toJson() const;
    static DragLaunchPayload fromJson(const json::Json& object);
    friend bool operator==(const DragLaunchPayload&, const DragLaunchPayload&) = default;
};

// The items left the edge without a drop, or the drop was given up.
struct DragCancelPayload {
    std::string dragId;

    json::Json toJson() const;
    static DragCancelPayload fromJson(const json::Json& object);
    friend bool operator==(const DragCancelPayload&, const DragCancelPayload&) = default;
};

// Why a receiver refuses a drag. Reading never fails: anything unknown,
// absent or not a string is `failed`.
enum class DragRefuseReason { disabled, busy, failed };

struct DragRefusePayload {
    std::string dragId;
    DragRefuseReason reason = DragRefuseReason::failed;

    json::Json toJson() const;
    static DragRefusePayload fromJson(const json::Json& object);
    friend bool operator==(const DragRefusePayload&, const DragRefusePayload&) = default;
};

// One of the five per-drag messages.
class DragMessage {
  public:
    using Payload = std::variant<DragStartPayload, DragEdgePayload, DragLaunchPayload,
                                 DragCancelPayload, DragRefusePayload>;

    // Implicit: every payload is the message of its case.
    DragMessage(Payload payload) : payload_(std::move(payload)) {}

    const Payload& payload() const { return payload_; }
    // The wire type of the case ("drag.start", "drag.edge", ...).
    std::string_view type() const;
    const std::string& dragId() const;
    // The side of an edge or launch message; none for the others.
    std::optional<DragSide> lado() const;
    json::Json payloadJson() const;

    // True for the five per-drag wire types; "drag.arrange" and "drag.color"
    // are not among them.
    static bool isPerDragType(std::string_view type);
    // The message of a per-drag type read from its payload object; nullopt for
    // any other type (the payload is then not looked at). Throws
    // json::JsonReadError when the payload breaks a rule of its type.
    static std::optional<DragMessage> fromPayload(std::string_view type, const json::Json& payload);

    // The whole control message of this case, as the envelope writer makes it.
    Bytes encode(const std::optional<std::string>& replyTo, Clock::WallTime now) const;
    // The per-drag message an envelope carries; nullopt for any other type,
    // whose payload is then not read. Throws ControlMessage::CodingError when a
    // per-drag payload breaks a rule of its type.
    static std::optional<DragMessage> ler(const ControlMessage::DecodedEnvelope& decoded);

    friend bool operator==(const DragMessage&, const DragMessage&) = default;

  private:
    Payload payload_;
};

// Reads and checks a drag id: the text of a UUID in either case, kept as it
// arrived. Exposed for the refusal of an unreadable start, which still
// answers with the drag id when that one reads.
std::string readDragId(const json::Json& object);

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::DragRefuseReason> {
    using R = quorveline::DragRefuseReason;
    static constexpr std::array<std::pair<R, std::string_view>, 3> values{{
        {R::disabled, "disabled"},
        {R::busy, "busy"},
        {R::failed, "failed"},
    }};
    static constexpr R fallback = R::failed;
};
