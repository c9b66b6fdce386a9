// The self-test's pipeline (real host, session, x264, loopback TLS, simulated
// tablet decoding with libavcodec) at 1280x720 and 1920x1200, 600 frames at
// 60 fps, next to a bare loop of the same synthetic frames through the same
// encoder and decoder (no host, no TLS) measured in the same run.
//   build-cc/bench/bench_autoteste
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "QuorvelineScreen/host/tela_contratos.h"
#include "QuorvelineScreen/sondas/autoteste.h"
#include "QuorvelineScreen/sondas/decodificador_de_teste.h"
#include "QuorvelineScreen/sondas/fonte_sintetica.h"
#include "QuorvelineScreen/video/annex_b.h"
#include "QuorvelineScreen/video/codificador_vt.h"

using namespace quorveline;

namespace {

double percentil(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Encode + decode per frame in ms: the work alone, without pacing.
std::vector<double> lacoNu(std::int64_t largura, std::int64_t altura, int quadros) {
    CodificadorVT cod(largura, altura, 60, bitrateKbps(largura, altura, 60));
    DecodificadorDeTeste dec;
    std::vector<double> ms;
    for (int i = 0; i < quadros; ++i) {
        auto img = std::make_shared<ImagemNV12>(largura, altura);
        desenharPadraoDeTeste(*img, i);
        const auto t0 = std::chrono::steady_clock::now();
        std::promise<ResultadoDaCodificacao> p;
        auto f = p.get_future();
        if (!cod.codificar({img}, i, i == 0, false,
                           [&p](ResultadoDaCodificacao r) { p.set_value(std::move(r)); }))
            continue;
        const auto r = f.get();
        const auto* q = std::get_if<QuadroCodificado>(&r.valor);
        if (!q)
            continue;
        if (q->config)
            dec.configurar(dividirAnnexB(*q->config));
        dec.decodificar(q->au, i);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    return ms;
}

}  // namespace

int main() {
    for (const auto& [l, a] : {std::pair<std::int64_t, std::int64_t>{1280, 720}, {1920, 1200}}) {
        const auto r = SondasDeTela::autoteste({600, l, a, 30});
        const auto nu = lacoNu(l, a, 600);
        const double nuP95 = percentil(nu, 0.95);
        std::printf("%lldx%lld %s\n", static_cast<long long>(l), static_cast<long long>(a),
                    r.descricao().c_str());
        if (r.resumo) {
            const auto& s = *r.resumo;
            std::printf(
                "  sessao: total p50=%.2f p95=%.2f ms cap_cod p50=%.2f p95=%.2f ms "
                "desc_pct=%.2f psnr min=%.1f medio=%.1f\n",
                s.total.p50Ms, s.total.p95Ms, s.captureToEncoded.p50Ms, s.captureToEncoded.p95Ms,
                s.droppedPercent, r.psnrMin, r.psnrMedio);
            std::printf(
                "  laco nu (codificar+decodificar): p50=%.2f p95=%.2f ms; "
                "total p95 - laco p95 = %.2f ms (alvo <= 5)\n",
                percentil(nu, 0.5), nuP95, s.total.p95Ms - nuP95);
        }
    }
    return 0;
}
