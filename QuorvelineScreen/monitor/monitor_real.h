#pragma once

#include <memory>

#include <asio/any_io_executor.hpp>

#include "QuorvelineCore/common/defaults.h"
#include "QuorvelineScreen/host/screen_host.h"

namespace quorveline {

// The host's virtual monitor on this desktop: RandR displays, X11 capture,
// x264, deadlines on `agendador`, the side remembered in `memoria`.
FabricaDeMonitor fabricaDeMonitorReal(asio::any_io_executor executor,
                                      std::shared_ptr<Agendador> agendador,
                                      std::shared_ptr<Defaults> memoria, bool vigiarCursor = true);

// The host's dependencies on this desktop (dependenciasReais) with this
// virtual monitor, whether a spare RandR output exists, the encoder's
// warm-up and, unless `sessao` is given, real sessions.
DependenciasDoMotor dependenciasDoDesktop(asio::any_io_executor executor, FabricaDeSessao sessao,
                                          std::shared_ptr<Defaults> memoria,
                                          double intervaloDuploClique = 0.4);

}  // namespace quorveline
