// Converts arbitrary bytes from AVCC with each length-field size and checks
// that a conversion that succeeds splits back into the same units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "QuorvelineScreen/video/annex_b.h"

using namespace quorveline;

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

// The units of a well-formed AVCC input, read independently.
std::vector<BytesDeVideo> unidades(std::span<const std::uint8_t> b, int prefixo) {
    std::vector<BytesDeVideo> u;
    std::size_t p = 0;
    while (p < b.size()) {
        std::size_t n = 0;
        for (int i = 0; i < prefixo; ++i)
            n = (n << 8) | b[p + static_cast<std::size_t>(i)];
        p += static_cast<std::size_t>(prefixo);
        u.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(p),
                       b.begin() + static_cast<std::ptrdiff_t>(p + n));
        p += n;
    }
    return u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const int prefixo : {1, 2, 3, 4}) {
        const auto annexB = avccParaAnnexB(bytes, prefixo);
        if (!annexB)
            continue;
        check(prefixo != 3);
        const auto esperadas = unidades(bytes, prefixo);
        check(annexB->size() == size + esperadas.size() * (4 - static_cast<std::size_t>(prefixo)));
        check(*annexB == juntarAnnexB(esperadas));
        // Splitting gives the units back when none of them hides a start code.
        bool limpas = true;
        for (const auto& u : esperadas)
            limpas = limpas &&
                     dividirAnnexB(juntarAnnexB(std::vector<BytesDeVideo>{u})).size() == 1 &&
                     dividirAnnexB(juntarAnnexB(std::vector<BytesDeVideo>{u})).front() == u;
        if (limpas)
            check(dividirAnnexB(*annexB) == esperadas);
    }
    return 0;
}
