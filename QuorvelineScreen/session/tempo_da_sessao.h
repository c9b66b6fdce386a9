#pragma once

// The session's two serial queues and its clock: the heartbeat, deadlines and
// the per-second step run on one, image delivery and the refresh step on the
// other, and every time comes from the engine clock. Tests swap in a manual
// clock that runs both queues on the caller's thread.

#include <cstdint>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/host/agendador.h"

namespace quorveline {

class TempoDaSessao : public std::enable_shared_from_this<TempoDaSessao> {
  public:
    enum class Fila { timers, entrega };
    using Bloco = std::function<void()>;

    virtual ~TempoDaSessao() = default;
    // Engine nanoseconds.
    virtual std::int64_t agora() const = 0;
    // Runs `bloco` once on `fila` after `ns` nanoseconds (at once when not
    // positive) unless the token was cancelled first.
    virtual std::shared_ptr<Agendamento> depois(Fila fila, std::int64_t ns, Bloco bloco) = 0;
    // Where the session's own coroutines run (monitor acquisition, capture restarts).
    virtual asio::any_io_executor executor() const = 0;

    // Runs `bloco` every `periodo` ns, the first time after `primeiro` ns,
    // until the returned token is cancelled.
    std::shared_ptr<Agendamento> repetir(Fila fila, std::int64_t primeiro, std::int64_t periodo,
                                         Bloco bloco);
};

// Two strands of `executor` and asio steady timers; time from `relogio`.
std::shared_ptr<TempoDaSessao> tempoDaSessaoReal(
    asio::any_io_executor executor,
    std::shared_ptr<const EngineClock> relogio = MonotonicEngineClock::shared());

}  // namespace quorveline
