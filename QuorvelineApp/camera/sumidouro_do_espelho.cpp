#include "QuorvelineApp/camera/sumidouro_do_espelho.h"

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
    // The viewer hands upright BGRA rows; the sink stamps its own time.
    QuadroDeVideo quadro;
    quadro.formato = QuadroDeVideo::Formato::bgra;
    quadro.largura = frame.width;
    quadro.altura = frame.height;
    quadro.planos[0] = frame.bgra;
    quadro.passos[0] = frame.stride;
    sink_->renderFrame(&quadro);
}

}  // namespace quorveline::app
