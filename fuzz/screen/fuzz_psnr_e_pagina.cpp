// The still-screen check's own pixel loops on arbitrary sizes: the banded
// PSNR on planes that may be short or empty, and the page of text on
// pictures of any size; every figure stays between 0 and 99.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "QuorvelineScreen/sondas/pagina_de_texto.h"
#include "QuorvelineScreen/sondas/psnr_por_faixas.h"

using namespace quorveline;

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const std::int64_t largura = data[0] % 80;
    const std::int64_t altura = data[1] % 80;
    const std::int64_t faixa = static_cast<std::int8_t>(data[2]) % 24;
    const auto resto = std::span<const std::uint8_t>(data + 4, size - 4);
    // The two planes share the input: the second starts where `data[3]` says.
    const std::size_t corte = std::min<std::size_t>(data[3] * 16u, resto.size());
    const auto m =
        medirPsnrPorFaixas(resto.first(corte), resto.subspan(corte), largura, altura, faixa);
    check(m.total >= 0 && m.total <= 99 && m.piorFaixa >= 0 && m.piorFaixa <= 99);

    ImagemNV12 pagina(largura * 4, altura * 4);
    desenharPaginaDeTexto(pagina);
    return 0;
}
