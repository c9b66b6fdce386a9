#pragma once

// The desktop's edge strips and drag watcher bound to the app model: the
// sides' destinations, colours and the outgoing drag come from the model,
// the screens from the walls' reader.

#include <memory>

#include "QuorvelineApp/faixas/bordas_da_mesa.h"

namespace quorveline::app {

class AppModel;

// Holds the model weakly: once it is gone the strips report nothing and
// refuse every drop.
std::unique_ptr<BordasDaMesa::Arredores> arredoresDoModelo(AppModel& model);

}  // namespace quorveline::app
