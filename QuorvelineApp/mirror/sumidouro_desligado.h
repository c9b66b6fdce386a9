#pragma once

#include "QuorvelineApp/ports/camera_sink_port.h"

namespace quorveline::app {

// The camera sink when no virtual camera is wired in: it never connects, so a
// camera mirror stays in its window.
class SumidouroDesligado final : public SumidouroDaCameraPort {
  public:
    bool autorizar() override { return true; }
    bool ligar(const std::string&) override { return false; }
    void desligar() override {}
    bool conectado() const override { return false; }
    void renderFrame(const mirror::VideoFrame&) override {}
};

}  // namespace quorveline::app
