// Feeds arbitrary bytes, as a whole message, to the strict screen payload
// reader of each record (invitations, hello, session, state). Nothing but ScreenJSON::Error may
// escape; whatever reads must write back and read again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/screen/screen_hello.h"
#include "QuorvelineCore/screen/screen_invite_messages.h"
#include "QuorvelineCore/screen/screen_json.h"
#include "QuorvelineCore/screen/screen_session_messages.h"

using namespace quorveline;

namespace {

template <ScreenJSON::ScreenPayload T>
void roundTrip(const ControlMessage::DecodedEnvelope& decoded) {
    std::optional<T> record;
    try {
        record = ScreenJSON::payload<T>(decoded);
    } catch (const ScreenJSON::Error&) {
        return;
    }
    if (!(ScreenJSON::decode<T>(ScreenJSON::encode(*record)) == *record))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ControlMessage::DecodedEnvelope decoded{{}, Bytes(data, data + size)};
    roundTrip<ScreenInvitePayload>(decoded);
    roundTrip<ScreenInviteResponsePayload>(decoded);
    roundTrip<ScreenCableHintPayload>(decoded);
    roundTrip<ScreenHelloPayload>(decoded);
    roundTrip<ScreenSessionPayload>(decoded);
    roundTrip<ScreenStatePayload>(decoded);
    return 0;
}
