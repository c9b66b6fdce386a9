// Feeds arbitrary bytes to FrameDecoder::push whole and cut into pieces, and
// checks that both agree: same frames, same error text, and every byte either
// handed out in a frame or still buffered.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QuorvelineCore/protocol/frame_decoder.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"

using namespace quorveline;

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

std::size_t wireSize(const std::vector<Frame>& frames) {
    std::size_t n = 0;
    for (const auto& f : frames)
        n += frameHeaderSize + f.payload.size();
    return n;
}

// The frames written back are exactly the bytes at the front of the stream.
bool arePrefixOf(const std::vector<Frame>& frames, std::span<const std::uint8_t> stream) {
    Bytes rewritten;
    for (const auto& f : frames) {
        const Bytes wire = f.encoded();
        rewritten.insert(rewritten.end(), wire.begin(), wire.end());
    }
    return rewritten.size() <= stream.size() &&
           std::equal(rewritten.begin(), rewritten.end(), stream.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses how the rest is cut.
    std::uint32_t state = data[0] * 2654435761u + 1;
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    FrameDecoder whole;
    std::vector<Frame> wholeFrames;
    std::optional<std::string> wholeError;
    try {
        wholeFrames = whole.push(input);
    } catch (const FramingError& e) {
        wholeError = e.message();
        check(e.isFatal());
        check(whole.bufferedBytes() == input.size());
    }
    if (!wholeError) {
        check(arePrefixOf(wholeFrames, input));
        check(wireSize(wholeFrames) + whole.bufferedBytes() == input.size());
    }

    FrameDecoder cut;
    std::vector<Frame> cutFrames;
    std::optional<std::string> cutError;
    std::size_t pos = 0;
    while (pos < input.size() || pos == 0) {
        state = state * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(input.size() - pos, (state >> 16) % 600);
        try {
            // What lies ahead is a large frame's announced size, or nothing.
            const std::size_t ahead = cut.largePayloadAhead();
            check(ahead == 0 || (ahead >= FrameDecoder::inPlaceThreshold &&
                                 ahead <= QuorvelineProtocol::maxFramePayload));
            const auto frames = cut.push(input.subspan(pos, piece));
            cutFrames.insert(cutFrames.end(), frames.begin(), frames.end());
        } catch (const FramingError& e) {
            cutError = e.message();
            pos += piece;
            // Nothing of the failing push was handed out; all of it is held.
            check(wireSize(cutFrames) + cut.bufferedBytes() == pos);
            break;
        }
        pos += piece;
        if (input.empty())
            break;
    }

    check(cutError == wholeError);
    if (wholeError) {
        // Frames handed out before the failure came from the front of the stream.
        check(arePrefixOf(cutFrames, input));
        // The error repeats until reset.
        try {
            cut.push(std::span<const std::uint8_t>());
            check(false);
        } catch (const FramingError& e) {
            check(e.message() == *wholeError);
        }
    } else {
        check(cutFrames == wholeFrames);
        check(cut.bufferedBytes() == whole.bufferedBytes());
    }
    return 0;
}
