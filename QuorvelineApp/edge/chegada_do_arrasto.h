#pragma once

// The pure parts of drags devices throw at us: whether a start is refused,
// where on our wall the files come in, whether the transfer offer of a
// launched drag is taken without asking, and whether a device's refusal
// concerns the drag that last left here.

#include <optional>
#include <set>
#include <string>

#include "QuorvelineApp/edge/arranjo_das_bordas.h"
#include "QuorvelineApp/edge/modelo_do_arrasto.h"
#include "QuorvelineCore/transfer/transfer_coordinator.h"

namespace quorveline {

// The last drag that left towards a device, and where along our edge.
struct UltimaSaida {
    std::string dragId;
    std::string deviceId;
    DragSide lado = DragSide::left;
    double posPt = 0;
    friend bool operator==(const UltimaSaida&, const UltimaSaida&) = default;
};

namespace ChegadaDoArrasto {

// Where a card enters an overlay: its wall, the point on it (origin at the
// lower left) and the inward direction (+1 or -1 along the wall's normal).
struct Entrada {
    DragSide lado = DragSide::left;
    double x = 0;
    double y = 0;
    int sentido = 1;
    friend bool operator==(const Entrada&, const Entrada&) = default;
};

// A drag.start from `deviceId` is refused when the device is switched off,
// or when another device is in the middle of a drag.
std::optional<DragRefuseReason> motivoDaRecusa(const ModeloDoArrasto& arrasto,
                                               const std::set<std::string>& desligados,
                                               const std::string& deviceId,
                                               ModeloDoArrasto::Instante agora);

// The entry on our wall opposite `saida` (the device's exit side) for the
// place `y` (0…1) along the device's edge, on an overlay of
// `larguraPt` × `alturaPt` points and `telaMm`; kept 20 points (or half the
// wall) clear of the corners.
Entrada entrada(const ArranjoDasBordas& arranjo, const std::string& deviceId, DragSide saida,
                double y, const DragScreen& origem, double larguraPt, double alturaPt,
                const DragScreen& telaMm);

// Links the offer to its launched drag and answers true when it may be taken
// without asking: purpose drag, 1 to 10 files, the device not switched off,
// the drag not refused, launched by that same device less than 15 s ago
// (monotonic time) and announcing at least that many files.
bool aceitaOferta(ModeloDoArrasto& arrasto, const TransferCoordinator::IncomingOffer& oferta,
                  const std::set<std::string>& desligados, ModeloDoArrasto::Instante agora);

// A refusal counts only for the drag that last left here, sent by the device
// it left to.
bool recusaVale(const std::optional<UltimaSaida>& ultima, const std::string& dragId,
                const std::string& deviceId);

}  // namespace ChegadaDoArrasto
}  // namespace quorveline
