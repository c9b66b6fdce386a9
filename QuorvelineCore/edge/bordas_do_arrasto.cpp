/*
 * Turns finger and centre positions into a chosen screen edge, a glow strength and a launch
 * decision. The functions in RegraDoArrasto keep no state; BordasDoArrasto adds the start point of
 * one drag and the set of edges that already count. A reading first updates that set from the
 * finger and picks the edge from the finger, then measures distance, strength and position from
 * the centre. A launch needs both a short enough distance and an edge in the set.
 */
#include "QuorvelineCore/edge/bordas_do_arrasto.h"

#include <algorithm>
#include <cmath>

namespace quorveline {

namespace RegraDoArrasto {

// The result is negative once the point lies beyond the edge; forca clamps that case to full
// strength.
double distanciaDaBorda(DragSide lado, double xMm, double yMm, double larguraMm, double alturaMm) {
    switch (lado) {
        case DragSide::left:
            return xMm;
        case DragSide::right:
            return larguraMm - xMm;
        case DragSide::top:
            return yMm;
        case DragSide::bottom:
            return alturaMm - yMm;
    }
    return 0;
}

double distanciaDaBorda(DragSide lado, double xMm, double larguraMm) {
    return lado == DragSide::left ? xMm : larguraMm - xMm;
}

// A zero travel makes the edge count at once. Otherwise the finger must either be at least
// percursoMm + 12 mm away, leaving room to approach, or have moved percursoMm towards the edge.
// With a travel of 5, a finger 17 mm away qualifies immediately, while one that starts at 10 mm
// must first advance 5 mm.
bool bordaVale(bool jaValia, double dedoMm, double avancoMm, double percursoMm) {
    return jaValia || percursoMm <= 0 || dedoMm >= percursoMm + lancaSoltandoMm ||
           avancoMm >= percursoMm;
}

namespace {

// The nearest edge among `lados` (first in edge order on ties; left when none).
DragSide maisPerto(const std::vector<DragSide>& lados, double x, double y, double largura,
                   double altura) {
    std::optional<DragSide> melhor;
    double menor = 0;
    // Walking dragSideTodas instead of `lados` keeps ties independent of the caller's order,
    // because the strict comparison below lets the first edge win.
    for (const DragSide l : dragSideTodas) {
        if (std::ranges::find(lados, l) == lados.end())
            continue;
        const double d = distanciaDaBorda(l, x, y, largura, altura);
        if (!melhor || d < menor) {
            melhor = l;
            menor = d;
        }
    }
    return melhor.value_or(DragSide::left);
}

DragSide comHisterese(DragSide atual, DragSide perto, const std::vector<DragSide>& permitidos,
                      double x, double y, double largura, double altura) {
    if (std::ranges::find(permitidos, atual) == permitidos.end() || atual == perto)
        return perto;
    // Crossing the middle by 5 mm changes the difference between two opposite distances by 10,
    // hence the doubling. On a 70 mm wide screen, going from right to left, x = 30 gives 40 - 30 =
    // 10 and stays right; x = 29 gives 41 - 29 = 12 and switches.
    const double margem = perto == oposta(atual) ? 2 * histereseDoMeioMm : histereseDoCantoMm;
    const double daAtual = distanciaDaBorda(atual, x, y, largura, altura);
    const double daPerto = distanciaDaBorda(perto, x, y, largura, altura);
    return daAtual - daPerto > margem ? perto : atual;
}

}  // namespace

DragSide ladoInicial(double xMm, double yMm, double larguraMm, double alturaMm,
                     const std::vector<DragSide>& permitidos) {
    return maisPerto(permitidos, xMm, yMm, larguraMm, alturaMm);
}

DragSide lado(DragSide atual, double xMm, double yMm, double larguraMm, double alturaMm,
              const std::vector<DragSide>& permitidos) {
    return comHisterese(atual, ladoInicial(xMm, yMm, larguraMm, alturaMm, permitidos), permitidos,
                        xMm, yMm, larguraMm, alturaMm);
}

DragSide ladoInicial(double xMm, double larguraMm) {
    return xMm >= larguraMm / 2 ? DragSide::right : DragSide::left;
}

// Between the two thresholds the current side stays, so a finger trembling around the middle does
// not flip it.
DragSide lado(DragSide atual, double xMm, double larguraMm) {
    if (atual == DragSide::right && xMm < larguraMm / 2 - histereseDoMeioMm)
        return DragSide::left;
    if (atual == DragSide::left && xMm > larguraMm / 2 + histereseDoMeioMm)
        return DragSide::right;
    return atual;
}

// Falls linearly from 1 at the edge to 0 at 40 mm and beyond; 10 mm gives 0.75.
double forca(double distanciaMm) {
    return std::min(std::max(1 - distanciaMm / bordaLongeMm, 0.0), 1.0);
}

double posicaoAoLongo(DragSide lado, double x, double y, double largura, double altura) {
    const double v = horizontal(lado) ? x / largura : y / altura;
    // A zero length divides to infinity or NaN, and clamp would let NaN through, so the middle
    // stands in.
    if (!std::isfinite(v))
        return 0.5;
    return std::clamp(v, 0.0, 1.0);
}

bool lancaAndando(double distanciaDoCentroMm, double rumoMmS) {
    return rumoMmS > 0 && distanciaDoCentroMm <= lancaAndandoMm;
}

bool lancaAoSoltar(double distanciaDoDedoMm, bool cancelado) {
    return distanciaDoDedoMm <= lancaSoltandoMm && !cancelado;
}

// Gives the speed towards the edge, positive when approaching. Since y grows downward, it is the
// top edge that negates vy.
double rumo(DragSide lado, double vx, double vy) {
    switch (lado) {
        case DragSide::right:
            return vx;
        case DragSide::left:
            return -vx;
        case DragSide::top:
            return -vy;
        case DragSide::bottom:
            return vy;
    }
    return 0;
}

double ajusteNaBorda(DragSide lado, double ajusteMm) {
    return horizontal(lado) ? 0 : ajusteMm;
}

double posicaoDaEntrada(double posicao, double meio, double comprimento, double margem) {
    const double menor = meio + margem;
    const double maior = comprimento - meio - margem;
    // std::clamp requires its lower bound not to exceed the upper one, so a piece that does not
    // fit is centred. With meio 14 and margem 4, a length of 100 allows 18 to 82, while a length
    // of 30 would give 18 to 12 and returns 15.
    if (maior < menor)
        return comprimento / 2;
    return std::clamp(posicao, menor, maior);
}

bool enviaBorda(double forca, std::optional<double> ultimaForcaEnviada, double desdeOUltimo) {
    if (desdeOUltimo < intervaloDoEnvioS)
        return false;
    // A zero strength still goes out when the last one sent was positive, so the glow gets an end;
    // after that zero is recorded as the last, further zeros are held back.
    return forca > 0 || (ultimaForcaEnviada && *ultimaForcaEnviada > 0);
}

}  // namespace RegraDoArrasto

BordasDoArrasto::BordasDoArrasto(double x0, double y0, double largura, double altura,
                                 double percursoNasLaterais, double percursoEmCimaEEmbaixo)
    : x0Mm(x0),
      y0Mm(y0),
      larguraMm(largura),
      alturaMm(altura),
      percursoNasLateraisMm(percursoNasLaterais),
      percursoEmCimaEEmbaixoMm(percursoEmCimaEEmbaixo) {
    // The start point counts as the first sighting: nothing has advanced yet, so just the edges
    // with zero travel or enough distance enter the set.
    ver(x0, y0);
}

BordasDoArrasto BordasDoArrasto::iPhone(double dedoXMm, double dedoYMm, double larguraMm,
                                        double alturaMm, bool naAbaEnviar) {
    return BordasDoArrasto(dedoXMm, dedoYMm, larguraMm, alturaMm, naAbaEnviar ? 5 : 0, 5);
}

void BordasDoArrasto::ver(double xMm, double yMm) {
    for (const DragSide l : dragSideTodas) {
        if (valem.contains(l))
            continue;
        const double p = horizontal(l) ? percursoEmCimaEEmbaixoMm : percursoNasLateraisMm;
        const double d = RegraDoArrasto::distanciaDaBorda(l, xMm, yMm, larguraMm, alturaMm);
        // Progress is the net displacement from the start point, not the path covered, so
        // wandering back and forth does not add up.
        double avanco = 0;
        switch (l) {
            case DragSide::left:
                avanco = x0Mm - xMm;
                break;
            case DragSide::right:
                avanco = xMm - x0Mm;
                break;
            case DragSide::top:
                avanco = y0Mm - yMm;
                break;
            case DragSide::bottom:
                avanco = yMm - y0Mm;
                break;
        }
        if (RegraDoArrasto::bordaVale(false, d, avanco, p))
            valem.insert(l);
    }
}

std::vector<DragSide> BordasDoArrasto::candidatas(const std::vector<DragSide>& permitidos) const {
    std::vector<DragSide> valendo;
    for (const DragSide l : permitidos) {
        if (valem.contains(l))
            valendo.push_back(l);
    }
    // With no permitted edge counting yet, all permitted ones are offered so that a side can still
    // be shown; vale stays false for it, which keeps its strength at 0 and prevents a launch.
    return valendo.empty() ? permitidos : valendo;
}

DragSide BordasDoArrasto::ladoInicial(const std::vector<DragSide>& permitidos) const {
    return RegraDoArrasto::ladoInicial(x0Mm, y0Mm, larguraMm, alturaMm, candidatas(permitidos));
}

LeituraDaBorda BordasDoArrasto::ler(DragSide atual, const std::vector<DragSide>& permitidos,
                                    double dedoXMm, double dedoYMm, double centroXMm,
                                    double centroYMm) {
    // This must precede candidatas, or an edge earned by this very movement would be left out of
    // the choice until the next reading.
    ver(dedoXMm, dedoYMm);
    const auto lados = candidatas(permitidos);
    const DragSide perto =
        RegraDoArrasto::ladoInicial(dedoXMm, dedoYMm, larguraMm, alturaMm, lados);
    DragSide escolhido = perto;
    // Hysteresis protects the current edge just while it is a candidate; once it drops out, the
    // nearest edge is taken without any margin.
    if (std::ranges::find(lados, atual) != lados.end() && atual != perto) {
        const double margem = perto == oposta(atual) ? 2 * RegraDoArrasto::histereseDoMeioMm
                                                     : RegraDoArrasto::histereseDoCantoMm;
        const double daAtual =
            RegraDoArrasto::distanciaDaBorda(atual, dedoXMm, dedoYMm, larguraMm, alturaMm);
        const double daPerto =
            RegraDoArrasto::distanciaDaBorda(perto, dedoXMm, dedoYMm, larguraMm, alturaMm);
        escolhido = daAtual - daPerto > margem ? perto : atual;
    }
    LeituraDaBorda leitura;
    leitura.lado = escolhido;
    leitura.distanciaMm =
        RegraDoArrasto::distanciaDaBorda(escolhido, centroXMm, centroYMm, larguraMm, alturaMm);
    leitura.forca = vale(escolhido) ? RegraDoArrasto::forca(leitura.distanciaMm) : 0;
    leitura.y =
        RegraDoArrasto::posicaoAoLongo(escolhido, centroXMm, centroYMm, larguraMm, alturaMm);
    return leitura;
}

bool BordasDoArrasto::lancaAndando(const LeituraDaBorda& leitura, double rumoMmS) const {
    return RegraDoArrasto::lancaAndando(leitura.distanciaMm, rumoMmS) && vale(leitura.lado);
}

// Measures the finger, whereas lancaAndando relies on the centre distance stored in the reading.
bool BordasDoArrasto::lancaAoSoltar(DragSide lado, double dedoXMm, double dedoYMm,
                                    bool cancelado) const {
    const double d = RegraDoArrasto::distanciaDaBorda(lado, dedoXMm, dedoYMm, larguraMm, alturaMm);
    return RegraDoArrasto::lancaAoSoltar(d, cancelado) && vale(lado);
}

}  // namespace quorveline
