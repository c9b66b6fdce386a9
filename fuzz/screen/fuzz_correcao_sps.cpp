// Corrects arbitrary bytes as an SPS: the result is the input unless it was
// "corrigido", and a corrected unit walks again as "nenhuma" with the same
// reference count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "QuorvelineScreen/video/bits.h"
#include "QuorvelineScreen/video/correcao_sps.h"

using namespace quorveline;

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> entrada(data, size);
    const auto r = CorrecaoSPS::corrigir(entrada);
    const std::vector<std::uint8_t> original(entrada.begin(), entrada.end());
    if (r.acao != "corrigido") {
        check(r.acao == "nenhuma" || r.acao == "aviso-nao-corrigido");
        check(r.nal == original);
        return 0;
    }
    check(r.analise.has_value() && !r.analise->naoTratavel);
    check(!r.nal.empty() && r.nal[0] == data[0]);
    // Emulation prevention is complete: removing and adding it is stable.
    const auto rbsp = desfazerPrevencao(r.nal, 1);
    const auto protegido = refazerPrevencao(rbsp);
    check(std::vector<std::uint8_t>(r.nal.begin() + 1, r.nal.end()) == protegido);
    const auto segunda = CorrecaoSPS::corrigir(r.nal);
    check(segunda.acao == "nenhuma");
    check(segunda.analise && segunda.analise->maxRef == r.analise->maxRef);
    check(segunda.analise->reorder == 0);
    return 0;
}
