#include "QuorvelineScreen/host/agendador_real.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace quorveline {

AgendadorReal::AgendadorReal(asio::any_io_executor executor)
    : fila_(asio::make_strand(std::move(executor))) {}

Instante AgendadorReal::agora() const {
    return std::chrono::system_clock::now();
}

std::shared_ptr<Agendamento> AgendadorReal::agendar(double depois, Bloco bloco) {
    auto a = std::make_shared<Agendamento>();
    auto timer = std::make_shared<asio::steady_timer>(fila_);
    timer->expires_after(duracaoDe(depois));
    // The handler keeps the timer, the token and the block alive until it
    // ran; cancelling runs it at once, on the strand, without the block.
    timer->async_wait([timer, a, bloco = std::move(bloco)](const std::error_code&) {
        if (!a->cancelado.ler())
            bloco();
    });
    std::weak_ptr<asio::steady_timer> fraco = timer;
    a->aoCancelar([fraco, fila = fila_] {
        asio::post(fila, [fraco] {
            if (auto t = fraco.lock())
                t->cancel();
        });
    });
    return a;
}

}  // namespace quorveline
