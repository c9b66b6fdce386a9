/*
 * Computes card positions per screen side by splitting each point into a distance along the side
 * and a depth inward from it. The entry path works in those two numbers, so one calculation serves
 * the four sides, and ponto turns them back into screen coordinates.
 */
#include "QuorvelineCore/edge/trajeto_do_arrasto.h"

#include <algorithm>

namespace quorveline::TrajetoDoArrasto {

PontoNaTela naBorda(DragSide lado, PontoNaTela p, TamanhoNaTela tela) {
    switch (lado) {
        case DragSide::left:
            return {0, p.y};
        case DragSide::right:
            return {tela.largura, p.y};
        case DragSide::top:
            return {p.x, 0};
        case DragSide::bottom:
            return {p.x, tela.altura};
    }
    return p;
}

PontoNaTela saida(DragSide lado, PontoNaTela p, TamanhoNaTela cartao, TamanhoNaTela tela) {
    switch (lado) {
        case DragSide::left:
            // Half the card plus the gap puts the whole card outside: a card 100 wide ends centred
            // at x = -74.
            return {-cartao.largura / 2 - folgaDaSaidaPt, p.y};
        case DragSide::right:
            return {tela.largura + cartao.largura / 2 + folgaDaSaidaPt, p.y};
        case DragSide::top:
            return {p.x, -cartao.altura / 2 - folgaDaSaidaPt};
        case DragSide::bottom:
            return {p.x, tela.altura + cartao.altura / 2 + folgaDaSaidaPt};
    }
    return p;
}

PontoNaTela ponto(DragSide lado, double ao, double dentro, TamanhoNaTela tela) {
    switch (lado) {
        case DragSide::left:
            return {dentro, ao};
        case DragSide::right:
            return {tela.largura - dentro, ao};
        case DragSide::top:
            return {ao, dentro};
        case DragSide::bottom:
            return {ao, tela.altura - dentro};
    }
    return {};
}

double aoLongo(DragSide lado, PontoNaTela p) {
    return horizontal(lado) ? p.x : p.y;
}

Entrada entrada(DragSide lado, double posicao, TamanhoNaTela cartao, TamanhoNaTela tela,
                double parada, double margem) {
    const bool h = horizontal(lado);
    const double comprimento = h ? tela.largura : tela.altura;
    const double meioAoLongo = (h ? cartao.largura : cartao.altura) / 2;
    const double baixo = meioAoLongo + margem;
    const double alto = comprimento - meioAoLongo - margem;
    // Keeps the card and its margin within the side: length 800, card 100 and margin 10 allow 60
    // to 740. When they do not fit, it is centred, since std::clamp needs its bounds in order.
    const double ao = alto < baixo ? comprimento / 2 : std::clamp(posicao, baixo, alto);

    const double fundo = h ? tela.altura : tela.largura;
    const double meioAtravessado = (h ? cartao.altura : cartao.largura) / 2;
    const double rasoMin = meioAtravessado + folgaDaParadaPt;
    const double rasoMax = fundo - meioAtravessado - folgaDaParadaPt;
    // The stop is capped at mid-screen, then kept clear of both sides: depth 1000, card 100 and a
    // stop of 30 give 62.
    const double profundidade =
        rasoMax < rasoMin ? fundo / 2 : std::clamp(std::min(parada, fundo / 2), rasoMin, rasoMax);

    // The negative depth starts the card just outside, its edge touching the side.
    return {ponto(lado, ao, -meioAtravessado, tela), ponto(lado, ao, profundidade, tela)};
}

}  // namespace quorveline::TrajetoDoArrasto
