// Offline frames sealed with fixed keys, so that mutations get past the
// signature and reach payload reassembly, the Sharing frames, the offer and
// the file handling of the receiver. The first byte picks the starting state.

#include <cstdint>

#include "NearbyShare/engine/secure_channel.h"
#include "nearby_fuzzing.h"

using namespace quorveline;
using namespace quorveline::nearby;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    using State = InboundNearbyConnection::State;
    static const State states[] = {State::sentConnectionResponse, State::sentPairedKeyResult,
                                   State::receivedPairedKeyResult, State::waitingForUserConsent};
    const SecureChannelKeys keys{Bytes(32, 1), Bytes(32, 2), Bytes(32, 3), Bytes(32, 4)};
    auto connection = fuzzing::newConnection();
    connection->enterSecureStateForTesting(keys, states[data[0] % 4]);
    SecureChannel sender(keys.mirrored());
    fuzzing::forEachFrame(data + 1, size - 1, [&](std::span<const std::uint8_t> frame) {
        Bytes sealed = sender.seal(frame);
        connection->processReceivedFrame(sealed);
    });
    connection.reset();
    // Cancelled timers and posted answers complete here, so nothing piles up.
    fuzzing::io().restart();
    fuzzing::io().poll();
    return 0;
}
