/*
 * Compares two luma planes in one pass, summing squared differences band by band. Each band's sum
 * gives that band's figure and then joins the running sum for the whole picture.
 */
#include "QuorvelineScreen/sondas/psnr_por_faixas.h"

#include <algorithm>
#include <cmath>

namespace quorveline {

namespace {

// 65025 is 255 squared, so a mean squared error of 65.025 gives 30 dB. No error at all would
// divide by zero; it gets 99, which also caps tiny errors.
double psnrDoErro(double soma, std::int64_t amostras) {
    if (amostras <= 0)
        return 0;
    const double mse = soma / static_cast<double>(amostras);
    if (mse == 0)
        return 99;
    return std::min(99.0, 10 * std::log10(65025.0 / mse));
}

}  // namespace

PsnrPorFaixas medirPsnrPorFaixas(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                 std::int64_t largura, std::int64_t altura,
                                 std::int64_t alturaDaFaixa) {
    const std::int64_t total = largura * altura;
    if (largura <= 0 || altura <= 0 || alturaDaFaixa <= 0 ||
        static_cast<std::int64_t>(a.size()) < total || static_cast<std::int64_t>(b.size()) < total)
        return {};
    PsnrPorFaixas r{0, 99};
    double somaTotal = 0;
    for (std::int64_t y0 = 0; y0 < altura; y0 += alturaDaFaixa) {
        // The last band may be shorter: 40 rows in bands of 16 give 16, 16 and 8, and its mean is
        // taken over its own 8 rows.
        const std::int64_t y1 = std::min(altura, y0 + alturaDaFaixa);
        double soma = 0;
        for (std::int64_t i = y0 * largura; i < y1 * largura; ++i) {
            const double d = static_cast<double>(a[static_cast<std::size_t>(i)]) -
                             static_cast<double>(b[static_cast<std::size_t>(i)]);
            soma += d * d;
        }
        somaTotal += soma;
        r.piorFaixa = std::min(r.piorFaixa, psnrDoErro(soma, (y1 - y0) * largura));
    }
    r.total = psnrDoErro(somaTotal, total);
    return r;
}

}  // namespace quorveline
