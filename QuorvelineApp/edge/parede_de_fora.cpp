/*
 * Finds, for each side of a desktop of several screens, the screen that stands as its outer wall.
 * The base step subtracts the neighbours touching a side and leaves its free stretches; the choice
 * of a wall asks whether one such stretch covers the whole side, and falls back to the outermost
 * screens when the preferred one is covered. Walls refer to screens by index, so the size and
 * summary functions must get their screens in the same order as the frames the walls were made
 * from. Nothing is kept between calls.
 */
#include "QuorvelineApp/edge/parede_de_fora.h"

#include <algorithm>
#include <cmath>

namespace quorveline {

namespace {

// The side's line on a frame, and the line another frame touches it with.
double linhaDo(DragSide lado, const Quadro& q) {
    switch (lado) {
        case DragSide::left:
            return q.minX();
        case DragSide::right:
            return q.maxX();
        case DragSide::top:
            return q.maxY();
        case DragSide::bottom:
            return q.minY();
    }
    return 0;
}

double linhaQueEncosta(DragSide lado, const Quadro& q) {
    return linhaDo(oposta(lado), q);
}

Trecho extensao(DragSide lado, const Quadro& q) {
    if (horizontal(lado))
        return {q.minX(), q.maxX()};
    return {q.minY(), q.maxY()};
}

double meio(const Trecho& t) {
    return (t.de + t.ate) / 2;
}

}  // namespace

// Collects the parts of the side that other screens touch, then sweeps along it and keeps the
// gaps. A side 0 to 1000 touched over 200 to 500 and 400 to 700 leaves 0 to 200 and 700 to 1000.
std::vector<Trecho> ParedeDeFora::trechosLivres(DragSide lado, int da,
                                                const std::vector<Quadro>& telas) {
    // An index outside the list, negative ones included, makes at() throw std::out_of_range.
    const Quadro& q = telas.at(static_cast<std::size_t>(da));
    const double g = linhaDo(lado, q);
    const Trecho lohi = extensao(lado, q);
    std::vector<Trecho> bloqueados;
    for (std::size_t j = 0; j < telas.size(); ++j) {
        if (static_cast<int>(j) == da)
            continue;
        const Trecho outro = extensao(lado, telas[j]);
        const double sobreposto = std::min(lohi.ate, outro.ate) - std::max(lohi.de, outro.de);
        // Lines less than 1 point apart count as touching, which absorbs rounding in the frames.
        // The shared length must exceed 1 point, so screens that meet only at a corner do not
        // block each other. Clamping cuts a longer neighbour down to this side.
        if (std::fabs(linhaQueEncosta(lado, telas[j]) - g) < 1 && sobreposto > 1)
            bloqueados.push_back({std::clamp(outro.de, lohi.de, lohi.ate),
                                  std::clamp(outro.ate, lohi.de, lohi.ate)});
    }
    // The sweep below relies on the blocked parts coming in order of their start.
    std::ranges::sort(bloqueados, {}, &Trecho::de);
    std::vector<Trecho> livres;
    double cursor = lohi.de;
    for (const Trecho& b : bloqueados) {
        if (b.de - cursor > 1)
            livres.push_back({cursor, b.de});
        // The maximum keeps the cursor from moving back when a blocked part lies inside an earlier
        // one.
        cursor = std::max(cursor, b.ate);
    }
    // With nothing blocked the cursor is still at the start, so this adds the whole side with its
    // end points unchanged. A side of 1 point or less yields no stretch at all.
    if (lohi.ate - cursor > 1)
        livres.push_back({cursor, lohi.ate});
    return livres;
}

// Exact comparison of doubles works here because an untouched side comes back with the very values
// extensao gave. One remaining stretch is not enough: it may be what a neighbour left over.
bool ParedeDeFora::livreInteira(DragSide lado, int da, const std::vector<Quadro>& telas) {
    const auto livres = trechosLivres(lado, da, telas);
    return livres.size() == 1 &&
           livres.front() == extensao(lado, telas.at(static_cast<std::size_t>(da)));
}

// Keeps the reference screen if its whole side is free; otherwise takes, among the screens on the
// outermost line, the one whose middle is nearest the reference's. Empty only when every screen is
// virtual or there are none.
std::optional<ParedeDeFora> ParedeDeFora::de(DragSide lado, const std::vector<Quadro>& telas,
                                             int preferida, const std::set<int>& virtuais) {
    std::vector<int> candidatas;
    for (int i = 0; i < static_cast<int>(telas.size()); ++i) {
        if (!virtuais.contains(i))
            candidatas.push_back(i);
    }
    if (candidatas.empty())
        return std::nullopt;
    // A preferred index that is virtual or out of range is not among the candidates, so the first
    // real screen stands in and the indexing below stays in range.
    const int referencia = std::ranges::find(candidatas, preferida) != candidatas.end()
                               ? preferida
                               : candidatas.front();
    int escolhida = referencia;
    if (!livreInteira(lado, referencia, telas)) {
        // Outermost means the smallest coordinate on the left and bottom, the largest on the right
        // and top.
        const bool menor = lado == DragSide::left || lado == DragSide::bottom;
        double extrema = linhaDo(lado, telas[static_cast<std::size_t>(candidatas.front())]);
        for (const int i : candidatas) {
            const double l = linhaDo(lado, telas[static_cast<std::size_t>(i)]);
            extrema = menor ? std::min(extrema, l) : std::max(extrema, l);
        }
        const double meioDaReferencia =
            meio(extensao(lado, telas[static_cast<std::size_t>(referencia)]));
        double melhor = INFINITY;
        for (const int i : candidatas) {
            const Quadro& q = telas[static_cast<std::size_t>(i)];
            // Several screens can share the outer line, so all within 1 point of it compete.
            if (!(std::fabs(linhaDo(lado, q) - extrema) < 1))
                continue;
            const double d = std::fabs(meio(extensao(lado, q)) - meioDaReferencia);
            // Strictly less, so the lower index wins a tie. With the reference's middle at 800,
            // screens centred at 300 and 900 are 500 and 100 away, and the second is taken.
            if (d < melhor) {
                melhor = d;
                escolhida = i;
            }
        }
    }
    const Quadro& q = telas[static_cast<std::size_t>(escolhida)];
    ParedeDeFora parede{lado, escolhida, linhaDo(lado, q), std::nullopt};
    // The chosen screen may still be partly covered, for example by a virtual one. The wall then
    // keeps its screen and line but has no stretch.
    if (livreInteira(lado, escolhida, telas))
        parede.faixa = extensao(lado, q);
    return parede;
}

std::vector<ParedeDeFora> ParedeDeFora::todas(const std::vector<Quadro>& telas, int preferida,
                                              const std::set<int>& virtuais) {
    std::vector<ParedeDeFora> paredes;
    for (const DragSide lado : dragSideTodas) {
        if (auto parede = de(lado, telas, preferida, virtuais))
            paredes.push_back(*parede);
    }
    return paredes;
}

std::map<DragSide, DragScreen> paredesEmMm(const std::vector<ParedeDeFora>& paredes,
                                           const std::vector<TelaMedida>& telas) {
    const auto medida = [](double mm, double pontos) {
        // A screen 1440 points wide with no reported size counts as 288 mm. The finite check comes
        // before the clamp, since NaN would pass through it; a value that is not finite becomes 1
        // mm.
        const double v = mm > 0 ? mm : pontos / 5;
        return std::isfinite(v) ? std::clamp(v, 1.0, 2000.0) : 1.0;
    };
    std::map<DragSide, DragScreen> resultado;
    for (const ParedeDeFora& p : paredes) {
        // A wall with a bad index is passed over without taking its side, so a later wall for the
        // same side can still fill it.
        if (p.tela < 0 || static_cast<std::size_t>(p.tela) >= telas.size() ||
            resultado.contains(p.lado))
            continue;
        const TelaMedida& t = telas[static_cast<std::size_t>(p.tela)];
        resultado[p.lado] =
            DragScreen{medida(t.larguraMm, t.quadro.largura), medida(t.alturaMm, t.quadro.altura)};
    }
    return resultado;
}

namespace {

std::string inteiro(double v) {
    // Converting NaN, or an infinity, to an integer is undefined, hence the fixed text.
    if (!std::isfinite(v))
        return "0";
    return std::to_string(static_cast<long long>(std::trunc(v)));
}

}  // namespace

std::string resumoDasParedes(const std::vector<TelaDoResumo>& telas,
                             const std::vector<ParedeDeFora>& paredes) {
    std::string texto = "telas: ";
    for (std::size_t i = 0; i < telas.size(); ++i) {
        const TelaDoResumo& t = telas[i];
        if (i > 0)
            texto += "; ";
        texto += t.nome;
        if (t.integrada)
            texto += " (integrada)";
        else if (t.virtual_)
            texto += " (virtual do estender)";
        texto += " " + inteiro(t.quadro.largura) + "×" + inteiro(t.quadro.altura) + " em (" +
                 inteiro(t.quadro.minX()) + ", " + inteiro(t.quadro.minY()) + ")";
    }
    texto += " | paredes: ";
    for (std::size_t i = 0; i < paredes.size(); ++i) {
        const ParedeDeFora& p = paredes[i];
        if (i > 0)
            texto += "; ";
        texto += std::string(json::enumToString(p.lado)) + " em ";
        // An index without a screen leaves the name blank instead of dropping the wall from the
        // line.
        if (p.tela >= 0 && static_cast<std::size_t>(p.tela) < telas.size())
            texto += telas[static_cast<std::size_t>(p.tela)].nome;
        // The line of a top or bottom wall is a y value and its stretch runs along x; the side
        // walls swap the two letters.
        texto += horizontal(p.lado) ? ", y " : ", x ";
        texto += inteiro(p.linha) + ", ";
        if (p.faixa)
            texto += (horizontal(p.lado) ? "x " : "y ") + inteiro(p.faixa->de) + "–" +
                     inteiro(p.faixa->ate);
        else
            texto += "sem faixa (o display virtual encosta)";
    }
    return texto;
}

}  // namespace quorveline
