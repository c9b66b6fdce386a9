#pragma once

#include <functional>
#include <vector>

#include "QuorvelineCore/novidades/arquivo_de_novidades.h"

namespace quorveline::app {

// The what's-new model.
class NovidadesPort {
  public:
    virtual ~NovidadesPort() = default;
    // Decides, in the background, whether there are release notes to show.
    virtual void decidir() = 0;

    // The versions to show now, newest first; empty when there is nothing to show.
    virtual const std::vector<VersaoDasNovidades>& versoes() const = 0;
    // Replaces the list; observers hear of it only when it changed.
    virtual void setVersoes(std::vector<VersaoDasNovidades> versoes) = 0;
    // Called on the main thread whenever versoes() changes.
    virtual void observarVersoes(std::function<void()> observer) = 0;
    // Whether the notes show in Portuguese; fixed for the run.
    virtual bool emPortugues() const = 0;
    // Records the running version as the last one whose notes were seen.
    virtual void marcarComoVista() = 0;
};

}  // namespace quorveline::app
