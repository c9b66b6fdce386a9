/*
 * Settles questions about drags from other devices by computing on what it is given: it draws and
 * sends nothing, and the time comes in as an argument. Only aceitaOferta changes the model,
 * because an offer that passes its checks ends bound to its arrival. That binding needs a launch
 * already recorded in the model, so start, launch and offer must come in that order.
 */
#include "QuorvelineApp/edge/chegada_do_arrasto.h"

#include <algorithm>

#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline::ChegadaDoArrasto {

std::optional<DragRefuseReason> motivoDaRecusa(const ModeloDoArrasto& arrasto,
                                               const std::set<std::string>& desligados,
                                               const std::string& deviceId,
                                               ModeloDoArrasto::Instante agora) {
    // Tested before the busy check, so a switched-off device hears disabled even while another one
    // is dragging.
    if (desligados.contains(deviceId))
        return DragRefuseReason::disabled;
    if (arrasto.ocupado(deviceId, agora))
        return DragRefuseReason::busy;
    return std::nullopt;
}

Entrada entrada(const ArranjoDasBordas& arranjo, const std::string& deviceId, DragSide saida,
                double y, const DragScreen& origem, double larguraPt, double alturaPt,
                const DragScreen& telaMm) {
    const DragSide parede = oposta(saida);
    const bool h = horizontal(parede);
    double ajusteMm = 0;
    // A computer's offset is already in millimetres and counts only while that computer holds the
    // facing wall; otherwise the adjustment stays 0. For other devices the arrangement's position
    // is scaled by the wall's length in millimetres.
    if (const auto it = arranjo.computadores.find(deviceId); it != arranjo.computadores.end()) {
        const auto lugar = arranjo.lugares.find(parede);
        if (lugar != arranjo.lugares.end() && lugar->second == deviceId)
            ajusteMm = it->second.offsetMm;
    } else {
        ajusteMm = arranjo.posicao(deviceId, parede) * (h ? telaMm.widthMm : telaMm.heightMm);
    }
    const double t = posicaoNoDestino(y, saida, origem, telaMm, ajusteMm);
    const double comprimento = h ? larguraPt : alturaPt;
    const double margem = std::min(comprimento / 2, 20.0);
    // Side walls flip t because the overlay's y grows upwards: on a wall 800 points high, t = 0.25
    // gives 600. On a 30-point wall the margin is 15, so the clamp below always yields the middle.
    double q = h ? comprimento * t : comprimento * (1 - t);
    q = std::min(std::max(q, margem), comprimento - margem);
    switch (parede) {
        case DragSide::left:
            return {parede, 0, q, +1};
        case DragSide::right:
            return {parede, larguraPt, q, -1};
        case DragSide::top:
            return {parede, q, alturaPt, -1};
        case DragSide::bottom:
            return {parede, q, 0, +1};
    }
    return {};
}

bool aceitaOferta(ModeloDoArrasto& arrasto, const TransferCoordinator::IncomingOffer& oferta,
                  const std::set<std::string>& desligados, ModeloDoArrasto::Instante agora) {
    if (oferta.purpose != TransferPurpose::drag || !oferta.dragId)
        return false;
    const auto arquivos = static_cast<std::int64_t>(oferta.files.size());
    if (arquivos < 1 || arquivos > maxDragCount)
        return false;
    if (desligados.contains(oferta.fromDeviceId) || arrasto.recusados.contains(*oferta.dragId))
        return false;
    // The key pairs device and drag id, so an id launched by another device does not match.
    // Arrivals already bound to a transfer are absent from lancamentos(), which turns down a
    // second offer for the same drag.
    const ChaveDaChegada chave{oferta.fromDeviceId, *oferta.dragId};
    const auto lancamentos = arrasto.lancamentos();
    const auto it = lancamentos.find(chave);
    if (it == lancamentos.end() || it->second.deviceId != oferta.fromDeviceId ||
        arquivos > it->second.quantos)
        return false;
    // A launch stamped in the future is turned down here, whereas the model's own ageing counts it
    // as young.
    const auto idade = agora - it->second.em;
    if (idade < ModeloDoArrasto::Instante::zero() || idade >= ModeloDoArrasto::vidaDoLancamento)
        return false;
    return arrasto.vincular(oferta.transferId, chave, arquivos);
}

bool recusaVale(const std::optional<UltimaSaida>& ultima, const std::string& dragId,
                const std::string& deviceId) {
    return ultima && ultima->dragId == dragId && ultima->deviceId == deviceId;
}

}  // namespace quorveline::ChegadaDoArrasto
