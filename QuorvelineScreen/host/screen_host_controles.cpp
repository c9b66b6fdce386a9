// The app's commands: mode, placement, touch, disconnect, forget, windows
// back and shutdown.
#include <future>
#include <thread>

#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/host/screen_host.h"

namespace quorveline {

// Remembers the mode for the device. A live session is not switched in place: if it is authorised
// and runs in another mode, it is ended with a reconnect BYE.
void ScreenHost::setMode(ScreenMode modo, const std::string& deviceId) {
    Sessao reiniciar;
    {
        std::lock_guard lock(trava_);
        modos_[deviceId] = modo;
        if (ativa_ && ativa_->peer().deviceId == deviceId &&
            ativa_->estado() != EstadoDaSessao::encerrando && ativa_->autorizada()) {
            // Before the session has a mode of its own, the one asked for in its hello counts.
            // With neither known, the mode is taken as different and the session restarts.
            std::optional<ScreenMode> atual = ativa_->modo();
            if (!atual)
                if (auto h = ativa_->hello())
                    atual = h->mode;
            if (!atual || *atual != modo)
                reiniciar = ativa_;
        }
    }
    if (!reiniciar)
        return;
    const std::string texto(rawValue(modo));
    auditar("modo de " + textoDoAparelho(deviceId) + " mudou para " + texto +
            " com a sessão no ar: BYE 13");
    // Ended after trava_ is released, because encerrar runs the terminou hook and the session's
    // end needs the host's lock.
    reiniciar->encerrar(MotivoDeFim::of(MotivoDeFim::Kind::reconectar),
                        ScreenBye(ScreenByeCode::reconnect, "modo mudou para " + texto));
    // The reconectar ending would leave the display its 20 s of courtesy. A change to mirror drops
    // it at once; a change to extend lets the courtesy run.
    if (modo == ScreenMode::mirror)
        monitor_->removerAgora();
}

// Stores the side for later sessions and moves the current display only if it belongs to this
// device. A device with no entry counts as right, so a first call with right stores it and stops
// there.
void ScreenHost::setPlacement(ScreenPlacement posicao, const std::string& deviceId) {
    {
        std::lock_guard lock(trava_);
        auto it = posicoes_.find(deviceId);
        const auto antiga = it == posicoes_.end() ? ScreenPlacement::right : it->second;
        posicoes_[deviceId] = posicao;
        if (antiga == posicao)
            return;
    }
    auto tela = monitor_->telaAtual();
    if (!tela || !tela->displayID())
        return;
    {
        std::lock_guard lock(trava_);
        // With no active session, a display still up in its courtesy period is matched through the
        // last session's info.
        const bool doAparelho = ativa_ ? ativa_->peer().deviceId == deviceId
                                       : ultimaInfo_ && ultimaInfo_->deviceId == deviceId;
        if (!doAparelho)
            return;
    }
    tela->aplicarPosicao(posicao);
}

void ScreenHost::setTouchEnabled(bool ligado) {
    // Written before the buttons are released, so that a session reading the flag after the
    // release already finds touch off.
    toque_->ligado.gravar(ligado);
    if (!ligado && dep_.injetor)
        dep_.injetor->soltarTudo();
    Sessao ativa;
    {
        std::lock_guard lock(trava_);
        ativa = ativa_;
    }
    if (ativa)
        ativa->atualizarEstado();
}

// Clears the resume windows of all devices, not just the connected one. Approvals stay, but
// retomadaPermitida also wants a window, so none of them can resume on the old one.
void ScreenHost::disconnect() {
    std::vector<Sessao> todas;
    {
        std::lock_guard lock(trava_);
        for (auto& [_, a] : janelasAgendadas_)
            a->cancelar();
        janelasAgendadas_.clear();
        janelas_.clear();
        // Copied out because sessaoTerminou erases from sessoes_ under the same lock, which would
        // upset a loop over the map itself.
        for (auto& [_, s] : sessoes_)
            todas.push_back(s);
    }
    auditar("desconectar o monitor");
    for (auto& s : todas)
        s->encerrar(MotivoDeFim::of(MotivoDeFim::Kind::desconectada),
                    ScreenBye(ScreenByeCode::normal, "desconectado no Mac"));
    monitor_->removerAgora();
}

// Drops what the host remembers of the device under the lock, then withdraws its prompt and ends
// its sessions with the lock released, since both paths take it again.
void ScreenHost::revoke(const std::string& deviceId) {
    std::optional<std::int64_t> pedidoAberto;
    std::vector<Sessao> doAparelho;
    {
        std::lock_guard lock(trava_);
        aprovados_.erase(deviceId);
        cancelarExpiracao(deviceId);
        janelas_.erase(deviceId);
        bloqueados_.erase(deviceId);
        modos_.erase(deviceId);
        posicoes_.erase(deviceId);
        if (consentimento_ && consentimento_->deviceId == deviceId)
            pedidoAberto = consentimento_->sessaoId;
        if (ultimaInfo_ && ultimaInfo_->deviceId == deviceId)
            ultimaInfo_.reset();
        for (auto& [_, s] : sessoes_)
            if (s->peer().deviceId == deviceId)
                doAparelho.push_back(s);
    }
    auditar("aparelho " + textoDoAparelho(deviceId) + " esquecido: sessões do monitor encerradas");
    // Withdrawn before the sessions end; otherwise sessaoTerminou would get there first and audit
    // it as a dropped connection.
    if (pedidoAberto)
        cancelarConsentimento(*pedidoAberto, "aparelho esquecido");
    for (auto& s : doAparelho)
        s->encerrar(MotivoDeFim::of(MotivoDeFim::Kind::desconectada),
                    ScreenBye(ScreenByeCode::normal, "aparelho esquecido no Mac"));
    // The key also covers a display still being created, and the comparison leaves another
    // device's display alone.
    if (auto chave = monitor_->chaveAtualOuEmCriacao(); chave && chave->deviceId == deviceId)
        monitor_->removerAgora();
    emitirFase();
}

// Timed resume windows are closed in any case, but the display is removed only when no session is
// active; a live session keeps both its display and its open-ended window.
void ScreenHost::bringWindowsBack() {
    bool semAtiva = false;
    {
        std::lock_guard lock(trava_);
        fecharTodasAsJanelas();
        semAtiva = !ativa_;
    }
    if (semAtiva)
        monitor_->removerAgora();
}

// Empties the resume windows, so quitResumeGrants has to be called before this to have anything to
// return.
void ScreenHost::shutdown() {
    std::vector<Sessao> todas;
    {
        std::lock_guard lock(trava_);
        desligado_ = true;
        for (auto& [_, a] : janelasAgendadas_)
            a->cancelar();
        janelasAgendadas_.clear();
        janelas_.clear();
        for (auto& [_, s] : sessoes_)
            todas.push_back(s);
    }
    for (auto& s : todas)
        s->encerrar(MotivoDeFim::of(MotivoDeFim::Kind::encerramento),
                    ScreenBye(ScreenByeCode::paused, "o Quorveline no Mac está saindo"));
    // The removal runs on a thread of its own so that a monitor that does not
    // keep its own deadline cannot hold the quit; the host joins it when it goes.
    std::shared_future<void> feito;
    {
        std::lock_guard lock(trava_);
        // A repeated call waits on the first removal. Assigning a new thread over a joinable one
        // would terminate the process.
        if (!remocaoFinal_.joinable()) {
            auto pronto = std::make_shared<std::promise<void>>();
            remocaoFinalFeita_ = pronto->get_future().share();
            // Holds its own references to the monitor and the promise and does not touch the host,
            // so it can run on after the wait below gives up.
            remocaoFinal_ = std::thread([monitor = monitor_, pronto] {
                monitor->encerrar(prazoDoEncerramento);
                pronto->set_value();
            });
        }
        feito = remocaoFinalFeita_;
    }
    // Waits on a copy of the future, outside the lock, and goes on when the time is up even if the
    // removal is not done.
    feito.wait_for(std::chrono::duration<double>(prazoDoEncerramento));
    if (dep_.observador)
        dep_.observador->parar();
}

}  // namespace quorveline
