// Cable record decoder throughput: the largest DATA records (262152 bytes)
// arriving in 64 KiB reads, as the accessory's bulk IN transfers hand them over.
// Next to it, a plain copy of the same bytes in the same pieces, as reference.
// Target: at least 2 GB/s on one core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <span>
#include <vector>

#include "QuorvelineCore/screen/aoa_link.h"

using namespace quorveline;

namespace {

constexpr std::size_t kRecords = 64;
constexpr std::size_t kRead = 65536;

std::vector<std::uint8_t> dataStream() {
    std::vector<std::uint8_t> body(AoaLink::maxData);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<std::uint8_t>(i * 31);
    const auto record = AoaLink::encodeData(body);
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < kRecords; ++i)
        stream.insert(stream.end(), record.begin(), record.end());
    return stream;
}

void BM_AoaDecoderDataIn64KiBReads(benchmark::State& state) {
    const auto stream = dataStream();
    const std::span<const std::uint8_t> all(stream);
    AoaLinkDecoder decoder;
    for (auto _ : state) {
        std::size_t records = 0;
        for (std::size_t at = 0; at < all.size(); at += kRead) {
            auto out = decoder.push(all.subspan(at, std::min(kRead, all.size() - at)));
            records += out.size();
            benchmark::DoNotOptimize(out.data());
        }
        if (records != kRecords)
            state.SkipWithError("records lost");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_AoaDecoderDataIn64KiBReads);

// Reference: each piece copied once into a buffer the size of a record.
void BM_ReferenceCopyIn64KiBReads(benchmark::State& state) {
    const auto stream = dataStream();
    std::vector<std::uint8_t> buffer(kRead);
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += kRead) {
            const std::size_t n = std::min(kRead, stream.size() - at);
            std::memcpy(buffer.data(), stream.data() + at, n);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ReferenceCopyIn64KiBReads);

}  // namespace
