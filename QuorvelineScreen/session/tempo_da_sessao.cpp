/*
 * Runs blocks after a delay or at a period on one of two asio strands. depois posts the block or
 * arms a timer and returns a token; repetir builds on it, arming the next round after each run.
 * Blocks on the same strand never overlap, but the two strands may run in parallel. Cancellation
 * is checked when a block comes due.
 */
#include "QuorvelineScreen/session/tempo_da_sessao.h"

#include <chrono>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

namespace quorveline {

namespace {

struct Repeticao : std::enable_shared_from_this<Repeticao> {
    // Held weakly so that a repetition does not keep the time source alive; once it is gone, armar
    // schedules nothing more.
    std::weak_ptr<TempoDaSessao> tempo;
    TempoDaSessao::Fila fila = TempoDaSessao::Fila::timers;
    std::int64_t periodo = 0;
    TempoDaSessao::Bloco bloco;
    std::shared_ptr<Agendamento> token = std::make_shared<Agendamento>();

    void armar(std::int64_t ns) {
        // The chain holds itself through the pending block; cancelling the
        // shared token stops it at the next firing.
        auto self = shared_from_this();
        auto t = tempo.lock();
        if (!t)
            return;
        // The token depois returns is ignored: each round has a new one, while callers hold the
        // one shared by all rounds.
        t->depois(fila, ns, [self] {
            if (self->token->cancelado.ler())
                return;
            self->bloco();
            // Checked again because the block may cancel its own repetition. The period starts
            // when the block ends, so a 200 ms block with a 1 s period runs about every 1.2 s.
            if (!self->token->cancelado.ler())
                self->armar(self->periodo);
        });
    }
};

class TempoReal final : public TempoDaSessao {
  public:
    TempoReal(asio::any_io_executor executor, std::shared_ptr<const EngineClock> relogio)
        : executor_(executor),
          timers_(asio::make_strand(executor)),
          entrega_(asio::make_strand(executor)),
          relogio_(std::move(relogio)) {}

    std::int64_t agora() const override { return relogio_->nanos(); }

    std::shared_ptr<Agendamento> depois(Fila fila, std::int64_t ns, Bloco bloco) override {
        auto token = std::make_shared<Agendamento>();
        if (ns <= 0) {
            // Every captured image comes this way: no timer for "now".
            asio::post(fila == Fila::timers ? timers_ : entrega_,
                       [token, bloco = std::move(bloco)] {
                           if (!token->cancelado.ler())
                               bloco();
                       });
            return token;
        }
        auto timer = std::make_shared<asio::steady_timer>(
            fila == Fila::timers ? timers_ : entrega_, std::chrono::nanoseconds(ns > 0 ? ns : 0));
        // The handler holds the timer, whose destruction on return would otherwise cancel the
        // wait.
        timer->async_wait([timer, token, bloco = std::move(bloco)](const std::error_code& ec) {
            if (ec || token->cancelado.ler())
                return;
            bloco();
        });
        return token;
    }

    asio::any_io_executor executor() const override { return executor_; }

  private:
    asio::any_io_executor executor_;
    asio::strand<asio::any_io_executor> timers_;
    asio::strand<asio::any_io_executor> entrega_;
    std::shared_ptr<const EngineClock> relogio_;
};

}  // namespace

// The object must be owned by a shared_ptr, or nothing is scheduled. Dropping the returned token
// does not stop the repetition; only cancelling it does.
std::shared_ptr<Agendamento> TempoDaSessao::repetir(Fila fila, std::int64_t primeiro,
                                                    std::int64_t periodo, Bloco bloco) {
    auto r = std::make_shared<Repeticao>();
    r->tempo = weak_from_this();
    r->fila = fila;
    r->periodo = periodo;
    r->bloco = std::move(bloco);
    r->armar(primeiro);
    return r->token;
}

std::shared_ptr<TempoDaSessao> tempoDaSessaoReal(asio::any_io_executor executor,
                                                 std::shared_ptr<const EngineClock> relogio) {
    return std::make_shared<TempoReal>(std::move(executor), std::move(relogio));
}

}  // namespace quorveline
