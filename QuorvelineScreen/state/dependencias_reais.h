#pragma once

#include <asio/any_io_executor.hpp>

#include "QuorvelineScreen/host/screen_host.h"

namespace quorveline {

// The host's real dependencies on this desktop: deadlines on a strand of
// `executor`, logind and the X server for the computer's state, XTest for
// touches (posting nothing without an X display). The sessions, the virtual
// monitor and whether a virtual display can be created come from their own
// modules. `intervaloDuploClique` is the desktop's double-click interval.
DependenciasDoMotor dependenciasReais(asio::any_io_executor executor, FabricaDeSessao sessao,
                                      FabricaDeMonitor monitor,
                                      std::function<bool()> estenderDisponivel,
                                      double intervaloDuploClique = 0.4);

}  // namespace quorveline
