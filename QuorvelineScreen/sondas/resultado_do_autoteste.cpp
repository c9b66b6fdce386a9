/*
 * Sets the bounds of a self-test run and judges its outcome. Arguments are read strictly, with one
 * bad value refusing them all. Afterwards the failures noted so far, the tablet's findings and the
 * host's summary are brought together: each failed check adds a text to one list, and the run is
 * good exactly when that list is empty. The figures are copied beside the verdict and printed as a
 * single line, so the order of the checks is also the order of the printed failures.
 */
#include "QuorvelineScreen/sondas/resultado_do_autoteste.h"

#include <charconv>
#include <cmath>

#include "QuorvelineScreen/host/tela_contratos.h"

namespace quorveline {

namespace {

// Fixed decimals whatever the process locale.
std::string fixo(double v, int casas) {
    // std::to_chars writes no terminating zero, so the text is cut at the end pointer it returns.
    char buffer[64];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, casas);
    return std::string(buffer, r.ptr);
}

// The whole string must be a number: "60" gives 60, while "60x", "+60", an empty string and a
// value beyond 64 bits give none.
std::optional<std::int64_t> inteiro(const std::string& s) {
    std::int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

// Accepts exponents and also "inf" and "nan", which is why the caller tests for a finite value.
std::optional<double> real(const std::string& s) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

// The hello sizes the host admits.
constexpr std::int64_t menorLadoDoAutoteste = 16;
// In seconds; 600 itself is still accepted.
constexpr double maiorPrazo = 600;

}  // namespace

std::string ResultadoDoAutoteste::descricao() const {
    std::string d = std::string("autoteste ") + (ok ? "ok" : "FALHOU") +
                    " quadros=" + std::to_string(quadros) +
                    " decodificados=" + std::to_string(decodificados) +
                    " comparados=" + std::to_string(comparados) + " psnr_min=" + fixo(psnrMin, 1) +
                    " psnr_medio=" + fixo(psnrMedio, 1) + " desc_pct=" + fixo(descPct, 2) +
                    " cap_cod_p95=" + fixo(capCodP95, 1);
    // Present only when the still screen was judged. A first picture or refresh that never came
    // prints as "nenhum".
    if (telaParada) {
        const auto quadro = [](const std::optional<VereditoDaTelaParada::Quadro>& q) {
            if (!q)
                return std::string("nenhum");
            return "#" + std::to_string(q->id) + " bytes=" + std::to_string(q->bytes) +
                   " psnr=" + fixo(q->psnr.total, 2) + " pior_faixa=" + fixo(q->psnr.piorFaixa, 2);
        };
        d += " parada: primeiro " + quadro(telaParada->primeiro()) + "; refresco " +
             quadro(telaParada->refresco()) +
             "; quadros=" + std::to_string(telaParada->registrados());
    }
    if (!falhas.empty()) {
        // Only the line is shortened to five; the list itself keeps every text it was given.
        d += " falhas=";
        for (std::size_t i = 0; i < falhas.size() && i < 5; ++i)
            d += (i ? "; " : "") + falhas[i];
    }
    return d;
}

// ok keeps its default of false, so the description reads FALHOU followed by this one text.
ResultadoDoAutoteste ResultadoDoAutoteste::falhaInicial(std::string texto) {
    ResultadoDoAutoteste r;
    r.falhas.push_back(std::move(texto));
    return r;
}

std::optional<ArgumentosDoAutoteste> lerArgumentosDoAutoteste(const std::vector<std::string>& a) {
    if (a.size() < 4)
        return std::nullopt;
    std::string annexB;
    bool descartesContados = false;
    bool telaParada = false;
    // Options come after the four positional values, in any order and each at most once; anything
    // unknown or repeated refuses the whole line.
    for (std::size_t i = 4; i < a.size(); ++i) {
        // An empty annexB doubles as "not given yet", so an empty file name has to be refused. The
        // extra step of i skips the name, which is taken whatever it looks like.
        if (a[i] == "--annexb" && annexB.empty() && i + 1 < a.size() && !a[i + 1].empty())
            annexB = a[++i];
        else if (a[i] == "--descartes-contados" && !descartesContados)
            descartesContados = true;
        else if (a[i] == "--tela-parada" && !telaParada)
            telaParada = true;
        else
            return std::nullopt;
    }
    const auto quadros = inteiro(a[0]);
    const auto largura = inteiro(a[1]);
    const auto altura = inteiro(a[2]);
    const auto prazo = real(a[3]);
    if (!quadros || !largura || !altura || !prazo)
        return std::nullopt;
    const auto ladoBom = [](std::int64_t l) {
        return l >= menorLadoDoAutoteste && l <= maiorLadoEmPixels && l % 2 == 0;
    };
    // The finite test is needed beside the limits: a NaN is neither <= 0 nor > 600 and would pass
    // both. For the sides, 16 passes, 14 is too small and 17 is odd.
    if (*quadros < 1 || !ladoBom(*largura) || !ladoBom(*altura) || !std::isfinite(*prazo) ||
        *prazo <= 0 || *prazo > maiorPrazo)
        return std::nullopt;
    // The values follow the field order of the struct; the two flags at the end would change
    // places without any complaint from the compiler.
    return ArgumentosDoAutoteste{*quadros, *largura,          *altura,   *prazo,
                                 annexB,   descartesContados, telaParada};
}

// The fraction is cut, not rounded: 12.9 prints as 12.
std::string textoDoPrazoEsgotado(double prazo) {
    return "o tablet simulado não terminou em " + std::to_string(static_cast<std::int64_t>(prazo)) +
           " s";
}

ResultadoDoAutoteste avaliarAutoteste(const ArgumentosDoAutoteste& pedido,
                                      std::vector<std::string> falhas, const ResultadoDoTablet& r,
                                      const std::optional<ScreenSessionSummary>& resumo) {
    falhas.insert(falhas.end(), r.falhas.begin(), r.falhas.end());
    if (pedido.telaParada) {
        // The page's quality is the question; how many frames, and whether
        // a loaded machine dropped some, is not.
        if (r.decodificados != r.quadros)
            falhas.push_back("decodificados=" + std::to_string(r.decodificados) +
                             " ≠ quadros=" + std::to_string(r.quadros));
        // Without this a run that was never told to judge the still page would have nothing
        // against it.
        if (!r.telaParada)
            falhas.push_back("o tablet não julgou a tela parada");
        else
            for (auto& f : r.telaParada->falhas())
                falhas.push_back(std::move(f));
    } else {
        if (r.quadros < pedido.quadros)
            falhas.push_back("só " + std::to_string(r.quadros) + " quadros de " +
                             std::to_string(pedido.quadros));
        if (r.decodificados != r.quadros)
            falhas.push_back("decodificados=" + std::to_string(r.decodificados) +
                             " ≠ quadros=" + std::to_string(r.quadros));
        // Half is enough because a picture may have no original to be held against, as with a
        // refresh. The division is whole: 61 frames asked for need 30 comparisons.
        if (r.comparados < pedido.quadros / 2)
            falhas.push_back("só " + std::to_string(r.comparados) +
                             " quadros comparados com o original");
        // The minimum starts at 99 and stays there when nothing was compared, so this check says
        // nothing about how many pictures were looked at; the count above does.
        if (r.psnrMin < 35)
            falhas.push_back("PSNR mínimo " + fixo(r.psnrMin, 1) + " dB < 35");
        if (!resumo)
            falhas.push_back("sem resumo da sessão");
        else if (resumo->droppedPercent > 0 && !pedido.descartesContados)
            falhas.push_back("desc_pct " + fixo(resumo->droppedPercent, 2) + " > 0");
    }
    // Checked in both modes; a session that never came fails with the same text.
    if (!r.sessao || r.sessao->width != pedido.largura || r.sessao->height != pedido.altura)
        falhas.push_back("screen.session com tamanho errado");

    ResultadoDoAutoteste resultado;
    // Has to come after the last check and before the list is moved into the result.
    resultado.ok = falhas.empty();
    resultado.quadros = r.quadros;
    resultado.decodificados = r.decodificados;
    resultado.comparados = r.comparados;
    resultado.psnrMin = r.psnrMin;
    // The guard avoids dividing by zero when nothing was compared.
    resultado.psnrMedio = r.comparados >= 1 ? r.psnrSoma / static_cast<double>(r.comparados) : 0;
    // -1 marks a missing summary, which a measured 0 could not be told from.
    resultado.descPct = resumo ? resumo->droppedPercent : -1;
    resultado.capCodP95 = resumo ? resumo->captureToEncoded.p95Ms : -1;
    // A single rendered picture gives 0, and so does none at all.
    if (r.primeiroRenderizado)
        resultado.renderizadoNs = r.ultimoRenderizado - *r.primeiroRenderizado;
    resultado.falhas = std::move(falhas);
    resultado.resumo = resumo;
    resultado.telaParada = r.telaParada;
    return resultado;
}

}  // namespace quorveline
