#pragma once

#include "QuorvelineApp/ports/novidades_port.h"

namespace quorveline::app {

// Stands in for the what's-new model: never has release notes to show.
class PlaceholderNovidades final : public NovidadesPort {
  public:
    void decidir() override {}
};

}  // namespace quorveline::app
