#pragma once

#include <memory>
#include <string>

#include "QuorvelineApp/ports/camera_sink_port.h"

namespace quorveline::app {

class SumidouroDaCamera;

// The camera sink as the mirror's driver uses it: a second renderer of a camera
// mirror's track whose BGRA pictures go to the virtual camera's provider.
class SumidouroDoEspelho final : public SumidouroDaCameraPort {
  public:
    SumidouroDoEspelho();
    ~SumidouroDoEspelho() override;

    bool autorizar() override;
    bool ligar(const std::string& nomeDaCamera) override;
    void desligar() override;
    bool conectado() const override;
    void renderFrame(const mirror::VideoFrame& frame) override;

  private:
    std::unique_ptr<SumidouroDaCamera> sink_;
};

}  // namespace quorveline::app
