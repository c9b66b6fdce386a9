#pragma once

#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include "QuorvelineScreen/host/agendador.h"

namespace quorveline {

// Deadlines on a strand of its own, measured with steady_timer; the wall
// clock answers `agora`.
class AgendadorReal final : public Agendador {
  public:
    explicit AgendadorReal(asio::any_io_executor executor);
    Instante agora() const override;
    std::shared_ptr<Agendamento> agendar(double depois, Bloco bloco) override;
    const asio::strand<asio::any_io_executor>& fila() const { return fila_; }

  private:
    asio::strand<asio::any_io_executor> fila_;
};

}  // namespace quorveline
