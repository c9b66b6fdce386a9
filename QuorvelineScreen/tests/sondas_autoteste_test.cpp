// The whole loopback self-test: every figure of the session summary it
// reports comes from frames that went through the pipeline. Each run happens
// in a child process, so the once-per-process encoder warm-up it triggers
// stays out of the other tests.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvelineCore/screen/screen_records.h"
#include "QuorvelineScreen/sondas/autoteste.h"
#include "QuorvelineScreen/tests/no_processo_filho.h"

namespace quorveline {
namespace {

// What the child hands back: the summary's numbers and the description.
struct Medidas {
    bool ok = false;
    bool comResumo = false;
    std::array<double, 10> etapas{};
    double fpsRenP05 = 0;
    double rttMs = 0;
    double capCodP95 = 0;
    std::int64_t renderizadoNs = 0;
    std::int64_t quadros = 0;
    // A still screen: frames that showed the page, and whether the first of
    // them was the refresh.
    std::int64_t quadrosDaPagina = 0;
    bool paginaSoNoRefresco = false;
    // The refresh key frame's luma PSNR against the page, whole and in its
    // worst band of rows; zero when none came.
    double refrescoPsnr = 0;
    double refrescoPiorFaixa = 0;
    char descricao[1024] = {};
};

std::optional<Medidas> autotesteNumFilho(const ArgumentosDoAutoteste& pedido) {
    // The run keeps its own deadline; past it and a minute more, the child
    // hangs (in its teardown, say) and is stopped, so the test says so
    // instead of waiting for ever.
    const auto saida = testing::noProcessoFilho(
        [&] {
            Medidas m;
            const auto r = SondasDeTela::autoteste(pedido);
            m.ok = r.ok;
            if (r.resumo) {
                const auto& s = *r.resumo;
                m.comResumo = true;
                std::size_t i = 0;
                for (const auto& e : {s.captureToEncoded, s.encodedToReceived, s.receivedToDecoded,
                                      s.decodedToRendered, s.total}) {
                    m.etapas[i++] = e.p50Ms;
                    m.etapas[i++] = e.p95Ms;
                }
                m.fpsRenP05 = s.renderedFpsP05;
                m.rttMs = s.rttMs;
            }
            m.capCodP95 = r.capCodP95;
            m.renderizadoNs = r.renderizadoNs;
            if (r.telaParada) {
                m.quadrosDaPagina = r.telaParada->registrados();
                const auto& primeiro = r.telaParada->primeiro();
                m.paginaSoNoRefresco = primeiro && primeiro->flags & ScreenFrameFlag::refresh;
                if (const auto& refresco = r.telaParada->refresco()) {
                    m.refrescoPsnr = refresco->psnr.total;
                    m.refrescoPiorFaixa = refresco->psnr.piorFaixa;
                }
            }
            m.quadros = r.quadros;
            std::strncpy(m.descricao, r.descricao().c_str(), sizeof m.descricao - 1);
            return std::string(reinterpret_cast<const char*>(&m), sizeof m);
        },
        std::chrono::duration<double>(pedido.prazo + 60));
    if (saida.parado)
        ADD_FAILURE() << "o autoteste no processo filho não terminou em " << pedido.prazo + 60
                      << " s e foi parado";
    if (!saida.resposta || saida.resposta->size() != sizeof(Medidas))
        return std::nullopt;
    Medidas m;
    std::memcpy(&m, saida.resposta->data(), sizeof m);
    return m;
}

TEST(AutotesteLoopback, CadaNumeroDoResumoEhMedido) {
    static constexpr const char* nomes[] = {"cap_cod", "cod_rec", "rec_dec", "dec_ren", "total"};
    for (const auto& [largura, altura] :
         {std::pair<std::int64_t, std::int64_t>{1280, 720}, {1920, 1080}}) {
        SCOPED_TRACE(std::to_string(largura) + "x" + std::to_string(altura));
        // The run ends once the tablet has this many frames and the stream
        // spans the summary's warm-up and measured seconds, however long
        // that takes; the deadline is only a hang guard (a loaded two-core
        // machine drops most 1080p frames and saw 65 in 130 s), and two runs
        // of it stay inside the test's five minutes.
        constexpr std::int64_t quadrosPedidos = 30;
        const auto m = autotesteNumFilho({quadrosPedidos, largura, altura, 130});
        ASSERT_TRUE(m) << "o autoteste no processo filho não respondeu";
        // The figures, throughput included, are printed, not judged: how
        // many frames a second get through is a matter for the benchmark.
        std::printf("%s\n", m->descricao);
        // A loaded machine may drop a frame and fail the run's own verdict;
        // the figures are measured either way.
        ASSERT_TRUE(m->comResumo) << m->descricao;
        EXPECT_GE(m->quadros, quadrosPedidos) << m->descricao;
        EXPECT_GT(m->rttMs, 0) << m->descricao;
        for (std::size_t i = 0; i < 5; ++i) {
            // From encoded to received spans both clocks, and on loopback it
            // is a fraction of a millisecond: the tablet's clock is known only
            // to within the round trip, so a measured figure may fall below
            // zero by that much. A figure never measured would be exactly 0.
            if (std::string_view(nomes[i]) == "cod_rec") {
                EXPECT_NE(m->etapas[2 * i], 0) << nomes[i] << ": " << m->descricao;
                EXPECT_GT(m->etapas[2 * i], -(m->rttMs + 1.0)) << nomes[i] << ": " << m->descricao;
            } else {
                EXPECT_GT(m->etapas[2 * i], 0) << nomes[i] << ": " << m->descricao;
            }
            EXPECT_GE(m->etapas[2 * i + 1], m->etapas[2 * i]) << nomes[i];
        }
        // Rendering went on to the end: the tablet stays until the frames it
        // gets span the summary's warm-up and measured seconds, and renders
        // each of them however few a loaded machine lets through, so the
        // frames rendered span as much; a renderer that stops after its first
        // frames spans only those. The rendered rate cannot tell the two
        // apart: its fifth percentile is the slowest of the two or three
        // whole seconds measured, and a starved machine may render nothing in
        // one of them. It stays near the rate the host was asked for, which a
        // second's window can pass by a frame or so when frames land unevenly
        // around its edges (60.9 seen).
        std::printf("fps_ren_p05=%.1f renderizado_s=%.2f\n", m->fpsRenP05,
                    static_cast<double>(m->renderizadoNs) / 1e9);
        EXPECT_GE(m->renderizadoNs, SondasDeTela::duracaoMedida) << m->descricao;
        EXPECT_LE(m->fpsRenP05, 60 * 1.1) << m->descricao;
        EXPECT_GT(m->capCodP95, 0) << m->descricao;
    }
}

// A page of text that comes up at once and then stays: the first frame to
// show it sets the bar, and neither the still-screen refresh key frame nor
// anything after it may show the page worse (whole, or in any band of rows);
// a missing refresh fails too. A loaded machine may drop the page's first
// picture, leaving the refresh alone with nothing to compare: such a run is
// tried again, and when every try is like it the refresh must still show the
// page sharp on its own (a refresh starved of bits showed it at 13-23 dB).
TEST(AutotesteLoopback, TelaParadaContinuaNitidaDepoisDoRefresco) {
    constexpr int tentativas = 3;
    constexpr double paginaNitidaDb = 40;
    for (const auto& [largura, altura] :
         {std::pair<std::int64_t, std::int64_t>{1920, 1080}, {1280, 800}}) {
        SCOPED_TRACE(std::to_string(largura) + "x" + std::to_string(altura));
        // The run ends a second after the refresh reaches the tablet; the
        // deadline only guards against a hang, as a loaded machine may take
        // well over half a minute to get there.
        ArgumentosDoAutoteste pedido{1, largura, altura, 90};
        pedido.telaParada = true;
        bool comparou = false;
        std::optional<Medidas> ultima;
        for (int i = 0; i < tentativas && !comparou; ++i) {
            ultima = autotesteNumFilho(pedido);
            ASSERT_TRUE(ultima) << "o autoteste no processo filho não respondeu";
            ASSERT_TRUE(ultima->ok) << ultima->descricao;
            std::printf("%s\n", ultima->descricao);
            comparou = ultima->quadrosDaPagina >= 2 && !ultima->paginaSoNoRefresco;
        }
        if (!comparou) {
            EXPECT_GE(ultima->refrescoPsnr, paginaNitidaDb) << ultima->descricao;
            EXPECT_GE(ultima->refrescoPiorFaixa, paginaNitidaDb) << ultima->descricao;
        }
    }
}

}  // namespace
}  // namespace quorveline
