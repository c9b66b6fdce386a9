#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/protocol/remote_control_messages.h"

namespace quorveline::app {

// Turns mouse, wheel and key input over the mirrored picture into the phone's
// control events: a click is a tap, a drag a swipe, the wheel a short swipe,
// keys are phone keys or typed text. Points are fractions of the phone's
// picture, origin top left. Main thread; no toolkit types.
class GestosDeControle {
  public:
    using Instante = std::chrono::steady_clock::time_point;

    struct Tamanho {
        double largura = 0;
        double altura = 0;
    };
    // A position in the view, origin top left, y downwards.
    struct Posicao {
        double x = 0;
        double y = 0;
    };
    enum class Tecla { enter, backspace, escape, outra };

    static constexpr double kRaioDoToque = 0.01;
    static constexpr std::size_t kPontosNoArrasto = 64;
    static constexpr std::int64_t kToqueMaximoMs = 5000;
    static constexpr std::int64_t kArrastoMaximoMs = 10000;
    static constexpr double kDivisorDaRoda = 400;
    static constexpr double kPassoDaRoda = 0.4;
    static constexpr double kZonaMortaDaRoda = 0.005;
    static constexpr std::int64_t kDuracaoDaRodaMs = 120;
    // One wheel notch (angle delta 120) counts this many pixels.
    static constexpr double kPixelsPorEntalhe = 40;

    // The picture letterboxed in the view; none outside it or without a size.
    static std::optional<ControlPoint> normalize(Posicao emVista, Tamanho vista, Tamanho video);

    // The picture's size in pixels; only its aspect ratio counts.
    void setVideo(Tamanho video) { video_ = video; }
    void setVista(Tamanho vista) { vista_ = vista; }

    void pressionar(Posicao onde, Instante quando);
    void arrastar(Posicao onde);
    // The tap or swipe the gesture ends in, if any; the gesture is over either way.
    std::optional<ControlEvent> soltar(Posicao onde, Instante quando);
    // deltaY > 0: content moves down under the fingers.
    std::optional<ControlEvent> rolar(Posicao onde, double deltaY) const;
    static std::optional<ControlEvent> tecla(Tecla tecla, const std::string& texto);
    // A gesture whose release was not seen (control went away) is dropped.
    void esquecer();

    const std::vector<ControlPoint>& caminho() const { return caminho_; }

  private:
    std::optional<ControlPoint> ponto(Posicao onde) const {
        return normalize(onde, vista_, video_);
    }

    Tamanho video_;
    Tamanho vista_;
    std::vector<ControlPoint> caminho_;
    std::optional<Instante> inicio_;
};

}  // namespace quorveline::app
