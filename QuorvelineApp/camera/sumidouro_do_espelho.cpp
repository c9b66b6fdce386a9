/*
 * Adapts the mirror's frames to the camera sink: each usable frame is drawn as BGRA into a buffer
 * kept between calls and passed on as a one-plane QuadroDeVideo, while connecting and
 * disconnecting go straight to the sink.
 */
#include "QuorvelineApp/camera/sumidouro_do_espelho.h"

#include <cstddef>

#include "QuorvelineApp/camera/quadro_de_video.h"
#include "QuorvelineApp/camera/sumidouro_da_camera.h"

namespace quorveline::app {

SumidouroDoEspelho::SumidouroDoEspelho() : sink_(std::make_unique<SumidouroDaCamera>()) {}

SumidouroDoEspelho::~SumidouroDoEspelho() = default;

bool SumidouroDoEspelho::autorizar() {
    return SumidouroDaCamera::autorizar();
}

bool SumidouroDoEspelho::ligar(const std::string& nomeDaCamera) {
    return sink_->ligar(nomeDaCamera);
}

void SumidouroDoEspelho::desligar() {
    sink_->desligar();
}

bool SumidouroDoEspelho::conectado() const {
    return sink_->ligado();
}

void SumidouroDoEspelho::renderFrame(const mirror::VideoFrame& frame) {
    // The sink takes upright BGRA rows and stamps its own time; the frame is
    // turned into them in the colours its stream declares.
    if (!quadroUtilizavel(frame))
        return;
    std::lock_guard lock(mutex_);
    // Four bytes a pixel with no row padding: 640 × 480 needs 1,228,800 bytes in rows of 2560. The
    // sink reads these bytes during its renderFrame call, so mutex_ stays held until that returns.
    bgra_.resize(std::size_t(frame.width) * std::size_t(frame.height) * 4);
    if (!desenho_.desenhar(frame, bgra_.data(), frame.width * 4, frame.width, frame.height))
        return;
    QuadroDeVideo quadro;
    quadro.formato = QuadroDeVideo::Formato::bgra;
    quadro.largura = frame.width;
    quadro.altura = frame.height;
    quadro.planos[0] = bgra_.data();
    quadro.passos[0] = frame.width * 4;
    sink_->renderFrame(&quadro);
}

}  // namespace quorveline::app
