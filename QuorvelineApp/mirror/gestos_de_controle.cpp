/*
 * Turns pointer, wheel and key input over the mirrored picture into control events. View positions
 * are first mapped to fractions of the picture through normalize. A press opens a path, drags
 * extend it, and the release turns it into a tap or a swipe and clears it; wheel and keys leave
 * the path alone.
 */
#include "QuorvelineApp/mirror/gestos_de_controle.h"

#include <algorithm>
#include <cmath>

namespace quorveline::app {

std::optional<ControlPoint> GestosDeControle::normalize(Posicao emVista, Tamanho vista,
                                                        Tamanho video) {
    // Written as negated comparisons so that NaN is rejected as well as zero and negative sizes.
    if (!(video.largura > 0) || !(video.altura > 0) || !(vista.largura > 0) || !(vista.altura > 0))
        return std::nullopt;
    // The smaller ratio fits the whole picture. A 1080x1920 video in an 800x600 view has scale
    // 0.3125 and measures 337.5x600, with 231.25 free on the left; position (400, 150) becomes
    // (0.5, 0.25).
    const double escala = std::min(vista.largura / video.largura, vista.altura / video.altura);
    const double largura = video.largura * escala;
    const double altura = video.altura * escala;
    const double esquerda = (vista.largura - largura) * 0.5;
    const double topo = (vista.altura - altura) * 0.5;
    if (emVista.x < esquerda || emVista.x > esquerda + largura || emVista.y < topo ||
        emVista.y > topo + altura)
        return std::nullopt;
    return ControlPoint((emVista.x - esquerda) / largura, (emVista.y - topo) / altura);
}

void GestosDeControle::pressionar(Posicao onde, Instante quando) {
    auto p = ponto(onde);
    if (!p)
        return;
    // A press inside the picture replaces any path left over; one outside changes nothing.
    caminho_ = {*p};
    inicio_ = quando;
}

void GestosDeControle::arrastar(Posicao onde) {
    // An empty path means no press came first. Beyond the limit drag points are dropped, but
    // soltar still adds the release point.
    if (caminho_.empty() || caminho_.size() >= kPontosNoArrasto)
        return;
    if (auto p = ponto(onde))
        caminho_.push_back(*p);
}

std::optional<ControlEvent> GestosDeControle::soltar(Posicao onde, Instante quando) {
    std::optional<ControlEvent> gesto;
    if (inicio_ && !caminho_.empty()) {
        // A copy, because the push_back below may move the path's storage.
        const ControlPoint inicio = caminho_.front();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(quando - *inicio_).count();
        // A click within the same millisecond still lasts 1 ms.
        const std::int64_t duracao = std::max<std::int64_t>(ms, 1);
        if (auto p = ponto(onde))
            caminho_.push_back(*p);
        const ControlPoint& fim = caminho_.back();
        // Only the first and last points count, so a drag that returns to its start is a tap. From
        // (0.5, 0.5) to (0.503, 0.504) the distance is 0.005, a tap; to (0.5, 0.8) it is 0.3, a
        // swipe.
        const double distancia = std::hypot(fim.x() - inicio.x(), fim.y() - inicio.y());
        if (caminho_.size() < 2 || distancia < kRaioDoToque)
            gesto = ControlTap{inicio, std::min(duracao, kToqueMaximoMs)};
        else
            gesto = ControlSwipe{caminho_, std::min(duracao, kArrastoMaximoMs)};
    }
    esquecer();
    return gesto;
}

std::optional<ControlEvent> GestosDeControle::rolar(Posicao onde, double deltaY) const {
    auto p = ponto(onde);
    if (!p || !std::isfinite(deltaY))
        return std::nullopt;
    // A deltaY of 40 gives 0.1, so a swipe from y 0.5 ends at 0.6. 200 gives 0.5, cut to 0.4; 1
    // gives 0.0025, which is in the dead zone.
    const double d = deltaY / kDivisorDaRoda;
    double fim;
    if (d >= kPassoDaRoda)
        fim = p->y() + kPassoDaRoda;
    else if (d < -kPassoDaRoda)
        fim = p->y() - kPassoDaRoda;
    else if (std::abs(d) <= kZonaMortaDaRoda)
        return std::nullopt;
    else
        fim = p->y() + d;
    return ControlSwipe{{*p, ControlPoint(p->x(), fim)}, kDuracaoDaRodaMs};
}

std::optional<ControlEvent> GestosDeControle::tecla(Tecla tecla, const std::string& texto) {
    // Named keys are matched before the text, so text that comes with them is not typed.
    switch (tecla) {
        case Tecla::enter:
            return ControlKeyPress{ControlKey::enter};
        case Tecla::backspace:
            return ControlKeyPress{ControlKey::backspace};
        case Tecla::escape:
            return ControlKeyPress{ControlKey::back};
        case Tecla::outra:
            break;
    }
    if (texto.empty())
        return std::nullopt;
    return ControlText{texto};
}

void GestosDeControle::esquecer() {
    caminho_.clear();
    inicio_.reset();
}

}  // namespace quorveline::app
