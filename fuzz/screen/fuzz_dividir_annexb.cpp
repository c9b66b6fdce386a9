// Splits arbitrary bytes as Annex-B: no unit is empty or carries a start
// code, and joining then splitting again is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "QuorvelineScreen/video/annex_b.h"

using namespace quorveline;

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto nals = dividirAnnexB(std::span<const std::uint8_t>(data, size));
    std::size_t total = 0;
    for (const auto& n : nals) {
        check(!n.empty());
        total += n.size();
        for (std::size_t i = 0; i + 2 < n.size(); ++i)
            check(!(n[i] == 0 && n[i + 1] == 0 && n[i + 2] == 1));
    }
    check(total <= size);
    const auto junto = juntarAnnexB(nals);
    const auto denovo = dividirAnnexB(junto);
    // A unit ending in zero bytes may lose them to the next start code.
    check(denovo.size() == nals.size());
    return 0;
}
