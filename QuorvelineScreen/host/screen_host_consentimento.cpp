// The user's consent: one prompt at a time, a 60-second limit, withdrawn
// when the tablet goes away.
#include <atomic>

#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/host/screen_host.h"

namespace quorveline {

namespace {
// Seconds given to the scheduler. The timeout audit line spells out 60 s in its own text, so the
// two have to change together.
constexpr double prazoDoConsentimento = 60;
}  // namespace

// The prompt's answer, the timeout and a withdrawal all end in the same resolver, and the first to
// arrive decides. continuar gets the answer, or nullopt when the session was refused as busy, was
// withdrawn or is already ending; it is not called once the host itself is gone.
void ScreenHost::pedirConsentimento(
    Sessao s, const ScreenHelloPayload& hello,
    std::function<void(std::optional<ScreenConsentAnswer>)> continuar) {
    const ScreenConsentRequest pedido{s->peer().deviceId, s->peer().displayName, hello.mode,
                                      s->transporte()};
    const std::string modo(rawValue(hello.mode));
    const std::string transporte(rawValue(s->transporte()));
    auto outroAberto = std::make_shared<std::atomic<bool>>(false);
    auto decidido = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<ScreenHost> weak = weak_from_this();

    auto p = std::make_shared<PedidoDeConsentimento>();
    p->deviceId = pedido.deviceId;
    p->sessaoId = s->id();
    // Captures the retirado flag and not the request, because the request owns this function and
    // would otherwise keep itself alive.
    p->resolver = [weak, s, modo, transporte, outroAberto, decidido, retirado = p->retirado,
                   continuar](ScreenConsentAnswer resposta) {
        // First caller wins: an allow that comes after the timeout has declined stops here, with
        // no second audit line and no second continuar.
        if (decidido->exchange(true))
            return;
        auto self = weak.lock();
        if (!self)
            return;
        // Checked before the slot is touched, since the slot then belongs to another session. The
        // answer passed in is ignored on this path.
        if (outroAberto->load()) {
            s->encerrar(
                MotivoDeFim::recusada(ScreenByeCode::busy),
                ScreenBye(ScreenByeCode::busy, "outra janela de confirmação aberta no Mac"));
            continuar(std::nullopt);
            return;
        }
        {
            std::lock_guard lock(self->trava_);
            // The id is compared because a withdrawal may have emptied the slot already and
            // another session may have claimed it since.
            if (self->consentimento_ && self->consentimento_->sessaoId == s->id()) {
                self->consentimento_->prazo->cancelar();
                self->consentimento_.reset();
            }
        }
        self->auditar("M20 " + modo + " de " + nome(*s) + " pelo " + transporte + ": " +
                      (resposta == ScreenConsentAnswer::allow ? "permitido" : "recusado"));
        if (retirado->load() || s->estado() == EstadoDaSessao::encerrando)
            continuar(std::nullopt);
        else
            continuar(resposta);
    };
    p->prazo = dep_.agendador->agendar(prazoDoConsentimento, [weak, p, s] {
        auto self = weak.lock();
        if (!self)
            return;
        self->auditar("M20 de " + nome(*s) + " sem resposta em 60 s");
        std::function<void()> cancelar;
        {
            std::lock_guard lock(self->trava_);
            // If askConsent_ has not returned yet there is no cancel function to take; the flag
            // then tells pedirConsentimento to run it as soon as it has one.
            p->tarefaCancelada = true;
            cancelar = std::move(p->cancelarTarefa);
        }
        if (cancelar)
            cancelar();
        p->resolver(ScreenConsentAnswer::decline);
    });

    // The slot is claimed before any prompt exists: a second tablet never
    // starts a prompt of its own, so there is nothing of it to withdraw.
    {
        std::unique_lock lock(trava_);
        if (consentimento_) {
            // Released first because the resolver ends the session and runs continuar, neither of
            // which may happen under trava_.
            lock.unlock();
            outroAberto->store(true);
            p->prazo->cancelar();
            p->resolver(ScreenConsentAnswer::decline);
            return;
        }
        consentimento_ = p;
    }

    auditar("M20 " + modo + " pedido por " + nome(*s) + " pelo " + transporte);
    if (s->marcarEstado(EstadoDaSessao::aguardandoConsentimento))
        emitirFase();
    s->enviarEstado(ScreenStateName::awaitingApproval);
    emitirFase();

    auto resolver = p->resolver;
    // With no askConsent_ set nothing is shown, and the request stays open until the timer
    // declines it.
    auto cancelar = askConsent_ ? askConsent_(pedido, resolver) : std::function<void()>{};
    bool jaCancelado = false;
    {
        std::lock_guard lock(trava_);
        // The request can be withdrawn or time out while askConsent_ is still running. Testing the
        // flag and storing the function under one lock means one side or the other runs the
        // cancel.
        jaCancelado = p->tarefaCancelada;
        if (!jaCancelado)
            p->cancelarTarefa = cancelar;
    }
    if (jaCancelado && cancelar)
        cancelar();

    // The session may have ended before the slot was claimed, when its own withdrawal found
    // nothing to remove. Without this check the prompt would stay up for a dead connection.
    if (s->estado() == EstadoDaSessao::encerrando)
        cancelarConsentimento(s->id(), "conexão já tinha caído");
}

// Does nothing unless the open request belongs to this session, so sessaoTerminou can call it for
// any session that ends. Takes trava_ itself, so call it without the lock.
void ScreenHost::cancelarConsentimento(std::int64_t sessaoId, const std::string& motivo) {
    std::shared_ptr<PedidoDeConsentimento> p;
    std::function<void()> cancelar;
    {
        std::lock_guard lock(trava_);
        if (!consentimento_ || consentimento_->sessaoId != sessaoId)
            return;
        p = std::move(consentimento_);
        consentimento_.reset();
        p->tarefaCancelada = true;
        cancelar = std::move(p->cancelarTarefa);
    }
    // Must come before the resolver runs, so that continuar gets nullopt and not a refusal by the
    // user.
    p->retirado->store(true);
    auditar("M20 de " + textoDoAparelho(p->deviceId) + " cancelado: " + motivo);
    p->prazo->cancelar();
    if (cancelar)
        cancelar();
    p->resolver(ScreenConsentAnswer::decline);
    emitirFase();
}

}  // namespace quorveline
