/*
 * Evaluates timing curves and keyed tracks. Trilha::em turns the clock into an elapsed fraction,
 * CurvaDeTempo::valor bends it, and the result is interpolated linearly between neighbouring keys.
 * The curve therefore runs once over the whole track, not once per segment.
 */
#include "QuorvelineApp/edge/animacao.h"

#include <algorithm>
#include <cmath>

namespace quorveline {
namespace {

double bezierNoEixo(double a, double b, double s) {
    // B(s) for control values 0, a, b, 1.
    const double r = 1 - s;
    return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
}

double derivadaNoEixo(double a, double b, double s) {
    const double r = 1 - s;
    return 3 * r * r * a + 6 * r * s * (b - a) + 3 * s * s * (1 - b);
}

}  // namespace

// Both axes depend on s, so s is solved from x first. Newton gives up where the slope nears zero,
// as around s = 0 in saidaSuave; bisection then works because x rises with s while x1 and x2 lie
// in [0, 1].
double CurvaDeTempo::valor(double x) const {
    x = std::clamp(x, 0.0, 1.0);
    if (x1_ == y1_ && x2_ == y2_)
        return x;
    // Newton's method from x itself, then bisection where the slope is flat.
    double s = x;
    for (int i = 0; i < 8; ++i) {
        const double erro = bezierNoEixo(x1_, x2_, s) - x;
        if (std::abs(erro) < 1e-7)
            return bezierNoEixo(y1_, y2_, s);
        const double d = derivadaNoEixo(x1_, x2_, s);
        if (std::abs(d) < 1e-6)
            break;
        s = std::clamp(s - erro / d, 0.0, 1.0);
    }
    double baixo = 0;
    double alto = 1;
    s = x;
    for (int i = 0; i < 40; ++i) {
        const double v = bezierNoEixo(x1_, x2_, s);
        if (std::abs(v - x) < 1e-7)
            break;
        (v < x ? baixo : alto) = s;
        s = (baixo + alto) / 2;
    }
    return bezierNoEixo(y1_, y2_, s);
}

Trilha Trilha::de(double de, double para, double inicio, double duracao, CurvaDeTempo curva) {
    return chaves({de, para}, {0, 1}, inicio, duracao, curva);
}

// Keys beyond the shorter list or beyond four are dropped. Key times must ascend, because em stops
// at the first one not below x.
Trilha Trilha::chaves(std::initializer_list<double> valores, std::initializer_list<double> tempos,
                      double inicio, double duracao, CurvaDeTempo curva) {
    Trilha t;
    t.quantos = std::min({valores.size(), tempos.size(), maximo});
    std::copy_n(valores.begin(), t.quantos, t.valores.begin());
    std::copy_n(tempos.begin(), t.quantos, t.tempos.begin());
    t.curva = curva;
    t.inicio = inicio;
    t.duracao = duracao;
    return t;
}

// Before inicio the first key already shows; after the end, modelo does. With values 0, 1, 0 at
// times 0, 0.25, 1 and a linear curve, halfway gives f = 0.25 / 0.75 and a value of about 0.667.
double Trilha::em(double agora, double modelo) const {
    if (!ativa(agora) || agora < inicio)
        return quantos > 0 && agora < inicio ? valores[0] : modelo;
    const double x = duracao > 0 ? curva.valor((agora - inicio) / duracao) : 1;
    if (x <= tempos[0])
        return valores[0];
    for (std::size_t i = 1; i < quantos; ++i) {
        if (x <= tempos[i]) {
            const double trecho = tempos[i] - tempos[i - 1];
            const double f = trecho > 0 ? (x - tempos[i - 1]) / trecho : 1;
            return valores[i - 1] + (valores[i] - valores[i - 1]) * f;
        }
    }
    return valores[quantos - 1];
}

}  // namespace quorveline
