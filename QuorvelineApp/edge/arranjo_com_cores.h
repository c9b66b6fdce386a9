#pragma once

// An arrangement together with its edge colours: the snapshot the
// arrangement window returns to, and the colouring of outgoing
// "drag.arrange" messages.

#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "QuorvelineApp/edge/arranjo_das_bordas.h"
#include "QuorvelineCore/edge/cores_das_bordas.h"
#include "QuorvelineCore/protocol/drag_messages.h"

namespace quorveline {

struct ArranjoComCores {
    ArranjoDasBordas arranjo;
    CoresDasBordas cores;

    // One step sent when an outgoing drag starts: the devices' colours, then
    // the start message.
    using EnvioDoInicio = std::variant<std::map<std::string, CorDaBorda>, DragStartPayload>;

    std::vector<ArranjoDasBordas::Espelho> colorindo(
        std::vector<ArranjoDasBordas::Espelho> espelhos) const;
    // The edges whose colour differs between `cores` and `outras`.
    std::set<DragSide> bordasPintadas(const CoresDasBordas& outras) const;
    // Returns to the snapshot; answers the coloured messages the computers
    // must receive (moved ones, and those whose edge was repainted).
    std::vector<ArranjoDasBordas::Espelho> desfazer(const ArranjoDasBordas::Retrato& para,
                                                    const CoresDasBordas& coresDoRetrato,
                                                    const ArranjoDasBordas::Paredes& paredes);

    friend bool operator==(const ArranjoComCores&, const ArranjoComCores&) = default;
};

}  // namespace quorveline
