#pragma once

// The few animation primitives the overlays draw with: a cubic timing curve,
// and a track that takes one number through key values over a stretch of
// time. Values, no allocation: an overlay evaluates its tracks on every frame.

#include <array>
#include <cstddef>

namespace quorveline {

// A cubic Bézier from (0, 0) to (1, 1) through two control points, mapping
// the elapsed fraction of an animation to the fraction of its change.
class CurvaDeTempo {
  public:
    constexpr CurvaDeTempo(double x1, double y1, double x2, double y2)
        : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}

    static constexpr CurvaDeTempo linear() { return {0, 0, 1, 1}; }
    static constexpr CurvaDeTempo saidaSuave() { return {0, 0, 0.58, 1}; }

    // The change at elapsed fraction `x`, held to [0, 1] first.
    double valor(double x) const;

    friend constexpr bool operator==(const CurvaDeTempo&, const CurvaDeTempo&) = default;

  private:
    double x1_;
    double y1_;
    double x2_;
    double y2_;
};

// One number animated from `inicio` for `duracao` seconds through up to four
// key values at their key times (fractions of the duration), with the curve
// warping the time. Outside its stretch a track is over and the model value
// shows again.
struct Trilha {
    static constexpr std::size_t maximo = 4;

    std::array<double, maximo> valores{};
    std::array<double, maximo> tempos{};
    std::size_t quantos = 0;
    CurvaDeTempo curva = CurvaDeTempo::linear();
    double inicio = 0;
    double duracao = 0;

    static Trilha de(double de, double para, double inicio, double duracao,
                     CurvaDeTempo curva = CurvaDeTempo::linear());
    static Trilha chaves(std::initializer_list<double> valores,
                         std::initializer_list<double> tempos, double inicio, double duracao,
                         CurvaDeTempo curva = CurvaDeTempo::linear());

    bool ativa(double agora) const { return quantos > 0 && agora < inicio + duracao; }
    // The value at `agora` while the track runs, else `modelo`.
    double em(double agora, double modelo) const;
    void parar() { quantos = 0; }
};

}  // namespace quorveline
