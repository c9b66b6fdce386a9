#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "QuorvelineApp/ports/camera_ports.h"

namespace quorveline::app {

// The launch-time watch over the cameras this process can see: the virtual
// camera's socket coming and going (inotify on its folder), logged on the Qt
// loop. Virtual devices need no switch to be shown here.
class DispositivosDeCamera final : public CameraDevicesPort {
  public:
    explicit DispositivosDeCamera(std::optional<std::filesystem::path> socket);
    ~DispositivosDeCamera() override;

    void observarDispositivos() override;
    void revelarDispositivosVirtuais() override {}

  private:
    struct Vigia;
    std::optional<std::filesystem::path> socket_;
    std::unique_ptr<Vigia> vigia_;
};

}  // namespace quorveline::app
