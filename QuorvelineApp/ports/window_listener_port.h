#pragma once

namespace quorveline::app {

// The listener of the application's window-opening requests.
class OuvinteDeJanelasPort {
  public:
    virtual ~OuvinteDeJanelasPort() = default;
    virtual void escutar() = 0;
};

}  // namespace quorveline::app
