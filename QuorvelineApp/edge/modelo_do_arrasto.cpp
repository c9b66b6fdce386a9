/*
 * Holds the state of drags arriving here, keyed by device and drag id, and of the one leaving. An
 * arrival goes from started to launched to bound to a transfer, told apart by whether lancadoEm
 * and transferId are set, and the methods turn down a step that does not fit the current state.
 * Nothing expires on its own: the caller passes the time in and has to call esquecerVelhos, then
 * discard whatever belongs to the returned keys.
 */
#include "QuorvelineApp/edge/modelo_do_arrasto.h"

#include <algorithm>

namespace quorveline {

bool AceiteDoArrasto::ehComputador(Platform plataforma) {
    return plataforma == Platform::macos || plataforma == Platform::windows;
}

namespace {

// An age from a stamp in the future (the caller's clock went back) is
// negative: such entries count as young.
bool jovem(ModeloDoArrasto::Instante agora, ModeloDoArrasto::Instante desde,
           std::chrono::nanoseconds vida) {
    // An entry whose age equals vida exactly is already old.
    return agora - desde < vida;
}

}  // namespace

std::vector<ChaveDaChegada> ModeloDoArrasto::esquecerVelhos(Instante agora) {
    std::erase_if(recusados,
                  [&](const auto& item) { return !jovem(agora, item.second, vidaDaRecusa); });
    std::vector<ChaveDaChegada> largadas;
    std::erase_if(chegadas, [&](const auto& item) {
        const Chegada& c = item.second;
        bool fica;
        // The limit depends on how far the arrival got. Once bound, its age runs from the launch,
        // not from the last saved file; before the launch, each edge signal renews it.
        if (c.transferId)
            fica = jovem(agora, c.lancadoEm.value_or(c.ultimoSinal), vidaDaTransferencia);
        else if (!c.lancadoEm)
            fica = jovem(agora, c.ultimoSinal, vidaDoInicio);
        else
            fica = jovem(agora, *c.lancadoEm, vidaDoLancamento);
        if (!fica)
            largadas.push_back(item.first);
        return !fica;
    });
    return largadas;
}

std::vector<ChaveDaChegada> ModeloDoArrasto::iniciou(const DragStartPayload& inicio,
                                                     const std::string& de, Instante agora) {
    std::vector<ChaveDaChegada> trocadas;
    std::erase_if(chegadas, [&](const auto& item) {
        // A device has at most one unlaunched arrival, so a new start pushes out the previous one,
        // including one with the same id.
        const bool sai = item.second.deviceId == de && !item.second.lancadoEm;
        if (sai)
            trocadas.push_back(item.first);
        return sai;
    });
    Chegada c;
    c.dragId = inicio.dragId();
    c.deviceId = de;
    c.nome = inicio.name();
    c.miniatura = inicio.thumbnailData();
    c.tela = inicio.screen();
    c.quantos = inicio.quantidade();
    c.pilha = inicio.stackData();
    c.ultimoSinal = agora;
    chegadas[{de, inicio.dragId()}] = std::move(c);
    // An accepted start lifts an earlier refusal of the same id; otherwise aceitaOferta would go
    // on turning its offer down.
    recusados.erase(inicio.dragId());
    return trocadas;
}

bool ModeloDoArrasto::sinal(const std::string& dragId, const std::string& de, Instante agora) {
    const auto it = chegadas.find({de, dragId});
    if (it == chegadas.end() || it->second.lancadoEm)
        return false;
    it->second.ultimoSinal = agora;
    return true;
}

bool ModeloDoArrasto::lancou(const std::string& dragId, const std::string& de, Instante agora) {
    const auto it = chegadas.find({de, dragId});
    if (it == chegadas.end() || it->second.lancadoEm)
        return false;
    it->second.lancadoEm = agora;
    return true;
}

bool ModeloDoArrasto::cancelou(const std::string& dragId, const std::string& de) {
    const auto it = chegadas.find({de, dragId});
    if (it == chegadas.end() || it->second.lancadoEm)
        return false;
    chegadas.erase(it);
    return true;
}

void ModeloDoArrasto::recusou(const std::string& dragId, Instante agora) {
    recusados[dragId] = agora;
}

// The asking device's own drag does not count, nor do launched ones. A device that stops
// signalling blocks others only until silencioDoOcupado has passed.
bool ModeloDoArrasto::ocupado(const std::string& paraQuemNao, Instante agora) const {
    return std::ranges::any_of(chegadas, [&](const auto& item) {
        const Chegada& c = item.second;
        return c.deviceId != paraQuemNao && !c.lancadoEm &&
               jovem(agora, c.ultimoSinal, silencioDoOcupado);
    });
}

void ModeloDoArrasto::saidaRecusada(const std::string& dragId) {
    if (saida && saida->dragId == dragId)
        saida->recusada = true;
}

// Answering true also stamps the time and starts the next interval, so ask only when a signal will
// really be sent.
bool ModeloDoArrasto::podeMandarEdge(Instante agora) {
    if (!saida || !saida->iniciado || saida->recusada)
        return false;
    if (saida->ultimoEdge && jovem(agora, *saida->ultimoEdge, intervaloDoEdge))
        return false;
    saida->ultimoEdge = agora;
    return true;
}

std::map<ChaveDaChegada, AceiteDoArrasto::Lancamento> ModeloDoArrasto::lancamentos() const {
    std::map<ChaveDaChegada, AceiteDoArrasto::Lancamento> resultado;
    for (const auto& [chave, c] : chegadas) {
        // Only launched arrivals still waiting for a transfer are listed; a bound one cannot be
        // matched to another offer.
        if (!c.transferId && c.lancadoEm)
            resultado[chave] = {c.deviceId, *c.lancadoEm, c.quantos};
    }
    return resultado;
}

bool ModeloDoArrasto::vincular(const std::string& transferId, const ChaveDaChegada& chegada,
                               std::int64_t arquivos) {
    const auto it = chegadas.find(chegada);
    if (it == chegadas.end() || !it->second.lancadoEm || it->second.transferId)
        return false;
    it->second.transferId = transferId;
    // A count of zero or less becomes 1, so landing always waits for at least one saved file.
    it->second.arquivosDaOferta = std::max<std::int64_t>(arquivos, 1);
    return true;
}

// An arrival without a transfer matches no id, not even an empty one.
bool ModeloDoArrasto::ehDoArrasto(const std::string& transferId) const {
    return std::ranges::any_of(
        chegadas, [&](const auto& item) { return item.second.transferId == transferId; });
}

std::optional<ModeloDoArrasto::Chegada> ModeloDoArrasto::gravou(const std::string& transferId,
                                                                const std::string& caminho) {
    const auto it = std::ranges::find_if(
        chegadas, [&](const auto& item) { return item.second.transferId == transferId; });
    if (it == chegadas.end())
        return std::nullopt;
    Chegada& c = it->second;
    c.gravados.push_back(caminho);
    // The flag lets the landing be reported once. The entry stays until terminou or expiry, and a
    // file beyond the offered count is still recorded but returns nothing.
    if (!c.pousou && static_cast<std::int64_t>(c.gravados.size()) >= c.arquivosDaOferta) {
        c.pousou = true;
        return c;
    }
    return std::nullopt;
}

std::optional<ModeloDoArrasto::Chegada> ModeloDoArrasto::terminou(const std::string& transferId) {
    const auto it = std::ranges::find_if(
        chegadas, [&](const auto& item) { return item.second.transferId == transferId; });
    if (it == chegadas.end())
        return std::nullopt;
    // Moved out before the erase, which destroys the entry; the caller gets the only remaining
    // copy with the files saved so far.
    Chegada c = std::move(it->second);
    chegadas.erase(it);
    return c;
}

}  // namespace quorveline
