// Frame-decoder throughput on a bulk transfer: 256 KiB chunk frames arriving
// in 64 KiB reads, the way a TLS connection hands them over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "QuorvelineCore/protocol/frame.h"
#include "QuorvelineCore/protocol/frame_decoder.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"

using namespace quorveline;

namespace {

// Builds one byte stream of identical encoded frames and feeds it to a FrameDecoder in slices of a
// fixed size, counting the frames that come out. The stream is made once, outside the timed loop.
// One decoder serves all iterations, which works because the stream holds whole frames and so
// leaves no partial frame for the next pass.
Bytes bulkStream(std::size_t frames, std::size_t payloadSize) {
    Bytes payload(payloadSize);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 31);
    Bytes stream;
    stream.reserve(frames * (payloadSize + frameHeaderSize));
    for (std::size_t i = 0; i < frames; ++i) {
        const Bytes wire = Frame::encode(FrameType::bulk, payload);
        stream.insert(stream.end(), wire.begin(), wire.end());
    }
    return stream;
}

void decodeInReads(benchmark::State& state, std::size_t frameCount, std::size_t payloadSize,
                   std::size_t readSize) {
    const Bytes stream = bulkStream(frameCount, payloadSize);
    const std::span<const std::uint8_t> all(stream);
    FrameDecoder decoder;
    for (auto _ : state) {
        std::size_t frames = 0;
        // The last slice is usually shorter; min keeps subspan inside the stream.
        for (std::size_t pos = 0; pos < all.size(); pos += readSize) {
            auto out = decoder.push(all.subspan(pos, std::min(readSize, all.size() - pos)));
            frames += out.size();
            benchmark::DoNotOptimize(out.data());
        }
        // A decoder that lost or split frames would make the throughput meaningless, so a wrong
        // count fails the benchmark.
        if (frames != frameCount)
            state.SkipWithError("wrong frame count");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.size()));
}

void BM_BulkFrames256KiBIn64KiBReads(benchmark::State& state) {
    decodeInReads(state, 64, QuorvelineProtocol::bulkChunkSize, 64 * 1024);
}
BENCHMARK(BM_BulkFrames256KiBIn64KiBReads);

// Many small control frames per read: one compaction per read, not per frame.
void BM_SmallFramesIn64KiBReads(benchmark::State& state) {
    // One million payload bytes per iteration, with some 300 frames completed by each full read.
    decodeInReads(state, 5000, 200, 64 * 1024);
}
BENCHMARK(BM_SmallFramesIn64KiBReads);

}  // namespace
