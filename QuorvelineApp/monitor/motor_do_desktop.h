#pragma once

#include <memory>

#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineScreen/host/sessao_do_host.h"

namespace quorveline::app {

// The real extra-display engine of this desktop, made when the control server
// first starts: the screen host with the desktop's dependencies and virtual
// monitor, and the cable link dialling the server's loopback listener. Both
// run on a small thread pool of their own that lives as long as either does.
// `sessao` makes each screen session; empty: the real streaming session.
ScreenModel::FabricaDoMotor motorDoDesktop(std::shared_ptr<Defaults> defaults,
                                           FabricaDeSessao sessao = {});

}  // namespace quorveline::app
