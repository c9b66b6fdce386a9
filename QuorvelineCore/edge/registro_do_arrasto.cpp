/*
 * Keeps lists of starts, launches and refusals and two maps of transfers, all behind one mutex,
 * beside stateless rules on sides, platforms, versions and offers. A launch is stamped with the
 * clock's uptime; a later offer is judged against it, and acceptance uses the launch up. An
 * accepted offer is entered separately under its transfer id and counted down file by file, and
 * its end or failure also drops the matching starts. The lists hold the newest entry last and are
 * trimmed from the front.
 */
#include "QuorvelineCore/edge/registro_do_arrasto.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace quorveline {

namespace {

// Erases from the front, so the oldest entries go first; this relies on callers appending at the
// back.
template <typename T>
void aparar(std::vector<T>& lista, std::size_t maximo) {
    if (lista.size() > maximo)
        lista.erase(lista.begin(),
                    lista.begin() + static_cast<std::ptrdiff_t>(lista.size() - maximo));
}

// "1.3.0-beta" → [1, 3, 0]: the leading digits of each piece, 0 when none
// or too large, padded with zeros to three numbers.
std::vector<std::int64_t> numerosDaVersao(const std::string& texto) {
    std::vector<std::int64_t> numeros;
    std::size_t inicio = 0;
    while (true) {
        const std::size_t ponto = texto.find('.', inicio);
        const std::string peca =
            texto.substr(inicio, ponto == std::string::npos ? std::string::npos : ponto - inicio);
        std::size_t n = 0;
        while (n < peca.size() && peca[n] >= '0' && peca[n] <= '9')
            ++n;
        std::int64_t valor = 0;
        if (n > 0) {
            const auto r = std::from_chars(peca.data(), peca.data() + n, valor);
            if (r.ec != std::errc{})
                valor = 0;
        }
        numeros.push_back(valor);
        if (ponto == std::string::npos)
            break;
        inicio = ponto + 1;
    }
    // Without the padding "1.3" would compare as a shorter list and rank below 1.3.0.
    while (numeros.size() < 3)
        numeros.push_back(0);
    return numeros;
}

}  // namespace

std::vector<Capability> RegistroDoArrasto::capacidades() {
    return {Capability::drag, Capability::dragEdges, Capability::dragColor};
}

bool RegistroDoArrasto::ehComputador(Platform plataforma) {
    return plataforma == Platform::macos || plataforma == Platform::windows;
}

std::vector<DragSide> RegistroDoArrasto::ladosDaSaida(
    const std::vector<Capability>& capacidadesDoPar, Platform plataforma) {
    // Other platforms get left and right whatever their capabilities say; only computers are asked
    // through ladosDoPar.
    if (!ehComputador(plataforma))
        return {DragSide::left, DragSide::right};
    return ladosDoPar(capacidadesDoPar);
}

bool RegistroDoArrasto::aceitaLado(DragSide lado, const std::vector<Capability>& capacidadesDoPar) {
    const auto lados = ladosDoPar(capacidadesDoPar);
    return std::ranges::find(lados, lado) != lados.end();
}

std::optional<DragRefuseReason> RegistroDoArrasto::recusaDoInicio(Platform plataforma) {
    if (ehComputador(plataforma))
        return std::nullopt;
    return DragRefuseReason::disabled;
}

bool RegistroDoArrasto::dispensaPergunta(std::optional<TransferPurpose> purpose,
                                         const std::optional<std::string>& dragId,
                                         const std::string& de,
                                         const std::optional<Lancamento>& lancamento, bool recusado,
                                         Clock::Uptime agora, std::int64_t arquivos) {
    if (purpose != TransferPurpose::drag || !dragId)
        return false;
    if (arquivos < 1 || arquivos > maxDragCount || !lancamento || recusado)
        return false;
    // The launch's count is a ceiling: after a launch of 3, an offer of 2 or 3 files passes and
    // one of 4 does not. The sender must also be the one the launch was recorded for.
    if (lancamento->quantos < arquivos || lancamento->de != de)
        return false;
    // The window is half open: an age of 0 s passes, 15 s exactly does not. A launch stamped later
    // than now gives a negative age and is turned down here, though pruning keeps it.
    const auto idade = agora - lancamento->em;
    return idade >= Clock::Uptime::zero() && idade < janelaDaOferta;
}

std::optional<std::string> RegistroDoArrasto::destino(const std::vector<std::string>& entre,
                                                      const std::optional<std::string>& ultimo) {
    // The last destination wins only while it is still among the candidates; otherwise the first
    // candidate is taken, so the order of the list matters.
    if (ultimo && std::ranges::find(entre, *ultimo) != entre.end())
        return ultimo;
    if (entre.empty())
        return std::nullopt;
    return entre.front();
}

bool RegistroDoArrasto::pcFalaArrasto(Platform plataforma,
                                      const std::optional<std::string>& appVersion) {
    if (plataforma != Platform::windows || !appVersion)
        return false;
    const std::vector<std::int64_t> minima{1, 3, 0};
    // Compared number by number, so "1.10" becomes [1, 10, 0] and passes, "1.3.0" itself passes,
    // and "1.2.9" does not. Text comparison would put 1.10 before 1.3.
    return !std::ranges::lexicographical_compare(numerosDaVersao(*appVersion), minima);
}

RegistroDoArrasto::RegistroDoArrasto(std::shared_ptr<const Clock> relogio)
    : relogio_(std::move(relogio)) {}

void RegistroDoArrasto::iniciou(const DragStartPayload& inicio, const std::string& de) {
    std::lock_guard trava(trava_);
    // A drag id has one start at most, whichever peer sent the earlier one. Removing before
    // appending also makes a repeated start the newest, the last to be trimmed.
    std::erase_if(inicios_, [&](const auto& e) { return e.second.dragId() == inicio.dragId(); });
    inicios_.emplace_back(de, inicio);
    aparar(inicios_, maxInicios);
}

std::optional<DragStartPayload> RegistroDoArrasto::inicio(const std::string& dragId,
                                                          const std::string& de) const {
    std::lock_guard trava(trava_);
    for (auto it = inicios_.rbegin(); it != inicios_.rend(); ++it) {
        // Both peer and id must match, so a peer cannot obtain a start that another one announced.
        if (it->first == de && it->second.dragId() == dragId)
            return it->second;
    }
    return std::nullopt;
}

void RegistroDoArrasto::podarLancamentos(Clock::Uptime agora) {
    // A launch stamped in the future (never on a monotonic clock) stays.
    std::erase_if(lancamentos_,
                  [&](const auto& e) { return agora - e.second.em >= janelaDaOferta; });
}

void RegistroDoArrasto::lancou(const std::string& de, const std::string& dragId,
                               std::int64_t quantos) {
    std::lock_guard trava(trava_);
    const auto agora = relogio_->uptime();
    podarLancamentos(agora);
    // Launching the same drag again replaces its entry, which restarts the window and takes the
    // new sender and count.
    std::erase_if(lancamentos_, [&](const auto& e) { return e.first == dragId; });
    lancamentos_.emplace_back(dragId, Lancamento{de, agora, quantos});
    aparar(lancamentos_, maxLancamentos);
}

void RegistroDoArrasto::recusou(const std::string& dragId) {
    std::lock_guard trava(trava_);
    // A repeated refusal moves to the back instead of taking a second of the limited places.
    std::erase(recusados_, dragId);
    recusados_.push_back(dragId);
    aparar(recusados_, maxRecusados);
}

bool RegistroDoArrasto::recusado(const std::string& dragId) const {
    std::lock_guard trava(trava_);
    return std::ranges::find(recusados_, dragId) != recusados_.end();
}

// The caller must already hold trava_; the mutex is not recursive, so locking it here would
// deadlock.
void RegistroDoArrasto::esquecerInicios(const std::string& de, const std::string& dragId) {
    std::erase_if(inicios_,
                  [&](const auto& e) { return e.first == de && e.second.dragId() == dragId; });
}

void RegistroDoArrasto::cancelou(const std::string& dragId, const std::string& de) {
    std::lock_guard trava(trava_);
    esquecerInicios(de, dragId);
}

bool RegistroDoArrasto::aceitaSemPerguntar(const std::string& de,
                                           std::optional<TransferPurpose> purpose,
                                           const std::optional<std::string>& dragId,
                                           std::int64_t arquivos) {
    std::lock_guard trava(trava_);
    const auto agora = relogio_->uptime();
    std::optional<Lancamento> lancamento;
    bool foiRecusado = false;
    if (dragId) {
        for (auto it = lancamentos_.rbegin(); it != lancamentos_.rend(); ++it) {
            if (it->first == *dragId) {
                lancamento = it->second;
                break;
            }
        }
        foiRecusado = std::ranges::find(recusados_, *dragId) != recusados_.end();
    }
    // The launch and the refusal are looked up and judged under one lock, so two concurrent offers
    // cannot both use the same launch.
    const bool aceita =
        dispensaPergunta(purpose, dragId, de, lancamento, foiRecusado, agora, arquivos);
    // Acceptance consumes the launch, so a second offer for the drag has to ask; an offer turned
    // down leaves it in place. dragId holds a value here, since the rule returns false without
    // one.
    if (aceita)
        std::erase_if(lancamentos_, [&](const auto& e) { return e.first == *dragId; });
    podarLancamentos(agora);
    return aceita;
}

void RegistroDoArrasto::ofertaAceita(const std::string& transferId, const std::string& dragId,
                                     const std::string& de, std::int64_t arquivos) {
    std::lock_guard trava(trava_);
    // A count of zero or less is tracked as one file, so the first file written ends the transfer.
    const std::int64_t total = std::max<std::int64_t>(arquivos, 1);
    chegando_[transferId] = Chegando{de, dragId, total, total};
}

std::optional<RegistroDoArrasto::Progresso> RegistroDoArrasto::arquivoGravou(
    const std::string& transferId) {
    std::lock_guard trava(trava_);
    const auto it = chegando_.find(transferId);
    if (it == chegando_.end())
        return std::nullopt;
    // Copied because the erase below destroys the entry while its fields are still needed.
    const Chegando c = it->second;
    const std::int64_t faltam = c.faltam - 1;
    if (faltam <= 0) {
        chegando_.erase(it);
        esquecerInicios(c.de, c.dragId);
    } else {
        it->second.faltam = faltam;
    }
    // With 3 files the first call leaves 2 and reports 1 of 3; the third leaves 0, reports 3 of 3
    // and has removed the entry. A further call for that id returns nothing.
    return Progresso{c.de, c.dragId, c.total - faltam, c.total};
}

std::optional<RegistroDoArrasto::Progresso> RegistroDoArrasto::chegadaFalhou(
    const std::string& transferId) {
    std::lock_guard trava(trava_);
    const auto it = chegando_.find(transferId);
    if (it == chegando_.end())
        return std::nullopt;
    const Chegando c = it->second;
    chegando_.erase(it);
    esquecerInicios(c.de, c.dragId);
    // Reports what was written before the failure: with 3 files and 2 still missing, 1 of 3. An
    // entry still in the map misses at least one file, so this progress never reads as finished.
    return Progresso{c.de, c.dragId, c.total - c.faltam, c.total};
}

void RegistroDoArrasto::envioOferecido(const std::string& transferId, const std::string& dragId,
                                       const std::string& para) {
    std::lock_guard trava(trava_);
    saindo_[transferId] = Envio{para, dragId};
}

std::optional<RegistroDoArrasto::Envio> RegistroDoArrasto::envioTerminou(
    const std::string& transferId) {
    std::lock_guard trava(trava_);
    const auto it = saindo_.find(transferId);
    if (it == saindo_.end())
        return std::nullopt;
    Envio e = it->second;
    saindo_.erase(it);
    return e;
}

void RegistroDoArrasto::esquecerTransferencias() {
    std::lock_guard trava(trava_);
    // Must come before the clear, because the incoming entries supply the peer and drag id of the
    // starts to drop. Launches and refusals are kept.
    for (const auto& [id, c] : chegando_)
        esquecerInicios(c.de, c.dragId);
    chegando_.clear();
    saindo_.clear();
}

}  // namespace quorveline
