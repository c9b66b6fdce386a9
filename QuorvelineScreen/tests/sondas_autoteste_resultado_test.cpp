// The self-test's verdict from the tablet's findings and the host's summary,
// its description line, and the bounds of its arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "QuorvelineScreen/sondas/resultado_do_autoteste.h"

namespace quorveline {
namespace {

// Baseline for a run that passes: the three counts agree and the session size matches the 1280x720
// the requests below ask for, so a test spoils one field and sees only that check fail. The PSNR
// sum grows with the count, which keeps the mean at 45.0 for any number of frames, as in 45.0 * 3
// / 3.
ResultadoDoTablet tabletBom(std::int64_t quadros) {
    ResultadoDoTablet t;
    t.quadros = t.decodificados = t.comparados = quadros;
    t.psnrMin = 41.25;
    t.psnrSoma = 45.0 * static_cast<double>(quadros);
    ScreenSessionPayload s;
    s.width = 1280;
    s.height = 720;
    t.sessao = s;
    return t;
}

// Sets only the two figures these tests look at, the drop percentage and the capture-to-encoded
// p95; the rest of the summary stays at its defaults.
ScreenSessionSummary resumoDe(double desc, double p95) {
    ScreenSessionSummary r;
    r.droppedPercent = desc;
    r.captureToEncoded.p95Ms = p95;
    return r;
}

TEST(ResultadoDoAutoteste, ExecucaoBoaSemFalhas) {
    const auto r = avaliarAutoteste({120, 1280, 720, 10}, {}, tabletBom(120), resumoDe(0, 4.25));
    EXPECT_TRUE(r.ok);
    // 41.25 and 4.25 are exact in binary, so one decimal is a tie that goes to the even digit:
    // 41.2 and 4.2, not 41.3 and 4.3.
    EXPECT_EQ(r.descricao(),
              "autoteste ok quadros=120 decodificados=120 comparados=120 "
              "psnr_min=41.2 psnr_medio=45.0 desc_pct=0.00 cap_cod_p95=4.2");
}

// On a still screen the page's verdict decides; the frame count, the
// pattern's PSNR and the summary do not.
TEST(ResultadoDoAutoteste, TelaParadaJulgadaPeloVeredito) {
    ArgumentosDoAutoteste pedido{120, 1280, 720, 10};
    pedido.telaParada = true;
    auto t = tabletBom(3);
    // 20 dB is under the 35 dB bar that fails an ordinary run, and 3 frames are far from the 120
    // requested; neither may count here.
    t.psnrMin = 20;
    t.telaParada.emplace();
    // Each record holds the frame number, its flags, its size in bytes, and the PSNR of the whole
    // page and of its worst band. Frame 30 is the first to show the page and sets the bar; frame
    // 31, whose flags include the refresh bit, is above it at 60 and 55.
    t.telaParada->registrar({30, 0, 170000, {45.5, 40.25}});
    t.telaParada->registrar({31, 3, 480000, {60, 55}});
    const auto bom = avaliarAutoteste(pedido, {}, t, std::nullopt);
    EXPECT_TRUE(bom.ok) << bom.descricao();
    // Without a summary both of its figures print as -1, yet the run is still ok. The last
    // quadros=2 counts the records of the page, not the 3 frames received.
    EXPECT_EQ(bom.descricao(),
              "autoteste ok quadros=3 decodificados=3 comparados=3 psnr_min=20.0 "
              "psnr_medio=45.0 desc_pct=-1.00 cap_cod_p95=-1.0 parada: primeiro #30 "
              "bytes=170000 psnr=45.50 pior_faixa=40.25; refresco #31 bytes=480000 psnr=60.00 "
              "pior_faixa=55.00; quadros=2");

    // The same verdict goes on: 30 dB is below frame 30 both whole (45.5) and in the worst band
    // (40.25). Decoding fewer frames than were received fails a still screen too.
    t.telaParada->registrar({32, 0, 100, {30, 30}});
    t.decodificados = 2;
    const auto pior = avaliarAutoteste(pedido, {}, t, std::nullopt);
    EXPECT_FALSE(pior.ok);
    ASSERT_EQ(pior.falhas.size(), 3u) << pior.descricao();
    EXPECT_EQ(pior.falhas[0], "decodificados=2 ≠ quadros=3");
    // rfind from position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the wording free.
    EXPECT_EQ(pior.falhas[1].rfind("quadro #32", 0), 0u) << pior.falhas[1];

    // decodificados is still 2 from the step above, so its failure is in the list as well; hence
    // the search for one text instead of comparing the whole list.
    t.telaParada.reset();
    const auto semVeredito = avaliarAutoteste(pedido, {}, t, std::nullopt);
    EXPECT_NE(std::find(semVeredito.falhas.begin(), semVeredito.falhas.end(),
                        "o tablet não julgou a tela parada"),
              semVeredito.falhas.end());
}

TEST(ResultadoDoAutoteste, CadaVerificacaoComSeuTexto) {
    // One row changes a good tablet through mudar and lists every failure expected, in order; an
    // empty list means the run passes.
    struct Caso {
        const char* nome;
        ArgumentosDoAutoteste pedido;
        std::function<void(ResultadoDoTablet&)> mudar;
        std::optional<ScreenSessionSummary> resumo;
        std::vector<std::string> falhas;
    };
    // Where a request has six values, the last two are the Annex B path, empty here, and the
    // switch that stops dropped frames from failing the run.
    const std::vector<Caso> casos{
        {"um quadro basta sem comparar",
         {1, 1280, 720, 10},
         [](ResultadoDoTablet& t) {
             t.comparados = 0;
             t.quadros = t.decodificados = 1;
         },
         resumoDe(0, 1),
         {}},
        {"poucos quadros e decodificados",
         {120, 1280, 720, 10},
         [](ResultadoDoTablet& t) {
             // Decoded frames are held against the 100 received, not the 120 requested, so each
             // shortfall gets its own text.
             t.quadros = 100;
             t.decodificados = 99;
         },
         resumoDe(0, 1),
         {"só 100 quadros de 120", "decodificados=99 ≠ quadros=100"}},
        {"poucos comparados e psnr baixo",
         {120, 1280, 720, 10},
         [](ResultadoDoTablet& t) {
             t.comparados = 59;
             // Fails although it prints as 35.0: the bar is applied to the unrounded value.
             t.psnrMin = 34.96;
         },
         resumoDe(0, 1),
         {"só 59 quadros comparados com o original", "PSNR mínimo 35.0 dB < 35"}},
        {"sem resumo",
         {120, 1280, 720, 10},
         [](ResultadoDoTablet&) {},
         std::nullopt,
         {"sem resumo da sessão"}},
        {"descartes",
         {120, 1280, 720, 10},
         [](ResultadoDoTablet&) {},
         resumoDe(0.833, 1),
         {"desc_pct 0.83 > 0"}},
        {"descartes contados",
         {120, 1280, 720, 10, "", true},
         [](ResultadoDoTablet&) {},
         resumoDe(0.833, 1),
         {}},
        {"descartes contados, o resto ainda vale",
         {120, 1280, 720, 10, "", true},
         [](ResultadoDoTablet& t) { t.decodificados = 119; },
         resumoDe(0.833, 1),
         {"decodificados=119 ≠ quadros=120"}},
        {"tamanho errado",
         {120, 1280, 720, 10},
         [](ResultadoDoTablet& t) { t.sessao->height = 800; },
         resumoDe(0, 1),
         {"screen.session com tamanho errado"}},
        {"falhas do tablet primeiro",
         {120, 1280, 720, 10},
         [](ResultadoDoTablet& t) {
             // Expected order: failures known before the evaluation, then the tablet's own, then
             // those of the checks. A session that never came gives the same text as one of the
             // wrong size.
             t.falhas = {"KEY #5 sem CODEC_CONFIG antes"};
             t.sessao.reset();
         },
         resumoDe(0, 1),
         {"o tablet simulado não terminou em 2 s", "KEY #5 sem CODEC_CONFIG antes",
          "screen.session com tamanho errado"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto t = tabletBom(c.pedido.quadros);
        c.mudar(t);
        std::vector<std::string> antes;
        // 2.9 s must read as "2 s" in the expected text: the seconds are cut, not rounded.
        if (std::string(c.nome) == "falhas do tablet primeiro")
            antes.push_back(textoDoPrazoEsgotado(2.9));
        const auto r = avaliarAutoteste(c.pedido, antes, t, c.resumo);
        EXPECT_EQ(r.falhas, c.falhas);
        EXPECT_EQ(r.ok, c.falhas.empty());
        // -1 marks figures that were not measured; a 0 would read as a run without drops.
        if (!c.resumo) {
            EXPECT_EQ(r.descPct, -1);
            EXPECT_EQ(r.capCodP95, -1);
        }
    }
}

TEST(ResultadoDoAutoteste, DescricaoMostraCincoFalhas) {
    // Starts with one failure and every figure at zero, so it also shows that the mean PSNR prints
    // as 0.0 when no frame was compared. Of the six failures the line shows five, while the list
    // keeps them all.
    auto r = ResultadoDoAutoteste::falhaInicial("a");
    r.falhas.insert(r.falhas.end(), {"b", "c", "d", "e", "f"});
    EXPECT_EQ(r.descricao(),
              "autoteste FALHOU quadros=0 decodificados=0 comparados=0 psnr_min=0.0 "
              "psnr_medio=0.0 desc_pct=0.00 cap_cod_p95=0.0 falhas=a; b; c; d; e");
    EXPECT_EQ(r.falhas.size(), 6u);
}

TEST(ResultadoDoAutoteste, LimitesDosArgumentos) {
    const auto ok = lerArgumentosDoAutoteste({"120", "1280", "720", "10"});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->quadros, 120);
    EXPECT_EQ(ok->prazo, 10);
    // The smallest frame count and size and the longest deadline are themselves accepted.
    EXPECT_TRUE(lerArgumentosDoAutoteste({"1", "16", "16", "600"}));
    EXPECT_EQ(ok->annexB, "");
    const auto gravando = lerArgumentosDoAutoteste({"120", "1280", "720", "10", "--annexb", "f"});
    ASSERT_TRUE(gravando);
    EXPECT_EQ(gravando->annexB, "f");
    EXPECT_FALSE(gravando->descartesContados);
    // The options may follow the four positional values in either order.
    for (const std::vector<std::string>& comDescartes : std::vector<std::vector<std::string>>{
             {"120", "1280", "720", "10", "--descartes-contados"},
             {"120", "1280", "720", "10", "--annexb", "f", "--descartes-contados"},
             {"120", "1280", "720", "10", "--descartes-contados", "--annexb", "f"}}) {
        SCOPED_TRACE(::testing::PrintToString(comDescartes));
        const auto lido = lerArgumentosDoAutoteste(comDescartes);
        ASSERT_TRUE(lido);
        EXPECT_TRUE(lido->descartesContados);
        // Only the rows with --annexb and its value have seven arguments (4 + 2 + 1); the other
        // has five and must leave the path empty.
        EXPECT_EQ(lido->annexB, comDescartes.size() == 7 ? "f" : "");
    }
    EXPECT_FALSE(ok->telaParada);
    const auto parada =
        lerArgumentosDoAutoteste({"1", "1920", "1080", "30", "--tela-parada", "--annexb", "f"});
    ASSERT_TRUE(parada);
    EXPECT_TRUE(parada->telaParada);
    EXPECT_EQ(parada->annexB, "f");
    // Each row breaks a single rule. 14 and 8194 are even, so they fail on range, whereas 1281 is
    // in range and fails for being odd. nan needs its own row because every ordered comparison
    // with it is false, so a test for "too small or too large" alone would let it through. The
    // last rows cover a missing or empty path, an unknown option and repeated ones.
    for (const std::vector<std::string>& ruim : std::vector<std::vector<std::string>>{
             {"0", "1280", "720", "10"},
             {"120", "1281", "720", "10"},
             {"120", "1280", "14", "10"},
             {"120", "8194", "720", "10"},
             {"120", "1280", "720", "0"},
             {"120", "1280", "720", "600.5"},
             {"120", "1280", "720", "inf"},
             {"120", "1280", "720", "nan"},
             {"12x", "1280", "720", "10"},
             {"120", "1280", "720"},
             {"120", "1280", "720", "10", "--annexb"},
             {"120", "1280", "720", "10", "--annexb", ""},
             {"120", "1280", "720", "10", "--outro", "f"},
             {"120", "1280", "720", "10", "--annexb", "f", "--annexb", "g"},
             {"120", "1280", "720", "10", "--descartes-contados", "--descartes-contados"},
             {"120", "1280", "720", "10", "--tela-parada", "--tela-parada"}}) {
        SCOPED_TRACE(::testing::PrintToString(ruim));
        EXPECT_FALSE(lerArgumentosDoAutoteste(ruim));
    }
}

}  // namespace
}  // namespace quorveline
