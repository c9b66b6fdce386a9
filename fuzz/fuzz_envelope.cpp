// Feeds arbitrary bytes to ControlMessage::peek and to the payload reader of
// every session, pairing, device-state and transfer record. Whatever reads
// must write back and read again to the same value; nothing but CodingError
// may escape a reader. Also checks that the JSON writer's text parses back to
// the value it was written from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/device_state_message.h"
#include "QuorvelineCore/protocol/pairing_messages.h"
#include "QuorvelineCore/protocol/session_messages.h"
#include "QuorvelineCore/protocol/transfer_messages.h"

using namespace quorveline;

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

template <json::Record T>
void roundTrip(const ControlMessage::DecodedEnvelope& decoded) {
    T record;
    try {
        record = ControlMessage::payload<T>(decoded);
    } catch (const ControlMessage::CodingError&) {
        return;
    }
    const auto written = ControlMessage::encode(decoded.envelope.type, record, decoded.envelope.re,
                                                Clock::WallTime{});
    const auto again = ControlMessage::peek(written);
    check(again.envelope.type == decoded.envelope.type);
    check(again.envelope.re == decoded.envelope.re);
    check(ControlMessage::payload<T>(again) == record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    try {
        const json::Json value =
            json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        check(json::parse(json::write(value)) == value);
    } catch (const json::JsonReadError&) {
    }

    ControlMessage::DecodedEnvelope decoded;
    try {
        decoded = ControlMessage::peek(input);
    } catch (const ControlMessage::CodingError&) {
        return 0;
    }
    check(std::equal(decoded.raw.begin(), decoded.raw.end(), input.begin()) &&
          decoded.raw.size() == size);

    roundTrip<HelloPayload>(decoded);
    roundTrip<HelloAckPayload>(decoded);
    roundTrip<ErrorPayload>(decoded);
    roundTrip<PairRequestPayload>(decoded);
    roundTrip<PairInvitePayload>(decoded);
    roundTrip<PairResultPayload>(decoded);
    roundTrip<DeviceStatePayload>(decoded);
    roundTrip<OfferedFilePayload>(decoded);
    roundTrip<TransferOfferPayload>(decoded);
    roundTrip<TransferResponsePayload>(decoded);
    roundTrip<TransferCompletePayload>(decoded);
    roundTrip<TransferCancelPayload>(decoded);
    roundTrip<TransferProgressPayload>(decoded);
    return 0;
}
