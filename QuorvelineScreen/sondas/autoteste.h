#pragma once

// The loopback self-test of the extra display: the real screen host, session,
// x264 encoder and screen-channel framing over pinned TLS 1.3 on 127.0.0.1,
// fed by the synthetic source and judged by the simulated tablet.

#include <cstdint>

#include "QuorvelineScreen/session/telemetria.h"
#include "QuorvelineScreen/sondas/resultado_do_autoteste.h"

namespace quorveline::SondasDeTela {

// The session's summary leaves its first seconds out of the stage figures
// and takes the rendered rate only from its third whole second on: the
// tablet stays until the frames it gets span both, with half a second to
// spare, so every figure of the summary is measured.
inline constexpr std::int64_t duracaoMedida = Telemetria::aquecimentoNs + 2'500'000'000;

// Never throws: every problem is a failure text of the result.
ResultadoDoAutoteste autoteste(const ArgumentosDoAutoteste& pedido);

}  // namespace quorveline::SondasDeTela
