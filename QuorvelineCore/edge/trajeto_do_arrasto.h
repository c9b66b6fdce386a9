#pragma once

// Where a dragged card is on its way across a screen side: the point on the
// side, the centre of a card that has fully left through it, and the start and
// stop of a card entering through it. Screen coordinates with the origin at the
// top-left and y growing downwards (the top side is y = 0), in points.

#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline {

struct PontoNaTela {
    double x = 0;
    double y = 0;
    friend bool operator==(const PontoNaTela&, const PontoNaTela&) = default;
};

struct TamanhoNaTela {
    double largura = 0;
    double altura = 0;
    friend bool operator==(const TamanhoNaTela&, const TamanhoNaTela&) = default;
};

namespace TrajetoDoArrasto {

// How far inside a side an entering card stops at least, and how far beyond a
// side a leaving card ends.
inline constexpr double folgaDaParadaPt = 12;
inline constexpr double folgaDaSaidaPt = 24;

struct Entrada {
    PontoNaTela de;
    PontoNaTela para;
    friend bool operator==(const Entrada&, const Entrada&) = default;
};

PontoNaTela naBorda(DragSide lado, PontoNaTela p, TamanhoNaTela tela);
PontoNaTela saida(DragSide lado, PontoNaTela p, TamanhoNaTela cartao, TamanhoNaTela tela);
Entrada entrada(DragSide lado, double posicao, TamanhoNaTela cartao, TamanhoNaTela tela,
                double parada, double margem);
PontoNaTela ponto(DragSide lado, double aoLongo, double dentro, TamanhoNaTela tela);
double aoLongo(DragSide lado, PontoNaTela p);

}  // namespace TrajetoDoArrasto
}  // namespace quorveline
