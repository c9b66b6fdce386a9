#pragma once

#include <functional>

namespace quorveline {

// The computer's lock, console and display-sleep state as the host sees it.
class ObservadorDoComputador {
  public:
    enum class Evento {
        bloqueou,
        desbloqueou,
        voltouConsole,
        perdeuConsole,
        telasDormiram,
        telasAcordaram
    };
    virtual ~ObservadorDoComputador() = default;
    // Events may arrive on any thread.
    virtual void iniciar(std::function<void(Evento)> aoEvento) = 0;
    virtual void parar() = 0;
    virtual bool telasDormindo() const = 0;
};

}  // namespace quorveline
