#pragma once

// The loopback self-test of the extra display: the real screen host, session,
// x264 encoder and screen-channel framing over pinned TLS 1.3 on 127.0.0.1,
// fed by the synthetic source and judged by the simulated tablet.

#include "QuorvelineScreen/sondas/resultado_do_autoteste.h"

namespace quorveline::SondasDeTela {

// Never throws: every problem is a failure text of the result.
ResultadoDoAutoteste autoteste(const ArgumentosDoAutoteste& pedido);

}  // namespace quorveline::SondasDeTela
