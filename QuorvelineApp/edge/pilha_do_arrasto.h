#pragma once

// How a card of several dragged items is drawn: up to three cards, each a
// little shifted and turned, and a round badge with the item count near the
// top-right corner. Coordinates inside the card, origin at the lower left,
// y upwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorveline {

struct PilhaDoArrasto {
    struct Carta {
        int indice = 0;  // 0 is the front card, with the drag's own picture
        double x = 0;    // centre
        double y = 0;
        double rotacao = 0;  // radians
        friend bool operator==(const Carta&, const Carta&) = default;
    };
    struct Selo {
        double x = 0;
        double y = 0;
        double diametro = 0;
        std::string texto;
        friend bool operator==(const Selo&, const Selo&) = default;
    };

    std::int64_t total = 1;
    double largura = 0;
    double altura = 0;
    // From the back to the front; `quantas` of them are used.
    std::array<Carta, 3> cartas{};
    std::size_t quantas = 1;
    std::optional<Selo> selo;

    PilhaDoArrasto() = default;
    PilhaDoArrasto(std::int64_t total, double largura, double altura);

    friend bool operator==(const PilhaDoArrasto&, const PilhaDoArrasto&) = default;
};

}  // namespace quorveline
