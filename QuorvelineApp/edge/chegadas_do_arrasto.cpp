/*
 * Turns drag messages and transfer events into changes of the shared ModeloDoArrasto, then into
 * calls on the stage and the surroundings. A drag normally passes through receber for its start,
 * edge signals and launch, aceitarOferta for its transfer, gravado for each saved file, and
 * terminou or falhou at the end. The model's answer decides whether an event goes further, so late
 * or unknown ones stop before reaching the stage. Model, surroundings and stage are held by
 * reference and must outlive this object.
 */
#include "QuorvelineApp/edge/chegadas_do_arrasto.h"

#include "QuorvelineApp/edge/texto_na_tela.h"

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline {
namespace {

template <typename E>
std::string nome(E valor) {
    return std::string(json::enumToString(valor));
}

}  // namespace

ChegadasDoArrasto::ChegadasDoArrasto(ModeloDoArrasto& arrasto, Arredores& arredores, Palco& palco)
    : arrasto_(arrasto), arredores_(arredores), palco_(palco) {}

// The platform changes the wording only for disabled. The return after the switch covers a value
// outside the listed reasons and gives the same phrase as failed.
std::string ChegadasDoArrasto::fraseDaRecusa(DragRefuseReason motivo, Platform plataforma) {
    switch (motivo) {
        case DragRefuseReason::disabled:
            if (plataforma == Platform::windows)
                return TEXTO_NA_TELA(
                    "O arrasto está desligado para este computador nos Ajustes do Quorveline no PC.");
            return TEXTO_NA_TELA("O arrasto está desligado no aparelho");
        case DragRefuseReason::busy:
            return TEXTO_NA_TELA("O aparelho está recebendo outro arrasto");
        case DragRefuseReason::failed:
            return TEXTO_NA_TELA("O aparelho não recebeu o arrasto");
    }
    return TEXTO_NA_TELA("O aparelho não recebeu o arrasto");
}

// The model only hands back the keys it dropped; the cards on the stage have to be discarded here,
// or they would stay without an arrival behind them.
void ChegadasDoArrasto::esquecerVelhos(ModeloDoArrasto::Instante agora) {
    for (const ChaveDaChegada& velha : arrasto_.esquecerVelhos(agora))
        palco_.descartar(velha.dragId);
}

void ChegadasDoArrasto::receber(const DragMessage& mensagem, const std::string& de,
                                ModeloDoArrasto::Instante agora) {
    // Messages from a computer without drag support stop here, before they touch the model. Edge
    // signals repeat during a drag, so they are dropped without a log line.
    if (arredores_.remetente(de) == AceiteDoArrasto::Remetente::computadorSemArrasto) {
        if (!std::holds_alternative<DragEdgePayload>(mensagem.payload()))
            arredores_.registrar(std::string(mensagem.type()) + " de " + escapePeerText(de) +
                                 " ignorado: computador sem drag.computer");
        return;
    }
    // Expired entries go first, so that a late signal or launch cannot revive an arrival past its
    // lifetime.
    esquecerVelhos(agora);
    // The last branch takes the refusal payload. Cancel and refusal get no time because neither
    // stamps anything in the model.
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, DragStartPayload>)
                iniciar(p, de, agora);
            else if constexpr (std::is_same_v<P, DragEdgePayload>)
                sinal(p, de, agora);
            else if constexpr (std::is_same_v<P, DragLaunchPayload>)
                lancar(p, de, agora);
            else if constexpr (std::is_same_v<P, DragCancelPayload>)
                cancelar(p, de);
            else
                recusada(p, de);
        },
        mensagem.payload());
}

void ChegadasDoArrasto::iniciar(const DragStartPayload& p, const std::string& de,
                                ModeloDoArrasto::Instante agora) {
    const auto motivo =
        ChegadaDoArrasto::motivoDaRecusa(arrasto_, arredores_.desligados(), de, agora);
    // The screen is remembered even when the start is about to be refused.
    arredores_.lembrarTela(de, p.screen());
    if (motivo) {
        // Recording the id makes aceitaOferta turn down a later offer for this drag. Erasing the
        // key removes an earlier arrival under the same id, so a launch that still follows finds
        // nothing to launch.
        arrasto_.recusou(p.dragId(), agora);
        arrasto_.chegadas.erase({de, p.dragId()});
        arredores_.mandar(de, DragMessage(DragRefusePayload{p.dragId(), *motivo}));
        arredores_.registrar("arrasto de " + escapePeerText(de) + " recusado: " + nome(*motivo));
        return;
    }
    // A new start replaces the same device's arrivals that were not launched yet, and their cards
    // go with them. Launched ones stay, since their files may still be coming.
    for (const ChaveDaChegada& trocada : arrasto_.iniciou(p, de, agora))
        palco_.descartar(trocada.dragId);
    std::string linha =
        "arrasto de " + escapePeerText(de) + " começou: " + std::to_string(p.quantidade()) +
        " arquivo(s), " +
        (p.mimeType() ? escapePeerText(*p.mimeType(), peerTextLogLimit) : "tipo desconhecido") +
        " em cima, " + std::to_string(p.size()) + " bytes, " + (p.thumbnail() ? "com" : "sem") +
        " miniatura";
    if (p.count() && *p.count() >= 2)
        linha += ", " + std::to_string(p.stackData().size()) + " na pilha";
    arredores_.registrar(linha);
}

void ChegadasDoArrasto::sinal(const DragEdgePayload& e, const std::string& de,
                              ModeloDoArrasto::Instante agora) {
    // False for an unknown or already launched drag. True means the entry exists, so the lookup
    // with at below cannot throw.
    if (!arrasto_.sinal(e.dragId, de, agora))
        return;
    palco_.acender(arrasto_.chegadas.at({de, e.dragId}), e.side, e.y, e.strength);
}

void ChegadasDoArrasto::lancar(const DragLaunchPayload& l, const std::string& de,
                               ModeloDoArrasto::Instante agora) {
    // Succeeds once per arrival: a repeated launch finds the launch time already set and ends
    // here, before the arrangement learns from it or a second card flies in.
    if (!arrasto_.lancou(l.dragId, de, agora)) {
        arredores_.registrar("drag.launch de " + escapePeerText(de) +
                             " sem drag.start aceito: ignorado");
        return;
    }
    arrasto_.ultimoAparelho = de;
    arredores_.aprenderLancamento(de, l.side);
    const ModeloDoArrasto::Chegada& chegada = arrasto_.chegadas.at({de, l.dragId});
    const std::optional<std::string> tela = palco_.lancar(chegada, l);
    // Without a screen only the card is missing. The arrival stays launched in the model, so its
    // offer can still be accepted and its files saved.
    if (!tela) {
        arredores_.registrar("arrasto de " + escapePeerText(de) +
                             " atravessou, mas o Mac está sem tela");
        return;
    }
    arredores_.registrar("arrasto de " + escapePeerText(de) + " atravessou pela borda " +
                         nome(l.side) + " e entra pela " + nome(oposta(l.side)) + " de " + *tela);
}

void ChegadasDoArrasto::cancelar(const DragCancelPayload& c, const std::string& de) {
    // A drag can be cancelled only before its launch; after that, the end of its transfer or its
    // expiry removes the arrival.
    if (!arrasto_.cancelou(c.dragId, de)) {
        arredores_.registrar("drag.cancel de " + escapePeerText(de) +
                             " sem arrasto chegando: ignorado");
        return;
    }
    arredores_.registrar("arrasto de " + escapePeerText(de) + " cancelado lá");
    palco_.apagarBrilho();
    palco_.descartar(c.dragId);
}

void ChegadasDoArrasto::recusada(const DragRefusePayload& r, const std::string& de) {
    // Logged before the check below, so refusals that end up ignored leave a trace too.
    arredores_.registrar("o arrasto para " + escapePeerText(de) +
                         " foi recusado lá: " + nome(r.reason));
    const std::optional<UltimaSaida> ultima = arredores_.ultimaSaida();
    // A refusal names a drag by its id alone; only the device it went to may
    // refuse it, or any paired device could stop another's drag.
    if (!ChegadaDoArrasto::recusaVale(ultima, r.dragId, de)) {
        arredores_.registrar("a recusa não é do último arrasto que saiu daqui: ignorada");
        return;
    }
    // Marks the outgoing drag as refused, after which podeMandarEdge answers false for it. The
    // dereference of ultima below relies on recusaVale being true only when it holds a value.
    arrasto_.saidaRecusada(r.dragId);
    palco_.apagarBrilho();
    palco_.avisarRecusa(*ultima, fraseDaRecusa(r.reason, arredores_.plataforma(de)));
}

bool ChegadasDoArrasto::aceitarOferta(const TransferCoordinator::IncomingOffer& oferta,
                                      ModeloDoArrasto::Instante agora) {
    // Other transfers return without a log line or an answer.
    if (oferta.purpose != TransferPurpose::drag)
        return false;
    esquecerVelhos(agora);
    const std::string arquivos = std::to_string(oferta.files.size());
    // On true the transfer is already bound to its arrival, so ehDoArrasto and gravado recognise
    // it before the acceptance goes out. On false nothing is answered here, and the caller still
    // has the offer to deal with.
    if (!ChegadaDoArrasto::aceitaOferta(arrasto_, oferta, arredores_.desligados(), agora)) {
        arredores_.registrar("oferta do arrasto " + escapePeerText(oferta.dragId.value_or("-")) +
                             " de " + escapePeerText(oferta.fromDeviceId) + " com " + arquivos +
                             " arquivo(s) vai pela pergunta de sempre");
        return false;
    }
    arredores_.responder(oferta, true);
    arredores_.registrar("oferta do arrasto de " + escapePeerText(oferta.fromDeviceId) +
                         " aceita sem pergunta: " + arquivos + " arquivo(s), " +
                         std::to_string(oferta.totalBytes) + " bytes");
    return true;
}

bool ChegadasDoArrasto::ehDoArrasto(const std::string& transferId) const {
    return arrasto_.ehDoArrasto(transferId);
}

void ChegadasDoArrasto::gravado(const std::string& transferId, const std::string& caminho) {
    // Holds a value only for the file that completes the offer. With 3 files offered, the first
    // two saves return here and the third lands the card.
    const auto chegada = arrasto_.gravou(transferId, caminho);
    if (!chegada)
        return;
    arredores_.registrar("arrasto de " + escapePeerText(chegada->deviceId) + " gravado: " +
                         std::to_string(chegada->gravados.size()) + " arquivo(s), a foto pousa");
    palco_.pousar(*chegada);
    arredores_.avisarPouso(chegada->gravados);
}

// Covers transfers that end short of the offered count: with 2 of 3 files saved, the card lands
// with those two. After a complete transfer pousou is already set, so the card does not land
// twice.
void ChegadasDoArrasto::pousarOQueGravou(const std::optional<ModeloDoArrasto::Chegada>& a) {
    if (!a || a->pousou || a->gravados.empty())
        return;
    arredores_.registrar("arrasto de " + escapePeerText(a->deviceId) + " terminou com " +
                         std::to_string(a->gravados.size()) + " de " +
                         std::to_string(a->arquivosDaOferta) + " arquivo(s): a foto pousa");
    palco_.pousar(*a);
    arredores_.avisarPouso(a->gravados);
}

void ChegadasDoArrasto::terminou(const std::string& transferId) {
    pousarOQueGravou(arrasto_.terminou(transferId));
}

void ChegadasDoArrasto::falhou(const std::string& transferId) {
    // Takes the arrival out of the model, so a later terminou or falhou for the same transfer
    // finds nothing.
    const auto a = arrasto_.terminou(transferId);
    if (!a)
        return;
    arredores_.registrar("arrasto de " + escapePeerText(a->deviceId) + " falhou com " +
                         std::to_string(a->gravados.size()) + " de " +
                         std::to_string(a->arquivosDaOferta) + " arquivo(s) gravado(s)");
    // With no file saved there is nothing to land and the card is discarded; a partial result
    // still lands.
    if (a->gravados.empty())
        palco_.descartar(a->dragId);
    else
        pousarOQueGravou(a);
}

}  // namespace quorveline
