// Session ends: courtesy periods of the display and resume windows.
#include <ctime>

#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/host/screen_host.h"

namespace quorveline {

namespace {

// A grant carried over a quit never buys more consent-free time than a pause.
constexpr double maiorRetomadaHerdada = 60;

// Formats in UTC with whole seconds. gmtime_r fills a local tm, so concurrent calls do not share a
// buffer.
std::string textoDoInstante(Instante t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

// What an ending leaves behind: cortesia is how long the display stays, janela what becomes of the
// resume window, and segundos its length, read only for temporaria. janela has no default, so each
// result has to name one.
struct Consequencia {
    std::optional<double> cortesia;
    std::optional<ScreenPauseReason> motivo;
    enum class Janela { fechada, inalterada, temporaria } janela;
    double segundos = 0;
};

// Maps an ending to its consequences. BYE 0 closes the window and gives no courtesy, a paused BYE
// gives 60 s of both, and another BYE code leaves the switch for the 20 s at the end.
Consequencia consequenciaDe(const MotivoDeFim& motivo) {
    using K = MotivoDeFim::Kind;
    using J = Consequencia::Janela;
    switch (motivo.kind) {
        case K::byeRecebido:
            if (motivo.code == 0)
                return {std::nullopt, std::nullopt, J::fechada};
            if (motivo.code == static_cast<std::uint8_t>(ScreenByeCode::paused))
                return {60, ScreenPauseReason::paused, J::temporaria, 60};
            break;
        case K::pausaDoMac:
            return {60, ScreenPauseReason::paused, J::temporaria, 60};
        case K::desconectada:
        case K::encerramento:
            return {std::nullopt, std::nullopt, J::fechada};
        case K::falhaNoPreparo:
        case K::falhaNaCaptura:
            // The display goes without courtesy, yet the tablet has 20 s to try again without a
            // new prompt.
            return {std::nullopt, std::nullopt, J::temporaria, 20};
        case K::substituida:
            return {20, ScreenPauseReason::dropped, J::inalterada};
        default:
            break;
    }
    // Also reached by endings not listed above, such as eof, semTrafego or reconectar.
    return {20, ScreenPauseReason::dropped, J::temporaria, 20};
}

}  // namespace

// Withdraws any open prompt, takes the session out of the host's maps, releases the display and
// then settles the device's resume window. Only the end of the active session changes the window;
// one refused while another was active leaves it alone. Must be called without trava_.
void ScreenHost::sessaoTerminou(Sessao s, const MotivoDeFim& motivo,
                                const std::optional<ScreenSessionSummary>& resumo) {
    cancelarConsentimento(s->id(), "a conexão caiu antes da resposta");
    const auto agora = dep_.agendador->agora();
    const std::string deviceId = s->peer().deviceId;
    const auto c = consequenciaDe(motivo);
    bool eraAtiva = false;
    std::optional<JanelaDeRetomada> anterior;
    {
        std::lock_guard lock(trava_);
        sessoes_.erase(s->id());
        if (ativa_ == s) {
            ativa_.reset();
            eraAtiva = true;
        }
        // The window the device had before this session claimed the slot. Taken out whatever the
        // ending, so that no entry outlives its session.
        if (auto it = janelasAnteriores_.find(s->id()); it != janelasAnteriores_.end()) {
            anterior = it->second;
            janelasAnteriores_.erase(it);
        }
        if (c.motivo)
            motivoDaCortesia_ = *c.motivo;
    }
    monitor_->soltar(s->id(), c.cortesia);

    if (eraAtiva) {
        const bool autorizada = s->autorizada();
        std::lock_guard lock(trava_);
        if (autorizada) {
            switch (c.janela) {
                case Consequencia::Janela::fechada:
                    cancelarExpiracao(deviceId);
                    janelas_.erase(deviceId);
                    break;
                case Consequencia::Janela::inalterada:
                    break;
                case Consequencia::Janela::temporaria:
                    // The old timer has to go first, because agendarFimDaJanela replaces the map
                    // entry without cancelling what was there.
                    cancelarExpiracao(deviceId);
                    janelas_[deviceId] = JanelaDeRetomada{mais(agora, c.segundos)};
                    agendarFimDaJanela(deviceId, c.segundos);
                    break;
            }
        } else if (auto it = janelas_.find(deviceId); it != janelas_.end() && !it->second.ate) {
            // Claimed the slot but never passed admission: the device gets
            // back the window it had, so the claim buys nothing.
            cancelarExpiracao(deviceId);
            // With a former window ending at 12:01:00, a claim that fails at 12:00:50 restores it
            // with a 10 s timer; one that fails at 12:01:05 finds it expired and erases the entry.
            if (anterior && anterior->ate && agora < *anterior->ate) {
                janelas_[deviceId] = *anterior;
                agendarFimDaJanela(deviceId,
                                   std::chrono::duration<double>(*anterior->ate - agora).count());
            } else {
                janelas_.erase(it);
            }
        }
        ultimaInfo_ = descricao(*s);
    }

    if (resumo) {
        Eventos::registrar(resumo->linha);
        Eventos::registrarResumo(resumo->linha);
        events_.emit({ScreenEvent::Summary{*resumo}});
    }
    emitirFase();
}

// Call with trava_ held; the timer takes the lock itself when it fires. It holds only a weak
// reference, so a pending window does not keep the host alive.
void ScreenHost::agendarFimDaJanela(const std::string& deviceId, double segundos) {
    std::weak_ptr<ScreenHost> weak = weak_from_this();
    janelasAgendadas_[deviceId] = dep_.agendador->agendar(segundos, [weak, deviceId] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->trava_);
            self->fecharJanela(deviceId);
        }
    });
}

// Call with trava_ held. Drops the timer only and leaves the window to the caller.
void ScreenHost::cancelarExpiracao(const std::string& deviceId) {
    if (auto it = janelasAgendadas_.find(deviceId); it != janelasAgendadas_.end()) {
        it->second->cancelar();
        janelasAgendadas_.erase(it);
    }
}

// Needs both an approval and a window. A window without an end is open, and a timed one excludes
// its last instant: ending at 12:01:00, it no longer allows a resume at 12:01:00. Takes no lock,
// so the caller must hold trava_.
bool ScreenHost::retomadaPermitida(const std::string& deviceId, Instante agora) const {
    if (!aprovados_.contains(deviceId))
        return false;
    auto it = janelas_.find(deviceId);
    if (it == janelas_.end())
        return false;
    return !it->second.ate || agora < *it->second.ate;
}

void ScreenHost::fecharJanela(const std::string& deviceId) {
    auto it = janelas_.find(deviceId);
    if (it == janelas_.end())
        return;
    // Looks at the clock again because a timer may fire just as the window is renewed. If the old
    // one waited for 12:00:20 and the window now ends at 12:01:00, nothing is closed.
    if (!it->second.ate || dep_.agendador->agora() < *it->second.ate)
        return;
    janelas_.erase(it);
    cancelarExpiracao(deviceId);
}

// Call with trava_ held. Windows without an end are kept, since they belong to a claimed slot and
// not to a device that is away.
void ScreenHost::fecharTodasAsJanelas() {
    for (auto& [_, a] : janelasAgendadas_)
        a->cancelar();
    janelasAgendadas_.clear();
    std::erase_if(janelas_, [](const auto& par) { return par.second.ate.has_value(); });
}

// Restores the grants saved by quitResumeGrants, approving each device again. With the 60 s
// ceiling, a grant with 300 s left is cut to 60, one with 20 s left keeps 20, and one already over
// is skipped without approval.
void ScreenHost::herdarRetomadas(const std::map<std::string, Instante>& grants) {
    const auto agora = dep_.agendador->agora();
    const auto limite = mais(agora, maiorRetomadaHerdada);
    std::vector<std::pair<std::string, Instante>> herdadas;
    {
        std::lock_guard lock(trava_);
        for (const auto& [deviceId, fimPedido] : grants) {
            if (!(fimPedido > agora))
                continue;
            const Instante fim = std::min(fimPedido, limite);
            aprovados_.insert(deviceId);
            janelas_[deviceId] = JanelaDeRetomada{fim};
            agendarFimDaJanela(deviceId, std::chrono::duration<double>(fim - agora).count());
            herdadas.emplace_back(deviceId, fim);
        }
    }
    for (const auto& [deviceId, fim] : herdadas)
        Eventos::registrar("retomada herdada da execução anterior: " + textoDoAparelho(deviceId) +
                           " até " + textoDoInstante(fim));
}

// Collects the windows worth keeping for approved devices. A timed window passes on its own end if
// that is still ahead.
std::map<std::string, Instante> ScreenHost::quitResumeGrants() {
    const auto agora = dep_.agendador->agora();
    std::map<std::string, Instante> grants;
    std::lock_guard lock(trava_);
    for (const auto& [deviceId, janela] : janelas_) {
        if (!aprovados_.contains(deviceId))
            continue;
        if (!janela.ate) {
            // An open-ended window has no end to pass on, so it becomes 60 s from now, and only
            // while its authorised session is live.
            if (ativa_ && ativa_->peer().deviceId == deviceId && ativa_->autorizada() &&
                ativa_->estado() != EstadoDaSessao::encerrando)
                grants[deviceId] = mais(agora, 60);
        } else if (*janela.ate > agora) {
            grants[deviceId] = *janela.ate;
        }
    }
    return grants;
}

}  // namespace quorveline
