/*
 * Turns capture samples into delivered images and events. amostra first tracks whether there is a
 * picture, then announces the first frame, then in mirror mode drops frames that come too close
 * together, and finally hands over the image with its time. The handlers are fetched through
 * lerEntrega_ and lerEventos_ at each use, and an empty one is skipped.
 */
#include "QuorvelineScreen/capture/tratador_de_amostras.h"

namespace quorveline {

std::string FalhaDaFonte::descricao() const {
    return std::string(kind == Kind::semPermissao ? "semPermissao" : "outra") + "(\"" + texto +
           "\")";
}

TratadorDeAmostras::TratadorDeAmostras(std::int64_t fps, bool espelho,
                                       std::function<FonteDeQuadros::Entrega()> lerEntrega,
                                       std::function<FonteDeQuadros::Eventos()> lerEventos)
    // 0.9 of a frame interval: a frame a little early is still taken.
    : espacoMinimo_(
          static_cast<std::int64_t>(900'000'000.0 / static_cast<double>(fps > 0 ? fps : 1))),
      espelho_(espelho),
      lerEntrega_(std::move(lerEntrega)),
      lerEventos_(std::move(lerEventos)) {}

void TratadorDeAmostras::avisar(const EventoDaFonte& e) {
    if (auto eventos = lerEventos_())
        eventos(e);
}

void TratadorDeAmostras::amostra(std::int64_t t, Situacao situacao, CaixaDeImagem imagem,
                                 double escala, double conteudo) {
    switch (situacao) {
        case Situacao::vazio:
        case Situacao::suspenso:
            if (!semImagem_) {
                // Only the change is reported: further blank samples stay silent until a picture
                // clears the flag.
                semImagem_ = true;
                avisar(EventoDaFonte::de(EventoDaFonte::Kind::semImagem));
            }
            return;
        case Situacao::completo:
        case Situacao::iniciado:
            break;
        default:
            return;
    }
    if (!imagem.valor)
        return;
    if (semImagem_) {
        semImagem_ = false;
        avisar(EventoDaFonte::de(EventoDaFonte::Kind::imagemVoltou));
    }
    if (primeiroCompleto_) {
        primeiroCompleto_ = false;
        avisar(EventoDaFonte::primeiroQuadro(escala, conteudo));
    }
    if (espelho_) {
        // At 30 fps the gap is 30 ms: after a frame at 100 ms, one at 117 is dropped and one at
        // 133 accepted. A dropped frame leaves tUltimoAceito_ alone, so the gap is measured from
        // the last accepted one.
        if (tUltimoAceito_ != 0 && t - tUltimoAceito_ < espacoMinimo_) {
            avisar(EventoDaFonte::de(EventoDaFonte::Kind::descartadoPelaDecimacao));
            return;
        }
        tUltimoAceito_ = t;
    }
    if (auto entrega = lerEntrega_())
        entrega(std::move(imagem), t);
}

}  // namespace quorveline
