// Feeds arbitrary bytes to the readers of the clipboard, drag, mirror,
// remote-control and notification payloads and to the clipboard text
// functions: a reader may only refuse with JsonReadError, and the text
// functions keep their bounds on any input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/protocol/clipboard_messages.h"
#include "QuorvelineCore/protocol/clipboard_text.h"
#include "QuorvelineCore/protocol/drag_arrange_messages.h"
#include "QuorvelineCore/protocol/drag_messages.h"
#include "QuorvelineCore/protocol/mirror_messages.h"
#include "QuorvelineCore/protocol/notification_messages.h"
#include "QuorvelineCore/protocol/remote_control_messages.h"

using namespace quorveline;

namespace {

template <typename T>
void tryRead(const json::Json& value) {
    try {
        const T record = json::decode<T>(value);
        // Whatever reads must write and read back the same.
        if (json::decode<T>(json::parse(json::write(record.toJson()))) != record)
            std::abort();
    } catch (const json::JsonReadError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::size_t budget = size == 0 ? 0 : data[0];
    const auto cut = ClipboardText::truncate(text, budget);
    if (cut.text.size() > budget || cut.truncated != (size > budget))
        std::abort();
    if (ClipboardText::preview(text, budget).size() > size + 3)
        std::abort();
    // Cut for a message: within both budgets, a prefix, and no scalar short
    // of either one.
    const std::size_t jsonBudget = size < 2 ? 0 : data[1];
    const auto fitted = ClipboardText::truncate(text, budget, jsonBudget);
    if (fitted.text.size() > budget || ClipboardText::jsonLength(fitted.text) > jsonBudget ||
        text.substr(0, fitted.text.size()) != fitted.text ||
        fitted.truncated != (fitted.text.size() < size) || fitted.text.size() > cut.text.size())
        std::abort();

    json::Json value;
    try {
        value = json::parse(text);
    } catch (const json::JsonReadError&) {
        return 0;
    }
    tryRead<ClipboardPushPayload>(value);
    tryRead<ClipboardRequestPayload>(value);
    tryRead<ClipboardResponsePayload>(value);
    tryRead<ClipboardAckPayload>(value);
    tryRead<DragStartPayload>(value);
    tryRead<DragEdgePayload>(value);
    tryRead<DragLaunchPayload>(value);
    tryRead<DragCancelPayload>(value);
    tryRead<DragRefusePayload>(value);
    tryRead<DragArrangePayload>(value);
    tryRead<DragColorPayload>(value);
    tryRead<MirrorRequestPayload>(value);
    tryRead<MirrorResponsePayload>(value);
    tryRead<MirrorSdpPayload>(value);
    tryRead<MirrorIcePayload>(value);
    tryRead<MirrorStatsPayload>(value);
    tryRead<MirrorStopPayload>(value);
    tryRead<ControlRequestPayload>(value);
    tryRead<ControlResponsePayload>(value);
    tryRead<ControlStopPayload>(value);
    tryRead<ControlPoint>(value);
    tryRead<NotificationMirrorPayload>(value);
    tryRead<NotificationRemovedPayload>(value);
    return 0;
}
