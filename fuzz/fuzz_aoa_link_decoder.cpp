// Feeds arbitrary bytes to AoaLinkDecoder::push whole and cut into pieces
// (the first input byte picks the cut size) and checks that both agree, that
// what is kept between pushes stays within one record, and that every record
// is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "QuorvelineCore/screen/aoa_link.h"

using namespace quorveline;

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void checkRecords(const std::vector<AoaRecord>& records) {
    for (const auto& record : records) {
        if (const auto* data = std::get_if<AoaRecord::Data>(&record.value))
            check(!data->bytes.empty() && data->bytes.size() <= AoaLink::maxData);
        if (const auto* open = std::get_if<AoaRecord::Open>(&record.value))
            check(open->version == AoaLink::version);
        if (const auto* resync = std::get_if<AoaRecord::Resync>(&record.value))
            check(resync->discarded >= 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t cut = std::size_t{data[0]} * 97 + 1;
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    AoaLinkDecoder whole;
    const auto all = whole.push(input);
    check(whole.bufferedBytes() <= 262151);
    checkRecords(all);

    AoaLinkDecoder pieces;
    std::vector<AoaRecord> got;
    for (std::size_t from = 0; from < input.size(); from += cut) {
        auto records = pieces.push(input.subspan(from, std::min(cut, input.size() - from)));
        check(pieces.bufferedBytes() <= 262151);
        got.insert(got.end(), records.begin(), records.end());
    }
    check(got == all);
    check(pieces.bufferedBytes() == whole.bufferedBytes());
    return 0;
}
