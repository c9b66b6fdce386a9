#pragma once

#include "QuorvelineApp/ports/window_listener_port.h"

namespace quorveline::app {

// Stands in for the window-opening listener: listens to nothing.
class PlaceholderOuvinteDeJanelas final : public OuvinteDeJanelasPort {
  public:
    void escutar() override {}
};

}  // namespace quorveline::app
