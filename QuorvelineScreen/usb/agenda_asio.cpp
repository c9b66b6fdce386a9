#include "QuorvelineScreen/usb/agenda_asio.h"

#include <asio/steady_timer.hpp>
#include <atomic>
#include <cmath>

namespace quorveline {

namespace {

class PrazoAsio final : public Cancelavel {
  public:
    explicit PrazoAsio(asio::any_io_executor fila) : timer(std::move(fila)) {}
    void cancelar() override { cancelado = true; }
    asio::steady_timer timer;
    std::atomic<bool> cancelado{false};
};

}  // namespace

AgendaAsio::AgendaAsio(asio::any_io_executor fila, std::shared_ptr<Clock> relogio)
    : fila_(std::move(fila)), relogio_(std::move(relogio)) {}

std::shared_ptr<Cancelavel> AgendaAsio::depois(double segundos, Bloco bloco) {
    const double atraso = std::isnan(segundos) || segundos < 0 ? 0 : segundos;
    auto prazo = std::make_shared<PrazoAsio>(fila_);
    prazo->timer.expires_after(std::chrono::round<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(atraso)));
    // The timer keeps the token alive until it fires; cancelling only marks it,
    // so the token may be cancelled from any thread.
    prazo->timer.async_wait([prazo, bloco = std::move(bloco)](const std::error_code& erro) {
        if (!erro && !prazo->cancelado)
            bloco();
    });
    return prazo;
}

}  // namespace quorveline
