// Frames into the sender in each state: plain ones right after the client init
// (the server init and its checks), and frames sealed with fixed keys in every
// secure state (paired keys, the receiver's answer, cancels, stray payloads).
// The first byte picks the mode, the state and what is being sent.

#include <cstdint>
#include <fstream>

#include "NearbyShare/engine/secure_channel.h"
#include "NearbyShare/sender/outbound_nearby_connection.h"
#include "nearby_fuzzing.h"

using namespace quorveline;
using namespace quorveline::nearby;

namespace {

const std::filesystem::path& smallFile() {
    static const std::filesystem::path path = [] {
        const auto file = fuzzing::scratchDownloads().parent_path() / "enviar.txt";
        std::ofstream(file) << "conteúdo de teste";
        return file;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    fuzzing::silenceLog();
    using State = OutboundNearbyConnection::State;
    static const State states[] = {State::sentPairedKeyEncryption, State::sentPairedKeyResult,
                                   State::sentIntroduction, State::sendingFiles};
    const std::uint8_t pick = data[0];
    std::vector<ShareItem> items;
    if (pick & 0x10)
        items.push_back(ShareItem::ofLink("https://exemplo.com/x"));
    else
        items.push_back(ShareItem::ofFile(smallFile()));
    OutboundNearbyConnection::Options options;
    options.ownEndpointId = "FUZZ";
    options.computerName = "fuzz";
    auto connection =
        OutboundNearbyConnection::create(std::make_shared<fuzzing::DroppingTransport>(), "PEER",
                                         asio::make_strand(fuzzing::io()), items, options);
    const SecureChannelKeys keys{Bytes(32, 1), Bytes(32, 2), Bytes(32, 3), Bytes(32, 4)};
    SecureChannel receiver(keys.mirrored());
    const bool secure = pick & 1;
    if (secure)
        connection->enterSecureStateForTesting(keys, states[(pick >> 1) % 4]);
    else
        connection->begin();
    fuzzing::forEachFrame(data + 1, size - 1, [&](std::span<const std::uint8_t> frame) {
        Bytes bytes = secure ? receiver.seal(frame) : Bytes(frame.begin(), frame.end());
        connection->processReceivedFrame(bytes);
    });
    connection.reset();
    fuzzing::io().restart();
    fuzzing::io().poll();
    return 0;
}
