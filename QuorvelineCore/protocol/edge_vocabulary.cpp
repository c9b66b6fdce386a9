/*
 * Supplies the value rules shared by both ends of an edge drag. Colour text becomes an enumerator
 * and then RGB channels, with white wherever the text is absent or unknown. Screen sizes are
 * range-checked as they are read, and mapAlong later divides by them to carry a position from one
 * edge to the other.
 */
#include "QuorvelineCore/protocol/edge_vocabulary.h"

#include <algorithm>

#include "QuorvelineCore/protocol/wire_values.h"

namespace quorveline {

bool horizontal(DragSide side) {
    return side == DragSide::top || side == DragSide::bottom;
}

DragSide oposta(DragSide side) {
    switch (side) {
        case DragSide::left:
            return DragSide::right;
        case DragSide::right:
            return DragSide::left;
        case DragSide::top:
            return DragSide::bottom;
        case DragSide::bottom:
            return DragSide::top;
    }
    // Reached only by a value outside the four enumerators, which comes back unchanged.
    return side;
}

std::string_view hex(CorDaBorda cor) {
    switch (cor) {
        case CorDaBorda::white:
            return "#FFFFFF";
        case CorDaBorda::red:
            return "#FF8A80";
        case CorDaBorda::orange:
            return "#FFAA5A";
        case CorDaBorda::yellow:
            return "#FFE45E";
        case CorDaBorda::green:
            return "#8EE6A0";
        case CorDaBorda::blue:
            return "#7EC3FF";
        case CorDaBorda::lilac:
            return "#C6A0FF";
        case CorDaBorda::pink:
            return "#FF9FD6";
    }
    return "#FFFFFF";
}

// Offsets 1, 3 and 5 skip the '#'. For orange, "#FFAA5A", the green pair "AA" gives (10 * 16 + 10)
// / 255, about 0.667. digit() handles only 0-9 and upper-case A-F, so the strings in hex() must
// stay upper case.
CorRgb rgb(CorDaBorda cor) {
    const auto text = hex(cor);
    const auto channel = [&](std::size_t at) {
        const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
        return (digit(text[at]) * 16 + digit(text[at + 1])) / 255.0;
    };
    return {channel(1), channel(3), channel(5)};
}

CorDaBorda corDaBordaLendo(std::optional<std::string_view> texto) {
    if (!texto)
        return corDaBordaPadrao;
    return json::enumFromString<CorDaBorda>(*texto).value_or(corDaBordaPadrao);
}

CorDaBorda corDaBordaFromJson(const json::Json& value) {
    return decodeForgiving<CorDaBorda>(value);
}

json::Json DragScreen::toJson() const {
    return json::Json{{"widthMm", realJson(widthMm)}, {"heightMm", realJson(heightMm)}};
}

DragScreen DragScreen::fromJson(const json::Json& object) {
    DragScreen screen;
    screen.widthMm = json::required<double>(object, "widthMm");
    screen.heightMm = json::required<double>(object, "heightMm");
    // The negated range also catches NaN. Zero must not pass, since a size becomes a divisor in
    // mapAlong.
    if (!(screen.widthMm > 0 && screen.widthMm <= 2000))
        failAtKey("widthMm", "largura fora de (0, 2000] mm");
    if (!(screen.heightMm > 0 && screen.heightMm <= 2000))
        failAtKey("heightMm", "altura fora de (0, 2000] mm");
    return screen;
}

// Flags are only set, never cleared, so order and repeats do not matter; an unknown name changes
// nothing.
void DragAnnouncements::note(std::string_view capability) {
    if (capability == dragCapability)
        drag = true;
    else if (capability == dragEdgesCapability)
        edges = true;
    else if (capability == dragComputerCapability)
        computer = true;
    else if (capability == dragColorCapability)
        color = true;
}

std::vector<DragSide> ladosDoPar(const DragAnnouncements& announced) {
    if (announced.edges)
        return {dragSideTodas.begin(), dragSideTodas.end()};
    return {dragSideLaterais.begin(), dragSideLaterais.end()};
}

namespace {

// Measures in millimetres from the aligned centres. With p = 0.4, o = 400, d = 200 and no shift,
// (160 - 200 + 100) / 200 = 0.3; a shift of 20 mm makes it 0.4.
double mapAlong(double p, double o, double d, double ajusteMm) {
    // Kept in this order of operations so both ends compute the same value.
    const double x = (p * o - o * 0.5 + d * 0.5 + ajusteMm) / d;
    // The negated test also turns NaN, as from 0 / 0, into 0; std::min below would pass it on.
    if (!(x >= 0))
        return 0;
    return std::min(x, 1.0);
}

}  // namespace

double posicaoNoDestino(double posicao, DragSide side, const DragScreen& origem,
                        const DragScreen& destino, double ajusteMm) {
    if (horizontal(side))
        return mapAlong(posicao, origem.widthMm, destino.widthMm, ajusteMm);
    return mapAlong(posicao, origem.heightMm, destino.heightMm, ajusteMm);
}

double alturaNoDestino(double posicao, const DragScreen& origem, const DragScreen& destino,
                       double ajusteMm) {
    return mapAlong(posicao, origem.heightMm, destino.heightMm, ajusteMm);
}

}  // namespace quorveline
