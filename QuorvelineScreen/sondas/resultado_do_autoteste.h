#pragma once

// What the loopback self-test concludes from the simulated tablet's findings
// and the host's session summary, its one-line description, and the bounds of
// its command-line arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineScreen/host/screen_types.h"
#include "QuorvelineScreen/sondas/regras_do_tablet.h"

namespace quorveline {

struct ResultadoDoAutoteste {
    bool ok = false;
    std::int64_t quadros = 0;
    std::int64_t decodificados = 0;
    std::int64_t comparados = 0;
    double psnrMin = 0;
    double psnrMedio = 0;
    double descPct = 0;
    double capCodP95 = 0;
    // The capture time the frames the tablet rendered span, first to last: a
    // run lasts until the frames received span the summary's warm-up and
    // measured seconds, and a renderer that stops early spans only the start.
    std::int64_t renderizadoNs = 0;
    std::vector<std::string> falhas;
    // The whole summary, for the benchmark; none without one.
    std::optional<ScreenSessionSummary> resumo;
    // A run on a screen that goes still: what the tablet made of the page.
    std::optional<VereditoDaTelaParada> telaParada;

    // "autoteste ok quadros=… desc_pct=0.00 cap_cod_p95=…", then on a still
    // screen " parada: primeiro … refresco …", with the first five failures
    // after " falhas=" when there are any.
    std::string descricao() const;
    // An identity or listener that could not be made: every number 0.
    static ResultadoDoAutoteste falhaInicial(std::string texto);
};

struct ArgumentosDoAutoteste {
    std::int64_t quadros = 0;
    std::int64_t largura = 0;
    std::int64_t altura = 0;
    double prazo = 0;
    // When set: the CODEC_CONFIGs and access units the tablet received, as
    // one Annex-B stream, and beside it "<arquivo>.chaves" with one line per
    // FRAME, 1 for a key frame and 0 otherwise.
    std::string annexB = {};
    // When set: frames the host dropped to keep up (a loaded machine, as
    // shared CI runners are) are counted in desc_pct but are no failure; what
    // reached the tablet must still be whole, decodable and match.
    bool descartesContados = false;
    // When set: the screen shows the moving pattern for a moment, then a page
    // of text and nothing new. The run lasts until the still-screen refresh
    // has been on the tablet for a second (or the deadline); `quadros` is not
    // waited for. Every picture of the page must match the first one to show
    // it within VereditoDaTelaParada's tolerance.
    bool telaParada = false;
};

// Pictures of the moving pattern before the page of a still screen: a large
// change onto the page, as when a window of text comes up, a second into a
// stream whose start (first key frame, encoder threads) is behind it.
inline constexpr std::int64_t quadrosAntesDaTelaParada = 60;

// "N W H PRAZO [--annexb ARQUIVO] [--descartes-contados] [--tela-parada]": at least one frame, an
// even size the host admits, a finite deadline above 0 and at most 600 s; none otherwise.
std::optional<ArgumentosDoAutoteste> lerArgumentosDoAutoteste(const std::vector<std::string>& a);

// The run's judgement once the tablet has finished (or the deadline passed):
// `falhas` holds what was recorded before; the tablet's own failures and the
// failed checks are appended in order.
ResultadoDoAutoteste avaliarAutoteste(const ArgumentosDoAutoteste& pedido,
                                      std::vector<std::string> falhas,
                                      const ResultadoDoTablet& tablet,
                                      const std::optional<ScreenSessionSummary>& resumo);

// "o tablet simulado não terminou em <whole seconds> s".
std::string textoDoPrazoEsgotado(double prazo);

}  // namespace quorveline
