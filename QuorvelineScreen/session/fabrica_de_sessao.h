#pragma once

#include <asio/any_io_executor.hpp>

#include "QuorvelineScreen/host/sessao_do_host.h"

namespace quorveline {

// The host's factory for real sessions: their queues are strands of
// `executor`, their clock the engine clock, bounds read from RandR.
FabricaDeSessao fabricaDeSessaoReal(asio::any_io_executor executor);

}  // namespace quorveline
