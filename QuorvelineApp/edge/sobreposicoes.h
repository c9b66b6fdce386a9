#pragma once

// The overlays as the drag drivers and the app model reach them: one stage
// for both the drags leaving towards a device and those a device throws in.
// Every member does nothing by default, so a model built without a display
// (tests, the offscreen platform) runs the same rules and draws nothing.

#include "QuorvelineApp/edge/chegadas_do_arrasto.h"
#include "QuorvelineApp/edge/saidas_do_arrasto.h"

namespace quorveline {

class PalcoDoArrasto : public ChegadasDoArrasto::Palco, public SaidasDoArrasto::Palco {
  public:
    using ChegadasDoArrasto::Palco::acender;
    using SaidasDoArrasto::Palco::acender;
    // Both drivers put every glow out through this one member.
    void apagarBrilho() override {}
    // The screens changed: overlays of screens that are gone go with them.
    virtual void reposicionar() {}
};

}  // namespace quorveline
