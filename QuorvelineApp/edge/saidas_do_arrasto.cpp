/*
 * Follows a drag out through a screen edge, from touching it to leaving it or dropping on it.
 * Touching records the current exit in the shared drag model and, when the files are known,
 * prepares the start message in the background; moving reports the position; leaving cancels.
 * Dropping takes the exit over and sends launch and offer, after the start if that has not gone
 * yet. Pending preparations are kept by drag id, so leaving or dropping can detach what was to
 * follow them.
 */
#include "QuorvelineApp/edge/saidas_do_arrasto.h"

#include "QuorvelineApp/edge/texto_na_tela.h"

#include "QuorvelineApp/edge/saida_do_arrasto.h"
#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline {
namespace {

std::string ladoDe(DragSide lado) {
    return std::string(json::enumToString(lado));
}

}  // namespace

SaidasDoArrasto::SaidasDoArrasto(ModeloDoArrasto& arrasto, Arredores& arredores, Palco& palco)
    : arrasto_(arrasto), arredores_(arredores), palco_(palco) {}

// Tells preparation callbacks that arrive later to do nothing, as their continuations use this
// object.
SaidasDoArrasto::~SaidasDoArrasto() {
    *vivo_ = false;
}

// Returns before the message is necessarily ready. The caller must look at pronto first and set
// depois only if it is false, because a continuation set after the callback has run would not be
// called.
std::shared_ptr<SaidasDoArrasto::Preparo> SaidasDoArrasto::preparar(
    const std::string& dragId, const std::vector<std::string>& arquivos, const Borda& borda) {
    auto preparo = std::make_shared<Preparo>();
    std::weak_ptr<bool> vivo = vivo_;
    arredores_.preparar(dragId, arquivos, borda.telaMm,
                        [vivo, preparo](std::optional<DragStartPayload> inicio) {
                            if (vivo.expired() || !*vivo.lock())
                                return;
                            preparo->pronto = true;
                            preparo->inicio = std::move(inicio);
                            // Taken out of preparo before the call, because the continuation
                            // itself holds preparo and would otherwise keep it alive.
                            if (auto depois = std::move(preparo->depois))
                                depois();
                        });
    return preparo;
}

void SaidasDoArrasto::encostou(const Borda& borda, const std::vector<std::string>& arquivos,
                               int quantos, double posPt) {
    const auto destino = arredores_.destino(borda.lado);
    if (!destino) {
        arredores_.registrar("arquivo encostou na borda " + ladoDe(borda.lado) +
                             ": nenhum aparelho recebe");
        return;
    }
    const std::string dragId = arredores_.novoDragId();
    ModeloDoArrasto::Saida saida;
    saida.dragId = dragId;
    saida.deviceId = *destino;
    saida.lado = borda.lado;
    // The exit counts at least one item, even when the source reports none.
    saida.itens = std::max(quantos, 1);
    // Set before the preparation starts, since enviar may run at once and looks for this exit.
    arrasto_.saida = saida;
    ultimaSaida_ = UltimaSaida{dragId, *destino, borda.lado, posPt};
    palco_.acender(borda, posPt);
    arredores_.registrar("arquivo encostou na borda " + ladoDe(borda.lado) + " de " +
                         borda.nomeDaTela + " para " + *destino + ": " +
                         (arquivos.empty()
                              ? std::to_string(quantos) + " promessa(s), o início sai ao soltar"
                              : std::to_string(arquivos.size()) + " arquivo(s)"));
    // Promised files have no paths yet, so their start message can be built only at the drop.
    if (arquivos.empty())
        return;
    auto preparo = preparar(dragId, arquivos, borda);
    // Lets saiu and soltou find the preparation by drag id and detach its continuation.
    iniciosDaSaida_[dragId] = preparo;
    const std::string deviceId = *destino;
    const DragSide lado = borda.lado;
    auto enviar = [this, preparo, dragId, deviceId, lado] {
        // By the time the message is ready the drag may have left, given way to another or been
        // started already; in each case nothing is sent.
        if (!arrasto_.saida || arrasto_.saida->dragId != dragId || arrasto_.saida->iniciado)
            return;
        if (!preparo->inicio) {
            arredores_.registrar("drag.start para " + deviceId + " não saiu: arquivo ilegível");
            return;
        }
        arredores_.mandarInicio(*preparo->inicio, deviceId, lado);
        // Checked again after the send, so that only this drag's exit is marked. The mark decides
        // later whether leaving sends a cancel and whether the drop can launch directly.
        if (arrasto_.saida && arrasto_.saida->dragId == dragId)
            arrasto_.saida->iniciado = true;
        arredores_.registrar("drag.start para " + deviceId +
                             " saiu: " + SaidaDoArrasto::resumo(*preparo->inicio));
    };
    if (preparo->pronto)
        enviar();
    else
        preparo->depois = std::move(enviar);
}

void SaidasDoArrasto::andou(const Borda& borda, double posPt) {
    // Moves along another side than the one touched, or after a refusal, change nothing.
    if (!arrasto_.saida || arrasto_.saida->lado != borda.lado || arrasto_.saida->recusada)
        return;
    if (ultimaSaida_)
        ultimaSaida_->posPt = posPt;
    palco_.acender(borda, posPt);
    // The glow follows every move, but the device hears of it only when the model allows another
    // message at this time.
    if (arrasto_.podeMandarEdge(arredores_.agora())) {
        const ModeloDoArrasto::Saida& s = *arrasto_.saida;
        arredores_.mandar(s.deviceId, DragMessage(DragEdgePayload{
                                          s.dragId, arredores_.yDaSaida(borda, posPt, s.deviceId),
                                          1.0, borda.lado}));
    }
}

void SaidasDoArrasto::saiu() {
    // Emptied first, so a second call finds no exit and does nothing.
    const auto saida = std::exchange(arrasto_.saida, std::nullopt);
    if (!saida)
        return;
    if (auto it = iniciosDaSaida_.find(saida->dragId); it != iniciosDaSaida_.end()) {
        // The preparation may still finish, but with no continuation it sends no start for a drag
        // that has left.
        it->second->depois = nullptr;
        iniciosDaSaida_.erase(it);
    }
    // A device that got no start has nothing to cancel, and one that refused has already ended the
    // drag.
    if (saida->iniciado && !saida->recusada)
        arredores_.mandar(saida->deviceId, DragMessage(DragCancelPayload{saida->dragId}));
    palco_.apagarBrilho();
}

bool SaidasDoArrasto::podeSoltar(const Borda& borda) {
    // A missing exit alone does not forbid the drop: with a device on that side, soltou makes a
    // new drag id.
    if (!arrasto_.saida && !arredores_.destino(borda.lado)) {
        arredores_.registrar("soltar na borda recusado: nenhum aparelho recebe");
        saiu();
        return false;
    }
    if (arrasto_.saida && arrasto_.saida->recusada) {
        arredores_.registrar("soltar na borda recusado: o aparelho já tinha recusado");
        saiu();
        return false;
    }
    return true;
}

void SaidasDoArrasto::soltou(const Borda& borda, const std::vector<std::string>& arquivos,
                             double posPt) {
    const std::string lado = ladoDe(borda.lado);
    // Taking the exit here means a later saiu finds none and cannot cancel the drag being
    // launched.
    const auto saida = std::exchange(arrasto_.saida, std::nullopt);
    if (saida && saida->recusada) {
        arredores_.registrar("soltou na borda " + lado +
                             ": o aparelho já tinha recusado, nada sai");
        return;
    }
    // The device chosen at the touch is kept, even if the side would now lead to another.
    const auto deviceId = saida ? std::optional(saida->deviceId) : arredores_.destino(borda.lado);
    if (!deviceId) {
        arredores_.registrar("soltou na borda " + lado + ": sem aparelho, nada sai");
        return;
    }
    const std::string dragId = saida ? saida->dragId : arredores_.novoDragId();
    const bool iniciado = saida && saida->iniciado;
    // A differing count is only logged; the files handed over at the drop are the ones sent.
    if (saida && saida->itens != static_cast<int>(arquivos.size()))
        arredores_.registrar("soltou na borda " + lado + ": " + std::to_string(saida->itens) +
                             " item(ns) ao encostar, " + std::to_string(arquivos.size()) +
                             " arquivo(s) ao soltar");
    std::shared_ptr<Preparo> guardado;
    if (auto it = iniciosDaSaida_.find(dragId); it != iniciosDaSaida_.end()) {
        guardado = it->second;
        // Detaches the continuation set at the touch, so the start is not sent twice; the drop
        // sets its own below. The prepared message itself is reused.
        guardado->depois = nullptr;
        iniciosDaSaida_.erase(it);
    }
    // Ten files pass and eleven do not. If the device already has the start, it must be told that
    // no files will follow.
    if (arquivos.size() > static_cast<std::size_t>(maxDragCount)) {
        arredores_.registrar("soltou na borda " + lado + ": " + std::to_string(arquivos.size()) +
                             " arquivos, acima do limite, nada sai");
        if (iniciado)
            arredores_.mandar(*deviceId, DragMessage(DragCancelPayload{dragId}));
        palco_.apagarBrilho();
        itensDemais(borda, posPt);
        return;
    }
    if (arquivos.empty())
        return;
    ultimaSaida_ = UltimaSaida{dragId, *deviceId, borda.lado, posPt};
    arrasto_.ultimoAparelho = *deviceId;
    palco_.clarao(borda, posPt);
    arredores_.registrar("arrasto para " + *deviceId + ": " + std::to_string(arquivos.size()) +
                         " arquivo(s) pela borda " + lado);
    // The device already has the start, so the launch can follow at once.
    if (iniciado) {
        lancar(borda, posPt, *deviceId, dragId, arquivos, false);
        return;
    }
    // Reuses the work begun at the touch and prepares afresh only when there is none, as with
    // promised files.
    auto preparo = guardado ? guardado : preparar(dragId, arquivos, borda);
    std::weak_ptr<bool> vivo = vivo_;
    // Captures copies, since it may run after soltou has returned and its reference arguments are
    // gone.
    auto continuar = [this, vivo, preparo, borda, posPt, deviceId = *deviceId, dragId, arquivos] {
        if (vivo.expired())
            return;
        if (!preparo->inicio) {
            arredores_.registrar("arrasto para " + deviceId + " não saiu: arquivo ilegível");
            return;
        }
        // The start goes before the launch, which refers to the drag only by its id.
        arredores_.mandarInicio(*preparo->inicio, deviceId, borda.lado);
        arredores_.registrar("drag.start para " + deviceId +
                             " saiu ao soltar: " + SaidaDoArrasto::resumo(*preparo->inicio));
        lancar(borda, posPt, deviceId, dragId, arquivos, true);
    };
    if (preparo->pronto)
        continuar();
    else
        preparo->depois = std::move(continuar);
}

void SaidasDoArrasto::lancar(const Borda& borda, double posPt, const std::string& deviceId,
                             const std::string& dragId, const std::vector<std::string>& arquivos,
                             bool montadoAoSoltar) {
    // The launch is sent before the files are offered, and both carry the drag id that ties them
    // together.
    arredores_.mandar(
        deviceId, DragMessage(DragLaunchPayload{dragId, arredores_.yDaSaida(borda, posPt, deviceId),
                                                borda.lado, 150, 30}));
    const auto transferId = arredores_.enviar(deviceId, arquivos, dragId);
    arredores_.registrar("drag.launch e oferta " + transferId.value_or("-") + " para " + deviceId +
                         (montadoAoSoltar ? ", com o drag.start montado ao soltar" : ""));
}

void SaidasDoArrasto::itensDemais(const Borda& borda, double posPt) {
    // A fixed text, so the windows find its translation.
    static_assert(maxDragCount == 10, "the notice names the limit");
    // The number is part of the text, so the assertion above stops the build if the limit changes
    // without it.
    palco_.aviso(borda, posPt, TEXTO_NA_TELA("Até 10 itens por vez"));
}

}  // namespace quorveline
