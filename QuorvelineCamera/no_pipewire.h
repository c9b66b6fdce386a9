#pragma once

#include <cstdint>
#include <memory>

#include "QuorvelineCamera/laco.h"
#include "QuorvelineCamera/provedor.h"

namespace quorveline::camera {

// The camera as a PipeWire Video/Source node ("Quorveline (celular)", role
// Camera), so that programs which list cameras through PipeWire see it. The
// node runs on the provider's loop; while it streams it counts as one watcher,
// and every picture the provider sends is copied into the node's buffers.
// Without a PipeWire daemon the camera is served on the socket alone.
class NoPipeWire final : public SaidaDeVideo {
  public:
    NoPipeWire(Laco& laco, ProvedorDeCamera& provedor);
    ~NoPipeWire() override;

    // Connects to the daemon and publishes the node; false (logged once) when
    // there is no daemon.
    bool conectar();

    void entregar(const std::uint8_t* bgra, int stride, std::uint64_t pts) override;

    // The library's objects and callbacks, kept out of this header.
    struct Estado;

  private:
    std::unique_ptr<Estado> e_;
};

}  // namespace quorveline::camera
