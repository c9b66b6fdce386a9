#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuorvelineApp/mirror/quadro_em_bgra.h"
#include "QuorvelineApp/ports/camera_sink_port.h"

namespace quorveline::app {

class SumidouroDaCamera;

// The camera sink as the mirror's driver uses it: a second renderer of a camera
// mirror's track whose pictures go as BGRA to the virtual camera's provider.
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
    // The frame in BGRA; a second track's thread waits for the first's frame.
    std::mutex mutex_;
    std::vector<std::uint8_t> bgra_;
    QuadroEmBgra desenho_;
};

}  // namespace quorveline::app
