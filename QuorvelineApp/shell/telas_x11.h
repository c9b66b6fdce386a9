#pragma once

// The X server's monitors (RandR 1.5) as the edge walls need them: name,
// frame, physical size, display number and whether the panel is built in.

#include <string>
#include <vector>

#include "QuorvelineApp/edge/telas_da_mesa.h"

namespace quorveline::app {

// In the server's order; empty without a display or without RandR 1.5. A
// monitor set with `xrandr --setmonitor` reports its own size in mm; an
// automatic one its output's (0 when the output reports none).
std::vector<TelaDaMesa> telasDoX11(const std::string& display = {});

}  // namespace quorveline::app
