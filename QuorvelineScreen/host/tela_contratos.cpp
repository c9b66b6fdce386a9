/*
 * Turns screen failures and monitor states into printed text, and a stream's size and frame rate
 * into an encoder bit rate. The functions share no state; the bit rate check reports bad input by
 * throwing the failure type whose text is built here.
 */
#include "QuorvelineScreen/host/tela_contratos.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace quorveline {

namespace {

std::string textoDaFalha(FalhaDeTela::Kind kind, const std::string& texto) {
    switch (kind) {
        case FalhaDeTela::Kind::display:
            return "display: " + texto;
        case FalhaDeTela::Kind::captura:
            return "captura: " + texto;
        case FalhaDeTela::Kind::codificador:
            return "codificador: " + texto;
        // The last two kinds carry a fixed sentence and ignore `texto`.
        case FalhaDeTela::Kind::estenderIndisponivel:
            return "display virtual indisponível neste computador";
        case FalhaDeTela::Kind::semPermissao:
            return "sem permissão de Gravação de Tela";
    }
    return texto;
}

}  // namespace

// The base class is initialised before the members, so the text is read here before it is moved
// into texto_.
FalhaDeTela::FalhaDeTela(Kind kind, std::string texto)
    : Error(textoDaFalha(kind, texto)), kind_(kind), texto_(std::move(texto)) {}

std::int64_t bitrateKbps(std::int64_t largura, std::int64_t altura, std::int64_t fps) {
    const auto fora = [](std::int64_t lado) {
        return lado < menorLadoEmPixels || lado > maiorLadoEmPixels;
    };
    if (fora(largura) || fora(altura) || fps < 1 || fps > 1000)
        throw FalhaDeTela::display("tamanho fora da faixa: " + std::to_string(largura) + "x" +
                                   std::to_string(altura) + "@" + std::to_string(fps));
    // The range check above keeps this product small enough: at most 8192 * 8192 * 1000, about
    // 6.7e10.
    const std::int64_t p = largura * altura * fps;
    // 1920x1080@60 gives p = 124416000 and r = 21875; 1280x720@30 gives 4861, which the clamp
    // raises to 8000.
    const double r = std::round(static_cast<double>(p) * 35000.0 / 199065600.0);
    return static_cast<std::int64_t>(std::clamp(r, 8000.0, 50000.0));
}

std::string EstadoDoMonitor::descricao() const {
    // Indexed by the enum's value, so the names must stay in the order in which Kind declares
    // them.
    static constexpr const char* nomes[] = {"criando", "ativo", "cortesia", "ausente", "removendo"};
    std::string texto = nomes[static_cast<int>(kind)];
    if (chave) {
        texto += "(" + chave->deviceId + " " + std::to_string(chave->largura) + "x" +
                 std::to_string(chave->altura) + "@" + std::to_string(chave->fps) + " " +
                 (chave->modo == ScreenMode::extend ? "extend" : "mirror");
        if (ate)
            texto += " ate=" + std::to_string(std::chrono::system_clock::to_time_t(*ate));
        texto += ")";
    }
    return texto;
}

}  // namespace quorveline
