#pragma once

// Delayed work on the watcher's strand, timed on the steady clock.

#include <memory>

#include <asio/any_io_executor.hpp>

#include "QuorvelineScreen/usb/contratos_usb.h"

namespace quorveline {

class AgendaAsio final : public Agenda {
  public:
    AgendaAsio(asio::any_io_executor fila, std::shared_ptr<Clock> relogio);
    std::shared_ptr<Cancelavel> depois(double segundos, Bloco bloco) override;
    const Clock& relogio() const override { return *relogio_; }

  private:
    asio::any_io_executor fila_;
    std::shared_ptr<Clock> relogio_;
};

}  // namespace quorveline
