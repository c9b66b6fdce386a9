#pragma once

// Follows the desktop's screens and keeps the outer walls measured: any change
// Qt reports (a screen added, removed, moved, resized, a new primary) leads to
// one new reading in the next turn of the event loop, however many signals
// came. `aoMudar` runs only when the walls or the screens changed.

#include <functional>
#include <vector>

#include <QObject>

#include "QuorvelineApp/edge/telas_da_mesa.h"

class QScreen;

namespace quorveline::app {

class ParedesDaMesa final : public QObject {
  public:
    using Leitor = std::function<std::vector<TelaDaMesa>()>;
    using AoMudar = std::function<void(const ParedesMedidas&)>;

    // Reads at once; `ler` is telasDoX11 in the application.
    ParedesDaMesa(Leitor ler, AoMudar aoMudar, QObject* parent = nullptr);

    const ParedesMedidas& agora() const { return atual_; }
    const std::vector<TelaDaMesa>& telas() const { return telas_; }
    // Readings made since creation, the first included.
    int leituras() const { return leituras_; }
    // Reads again now (also what the next turn does after a screen signal).
    void reler();

  private:
    void vigiar(QScreen* tela);
    void agendar();

    Leitor ler_;
    AoMudar aoMudar_;
    std::vector<TelaDaMesa> telas_;
    ParedesMedidas atual_;
    int leituras_ = 0;
    bool agendado_ = false;
};

}  // namespace quorveline::app
