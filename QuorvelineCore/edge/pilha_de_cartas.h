#pragma once

// A drag of several items drawn as a small stack of cards: how many cards,
// where each sits, and the stack fields a drag start carries (the count and the
// thumbnails of the cards under the top one).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline::PilhaDeCartas {

inline constexpr int maximoDeCartas = 3;

struct Posicao {
    double dx = 0;
    double dy = 0;
    double graus = 0;
    friend bool operator==(const Posicao&, const Posicao&) = default;
};

struct Cabecalho {
    std::optional<std::int64_t> count;
    std::optional<std::vector<std::string>> stack;
    friend bool operator==(const Cabecalho&, const Cabecalho&) = default;
};

int cartas(std::int64_t total);
bool temSelo(std::int64_t total);
// Offset of a card as a fraction of the card size, and its angle.
Posicao posicao(int indice);

// The stack fields of a drag start. The thumbnails of the second and third
// items follow the first; the list stops at the first item without one or
// with one too long for the wire, so the cards under the top keep their order.
template <typename Item>
Cabecalho cabecalho(
    const std::vector<Item>& itens,
    const std::function<std::optional<std::string>(const Item&)>& miniaturaDeBaixo) {
    Cabecalho c;
    if (itens.size() < 2)
        return c;
    c.count = static_cast<std::int64_t>(itens.size());
    std::vector<std::string> pilha;
    for (std::size_t i = 1; i < itens.size() && i < static_cast<std::size_t>(maximoDeCartas); ++i) {
        std::optional<std::string> miniatura = miniaturaDeBaixo(itens[i]);
        if (!miniatura || miniatura->size() > maxDragStackThumbnailBase64)
            break;
        pilha.push_back(std::move(*miniatura));
    }
    if (!pilha.empty())
        c.stack = std::move(pilha);
    return c;
}

template <typename Item, typename Valor>
struct Saida {
    Item deCima;
    std::vector<Valor> arquivos;
};

// What leaves with a drag: every item that reads as something, and the first
// such item, which the top card shows. Absent when none reads.
template <typename Item, typename Valor>
std::optional<Saida<Item, Valor>> saida(
    const std::vector<Item>& itens, const std::function<std::optional<Valor>(const Item&)>& ler) {
    std::optional<Saida<Item, Valor>> resultado;
    for (const Item& item : itens) {
        std::optional<Valor> valor = ler(item);
        if (!valor)
            continue;
        if (!resultado)
            resultado = Saida<Item, Valor>{item, {}};
        resultado->arquivos.push_back(std::move(*valor));
    }
    return resultado;
}

}  // namespace quorveline::PilhaDeCartas
