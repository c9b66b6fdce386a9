#pragma once

// The pure rules of the display, courtesy and touch probes: the probe's
// identity, the target grid of the touch probe and how its taps are encoded,
// the verdicts and the texts of their lines. Kept apart from the X server and
// Qt so that they can be tested without either.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/screen/screen_records.h"
#include "QuorvelineScreen/util/geometria.h"

namespace quorveline::SondasDeTela {

inline constexpr const char* deviceIdDaSonda = "sonda-0000";
// serialDoDisplay of deviceIdDaSonda: every probe display carries it.
std::uint32_t serialDaSonda();

// The scale the capture of a virtual display should report: X11 has no
// backing scale, an output shows one pixel per point.
inline constexpr double escalaEsperada = 1.0;

// Status codes of the probes.
inline constexpr std::int32_t statusOk = 0;
inline constexpr std::int32_t statusNaoComoEsperado = 3;
inline constexpr std::int32_t statusFalhou = 5;

// Prints one probe line and flushes standard output, so that a harness
// reading a pipe sees every step as it happens.
void emitir(const std::string& texto);

// The shortest decimal form of `v` with at least one fractional digit
// ("1512.0", "0.1", "1.0").
std::string numeroCurto(double v);
// "(x, y, w, h)" and "(x, y)" with numeroCurto.
std::string textoDoRetangulo(const Retangulo& r);
std::string textoDoPonto(const Ponto& p);
// "%.1f" in the C locale.
std::string umaCasa(double v);

// The first-frame verdict of the display probe: "1x" when the frame came at
// scale 1 and its content fills the stream's share of the display, "nao-1x"
// otherwise.
std::string palavraDaEscala(double escala, double conteudo, std::int64_t larguraDoFluxo,
                            std::int64_t pixelsDoDisplay);
// "escala <r> em vez de 1.0" when the display's pixels per point are not 1.
std::optional<std::string> problemaDeEscala(double pixelsPorPonto);

// The 10 × 10 grid of click targets over a view of the given size: target i
// (column i % 10, row i / 10) is the middle 40 % of its cell.
class GradeDeAlvos {
  public:
    static constexpr int colunas = 10;
    static constexpr int linhas = 10;
    static constexpr int total = colunas * linhas;

    GradeDeAlvos(double largura, double altura) : largura_(largura), altura_(altura) {}
    Retangulo alvo(int i) const;
    Ponto centro(int i) const;
    // The lowest target containing the point, none beside all of them.
    std::optional<int> alvoEm(Ponto p) const;

  private:
    double largura_;
    double altura_;
};

// The tablet's view of a point in global coordinates on a display with
// bounds `limites`: 0…65535 on each axis, rounded half away from zero.
std::uint16_t coordenadaDoToque(double v, double origem, double tamanho);

enum class GestoDaSonda { mover, descer, soltar, arrastar, rolar, fimDaRolagem };
// One tablet input record as the probe sends it (version 1, no pressure,
// seq and time 0; a scroll is two fingers moving by dy 160).
ScreenInputEvent eventoDaSonda(GestoDaSonda gesto, Ponto p, const Retangulo& limites);

// What the target view counted.
struct ContagemDoToque {
    std::array<int, GradeDeAlvos::total> cliques{};
    int fora = 0;
    int arrastos = 0;
    double rolagemY = 0;
    // Gesture phases seen with the scrolls: printed, never judged (X11 has
    // none).
    int fases = 0;

    // Targets hit exactly once.
    int acertos() const;
    bool passou() const;
    // "sonda toque acertos=<a>/100 fora=<f> arrastos=<n> rolagem_y=<r> fases=<p>".
    std::string linha() const;
};

}  // namespace quorveline::SondasDeTela
