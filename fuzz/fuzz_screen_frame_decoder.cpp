// Feeds arbitrary bytes to ScreenFrameDecoder::push whole and cut in two, and
// checks that both agree (same items, same error text); then hands every
// delivered payload to the record decoder of its type, which may refuse it
// only with ScreenFramingError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QuorvelineCore/screen/screen_records.h"
#include "QuorvelineCore/screen/screen_wire.h"

using namespace quorveline;

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

// An error leaves buffered at 0, because decodeInPieces returns before setting it; the count means
// something only when error is empty.
struct Outcome {
    std::vector<ScreenWireItem> items;
    std::optional<std::string> error;
    std::int64_t buffered = 0;
};

// One decoder takes both pieces, so whatever it holds after the first carries into the second. cut
// must not exceed data.size(), as first and subspan need. With cut equal to the size, the second
// push is empty.
Outcome decodeInPieces(std::span<const std::uint8_t> data, std::size_t cut) {
    Outcome outcome;
    ScreenFrameDecoder decoder;
    for (const auto piece : {data.first(cut), data.subspan(cut)}) {
        try {
            for (auto& item : decoder.push(piece))
                outcome.items.push_back(std::move(item));
        } catch (const ScreenFramingError& error) {
            // Items from a push that throws are lost, since it never returns them; those of an
            // earlier push stay in the outcome.
            outcome.error = error.message();
            // A failed decoder keeps failing the same way.
            try {
                // The empty push brings no new bytes, so the error it must raise can only come
                // from what the decoder remembers. check aborts rather than throws, so the handler
                // below cannot swallow a missing error.
                decoder.push({});
                check(false);
            } catch (const ScreenFramingError& again) {
                check(again.message() == error.message());
            }
            return outcome;
        }
    }
    outcome.buffered = decoder.bufferedBytes();
    return outcome;
}

// Aborts on any ScreenFramingError, including one raised when a re-encoded record is decoded
// again.
void readRecord(const ScreenWireItem::Frame& frame) {
    const std::span<const std::uint8_t> p = frame.payload;
    try {
        switch (frame.type) {
            case ScreenFrameType::frame:
                (void)ScreenFrameHeader::decode(p);
                break;
            case ScreenFrameType::frameStats: {
                const auto stats = ScreenFrameStats::decode(p);
                check(ScreenFrameStats::decode(stats.encode()) == stats);
                break;
            }
            case ScreenFrameType::requestIdr:
                (void)ScreenRequestIdr::decode(p);
                break;
            case ScreenFrameType::ping:
                check(ScreenPing::decode(ScreenPing::encode(ScreenPing::decode(p))) ==
                      ScreenPing::decode(p));
                break;
            case ScreenFrameType::pong: {
                const auto pong = ScreenPong::decode(p);
                check(ScreenPong::decode(pong.encode()) == pong);
                break;
            }
            case ScreenFrameType::bye: {
                const auto bye = ScreenBye::decode(p);
                // This record is held to a size bound, not to equality after a round trip: one
                // byte plus at most byeMaxText.
                check(bye.encode().size() <= 1 + ScreenWire::byeMaxText);
                (void)bye.describeForLog();
                break;
            }
            case ScreenFrameType::input: {
                const auto input = ScreenInputEvent::decode(p);
                check(ScreenInputEvent::decode(input.encode()) == input);
                break;
            }
            // Types with no case here get only the envelope checks made by the caller.
            default:
                break;
        }
    } catch (const ScreenFramingError&) {
        // every window starts at its decoder's minimum
        check(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // The modulus is size + 1 so that the cut can fall at either end as well as inside. With 5
    // bytes and a first byte of 200, 200 % 6 = 2 gives pieces of 2 and 3 bytes. The first byte is
    // also part of the decoded stream.
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    const Outcome whole = decodeInPieces(bytes, size);
    const Outcome pieces = decodeInPieces(bytes, cut);
    check(whole.error == pieces.error);
    // On an error the first piece may have delivered what the whole did not.
    if (!whole.error) {
        check(whole.items == pieces.items);
        // Bytes of an unfinished frame must be counted alike however the input arrived.
        check(whole.buffered == pieces.buffered);
    }
    for (const auto& item : whole.items) {
        if (const auto* frame = item.asFrame()) {
            check(ScreenWire::isAccepted(frame->type));
            const auto rewritten = ScreenWire::encode(frame->type, frame->payload);
            check(rewritten.size() == frame->payload.size() + ScreenWire::envelopeSize);
            readRecord(*frame);
        } else {
            // Relies on an item that is not a frame being a discarded one; asDiscarded is
            // dereferenced without a test.
            check(!ScreenWire::isAccepted(item.asDiscarded()->type));
        }
    }
    return 0;
}
