// Whether and how a tablet that said hello may use this computer as a display.
#include <algorithm>

#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/host/montar_pedido.h"
#include "QuorvelineScreen/host/screen_host.h"

namespace quorveline {

namespace {
constexpr std::int64_t protocoloDoComputador = 1;
// In seconds: a tablet declined at 12:00:00 is refused without a prompt until 12:05:00, when the
// test against the stored instant first fails.
constexpr double bloqueioDaRecusa = 300;
}  // namespace

// Checks run from fixed faults to questions for the user: protocol, decoder, busy, authorization,
// recent decline, prompt. A hello leaves here refused, passed to admitir, or waiting for an answer
// that comes later through the continuation.
void ScreenHost::decidir(Sessao s, ScreenHelloPayload hello) {
    // Only an exact match passes, so a tablet speaking 2 is refused just like one speaking 0.
    if (hello.proto != protocoloDoComputador) {
        s->encerrar(
            MotivoDeFim::recusada(ScreenByeCode::versionMismatch),
            ScreenBye(ScreenByeCode::versionMismatch, "proto " + std::to_string(hello.proto) +
                                                          " incompatível; o Mac fala " +
                                                          std::to_string(protocoloDoComputador)));
        emitir({ScreenPhase::failed(ScreenFailure::tabletOutdated())});
        return;
    }
    const bool temAvc = std::any_of(hello.decoders.begin(), hello.decoders.end(),
                                    [](const auto& d) { return d.mime == "video/avc"; });
    if (!temAvc) {
        s->encerrar(MotivoDeFim::recusada(ScreenByeCode::noDecoder),
                    ScreenBye(ScreenByeCode::noDecoder, "tablet sem decodificador video/avc"));
        emitir({ScreenPhase::failed(ScreenFailure::tabletOutdated())});
        return;
    }

    const std::string deviceId = s->peer().deviceId;
    std::optional<std::string> ocupadoCom;
    {
        std::lock_guard lock(trava_);
        // A second session from the device already in use is let through, since admitir replaces
        // the old one. A pending prompt is stricter: it refuses any other session, even one from
        // the same device.
        if (ativa_ && ativa_ != s && ativa_->peer().deviceId != deviceId &&
            ativa_->estado() != EstadoDaSessao::encerrando) {
            ocupadoCom = ativa_->peer().displayName;
        } else if (consentimento_ && consentimento_->sessaoId != s->id()) {
            auto it = sessoes_.find(consentimento_->sessaoId);
            ocupadoCom = it != sessoes_.end() ? it->second->peer().displayName : "outro tablet";
        }
    }
    if (ocupadoCom) {
        recusarOcupado(s, *ocupadoCom);
        return;
    }

    const auto agora = dep_.agendador->agora();
    const auto autorizacao = s->autorizacao();
    bool aprovado = false;
    switch (autorizacao.kind()) {
        case ScreenAuthorization::Kind::invite:
            auditar("autorizado " + nome(*s) + " por convite " +
                    autorizacao.screenId()->uppercased());
            aprovado = true;
            break;
        case ScreenAuthorization::Kind::loopback: {
            const auto porta = s->portaLoopback();
            const auto origem = porta && usbOrigin_ ? usbOrigin_(*porta) : std::nullopt;
            // An unknown origin is not a refusal; the tablet falls through to the consent prompt.
            if (!origem) {
                auditar("loopback sem origem registrada (porta " +
                        (porta ? std::to_string(*porta) : std::string("-")) + "); pede M20");
            } else if (origem->kind == UsbOriginKind::clicked) {
                auditar("autorizado " + nome(*s) + " pelo cabo, clique, serial " +
                        textoDoAparelho(origem->serial));
                events_.emit({ScreenEvent::UsbBound{origem->serial, deviceId}});
                aprovado = true;
            } else {
                const auto& peer = s->peer();
                // Automatic opening needs both the cable's serial among the peer's serials and its
                // own switch on. A listed serial with screenUsbAuto unset still leads to the
                // prompt.
                const bool vinculado =
                    peer.usbSerials && std::find(peer.usbSerials->begin(), peer.usbSerials->end(),
                                                 origem->serial) != peer.usbSerials->end();
                if (vinculado && peer.screenUsbAuto.value_or(false)) {
                    auditar("autorizado " + nome(*s) + " pelo cabo, automático, serial " +
                            textoDoAparelho(origem->serial));
                    aprovado = true;
                } else {
                    auditar("cabo automático sem vínculo: serial " +
                            textoDoAparelho(origem->serial) + " não é de " + nome(*s) +
                            " com abrir sozinho; pede M20");
                }
            }
            break;
        }
        case ScreenAuthorization::Kind::needsConsent: {
            bool retomada = false;
            {
                std::lock_guard lock(trava_);
                retomada = retomadaPermitida(deviceId, agora);
            }
            if (retomada) {
                auditar("retomada sem M20");
                aprovado = true;
            }
            break;
        }
    }
    if (aprovado) {
        admitir(std::move(s), std::move(hello));
        return;
    }

    // Looked at only when nothing has approved the tablet, so an invite or a clicked cable gets
    // past an earlier decline. An expired entry is dropped on the way.
    bool bloqueado = false;
    {
        std::lock_guard lock(trava_);
        auto it = bloqueados_.find(deviceId);
        if (it != bloqueados_.end()) {
            if (agora < it->second)
                bloqueado = true;
            else
                bloqueados_.erase(it);
        }
    }
    if (bloqueado) {
        auditar("recusado " + nome(*s) + ": recusado há menos de 5 min");
        s->encerrar(MotivoDeFim::recusada(ScreenByeCode::declined),
                    ScreenBye(ScreenByeCode::declined, "recusado no Mac"));
        return;
    }
    std::weak_ptr<ScreenHost> weak = weak_from_this();
    pedirConsentimento(s, hello, [weak, s, hello](std::optional<ScreenConsentAnswer> resposta) {
        auto self = weak.lock();
        // An empty answer neither admits nor blocks, so the same tablet can be asked about again
        // at once.
        if (!self || !resposta)
            return;
        if (*resposta == ScreenConsentAnswer::decline) {
            {
                // The block is stored before the goodbye goes out, so a tablet that reconnects on
                // receiving it already meets the block.
                std::lock_guard lock(self->trava_);
                self->bloqueados_[s->peer().deviceId] =
                    self->dep_.agendador->agora() +
                    std::chrono::duration_cast<Instante::duration>(
                        std::chrono::duration<double>(bloqueioDaRecusa));
            }
            s->encerrar(MotivoDeFim::recusada(ScreenByeCode::declined),
                        ScreenBye(ScreenByeCode::declined, "recusado no Mac"));
            return;
        }
        self->admitir(s, hello);
    });
}

// Claims the single active slot for an approved session, then waits for the unlock. The claim
// comes before that wait, so the slot is taken while the computer is still locked.
void ScreenHost::admitir(Sessao s, ScreenHelloPayload hello) {
    const std::string deviceId = s->peer().deviceId;
    ScreenMode modo = hello.mode;
    {
        std::lock_guard lock(trava_);
        aprovados_.insert(deviceId);
        bloqueados_.erase(deviceId);
        // A mode stored for the device overrides the one in the hello: if modos_ holds extend, the
        // tablet gets extend whatever it asked for.
        if (auto it = modos_.find(deviceId); it != modos_.end())
            modo = it->second;
    }
    // The session may have ended while the prompt was open; without this test a dead session would
    // take the slot.
    if (s->estado() == EstadoDaSessao::encerrando)
        return;
    // Tested before the slot is claimed, so a tablet that cannot be served does not push out a
    // running session. A missing callback counts as unavailable.
    if (modo == ScreenMode::extend && !(dep_.estenderDisponivel && dep_.estenderDisponivel())) {
        s->encerrar(MotivoDeFim::recusada(ScreenByeCode::extendUnavailable),
                    ScreenBye(ScreenByeCode::extendUnavailable,
                              "display virtual indisponível neste computador"));
        emitir({ScreenPhase::failed(ScreenFailure::extendUnavailable())});
        return;
    }

    std::optional<std::string> ocupadoCom;
    Sessao anterior;
    {
        // The busy test is repeated because the lock was free since decidir, perhaps for as long
        // as a prompt stayed open. Test and claim share one lock: if two tablets are approved
        // together, the second finds the first in ativa_ and is refused.
        std::lock_guard lock(trava_);
        if (ativa_ && ativa_ != s && ativa_->peer().deviceId != deviceId &&
            ativa_->estado() != EstadoDaSessao::encerrando) {
            ocupadoCom = ativa_->peer().displayName;
        } else {
            if (ativa_ && ativa_ != s)
                anterior = ativa_;
            ativa_ = s;
            std::optional<JanelaDeRetomada> antes;
            if (auto it = janelas_.find(deviceId); it != janelas_.end())
                antes = it->second;
            // A window the previous session of this device holds is no
            // earlier window: that session's own end decides it.
            if (antes && !antes->ate)
                antes.reset();
            // The old window must be read before it is overwritten below. For a device whose
            // window ran until 12:03, that limit is kept under the session id while janelas_ gets
            // an entry with no end, and its timer is cancelled so that it cannot close the new
            // entry.
            janelasAnteriores_[s->id()] = antes;
            cancelarExpiracao(deviceId);
            janelas_[deviceId] = JanelaDeRetomada{};
        }
    }
    if (ocupadoCom) {
        recusarOcupado(s, *ocupadoCom);
        return;
    }
    // Ended outside the lock, because a session's hooks can reach emitirFase, which takes trava_.
    // By then ativa_ is already the new session, so the phase describes that one. The replaced
    // session is given no goodbye.
    if (anterior)
        anterior->encerrar(MotivoDeFim::of(MotivoDeFim::Kind::substituida), std::nullopt);

    std::weak_ptr<ScreenHost> weak = weak_from_this();
    esperarDesbloqueio(s, [weak, s, hello, modo](bool continuar) {
        auto self = weak.lock();
        if (self && continuar)
            self->aposDesbloqueio(s, hello, modo);
    });
}

void ScreenHost::aposDesbloqueio(Sessao s, ScreenHelloPayload hello, ScreenMode modo) {
    // Without a permission checker the permission counts as granted. That also means
    // esperarPermissao is entered only with a checker present, and its poll relies on this.
    if (dep_.permissoes && !dep_.permissoes->tem(ScreenPermission::screenRecording)) {
        esperarPermissao(std::move(s), std::move(hello), modo);
        return;
    }
    iniciarTransmissao(s, hello, modo);
}

void ScreenHost::esperarPermissao(Sessao s, ScreenHelloPayload hello, ScreenMode modo) {
    if (s->marcarEstado(EstadoDaSessao::aguardandoPermissao))
        emitirFase();
    s->enviarEstado(ScreenStateName::needsScreenRecording);
    events_.emit({ScreenEvent::PermissionNeeded{ScreenPermission::screenRecording}});
    // Capturing this is sound because repetir holds the host while a step runs. The poll ends on
    // the grant or when the session is ending; with the default interval of 1.0 a grant is noticed
    // about a second later at most.
    repetir(dep_.intervaloDaPermissao, [this, s, hello, modo] {
        if (dep_.permissoes->tem(ScreenPermission::screenRecording)) {
            iniciarTransmissao(s, hello, modo);
            return true;
        }
        return s->estado() == EstadoDaSessao::encerrando;
    });
}

void ScreenHost::iniciarTransmissao(Sessao s, const ScreenHelloPayload& hello, ScreenMode modo) {
    // Tested again since both waits before this can outlast the session.
    if (s->estado() == EstadoDaSessao::encerrando)
        return;
    const std::string deviceId = s->peer().deviceId;
    ScreenPlacement posicao = ScreenPlacement::right;
    {
        std::lock_guard lock(trava_);
        if (auto it = posicoes_.find(deviceId); it != posicoes_.end())
            posicao = it->second;
    }
    // Built before a number is taken, so a screen size out of range uses none up.
    auto pedido = montarPedido(hello, deviceId, modo, config_.fps, posicao);
    if (!pedido) {
        s->encerrar({MotivoDeFim::Kind::protocolo, 0, "tamanho de tela fora da faixa"},
                    ScreenBye(ScreenByeCode::protocolError, "tamanho de tela fora da faixa"));
        return;
    }
    std::int64_t numero = 0;
    {
        std::lock_guard lock(trava_);
        // Counts the sessions that get as far as transmitting, apart from the channel ids: if
        // channels 1, 2 and 3 arrive and 2 is refused, channel 3 transmits as number 2.
        numero = ++contadorDeSessoes_;
    }
    s->transmitir(modo, *pedido, numero, monitor_);
}

// Call without trava_: ending the session can run hooks that take it.
void ScreenHost::recusarOcupado(const Sessao& s, const std::string& outro) {
    auditar("recusado " + nome(*s) + ": ocupado com " + textoDoAparelho(outro));
    s->encerrar(MotivoDeFim::recusada(ScreenByeCode::busy),
                ScreenBye(ScreenByeCode::busy, "ocupado: o Mac já usa " + outro + " como monitor"));
    events_.emit({ScreenEvent::RefusedBusy{s->peer().displayName, outro}});
}

// Compares the real lock state with the flag and feeds a difference in as if the observer had
// reported it. This catches a missed event and is what moves the flag while waiting when there is
// no observer. eventoDoMac updates the flag, so a repeated call with no change does nothing.
void ScreenHost::sincronizarBloqueio() {
    if (!dep_.macBloqueado)
        return;
    const bool bloqueado = dep_.macBloqueado();
    if (bloqueado != toque_->macBloqueado.ler())
        eventoDoMac(bloqueado ? ObservadorDoComputador::Evento::bloqueou
                              : ObservadorDoComputador::Evento::desbloqueou);
}

// Calls continuar with true once the computer is unlocked and the session still lives, or with
// false if the session is ending. On an unlocked computer that happens before this returns, so
// callers must not hold trava_. If the host goes away during the wait, continuar is not called at
// all.
void ScreenHost::esperarDesbloqueio(Sessao s, std::function<void(bool)> continuar) {
    sincronizarBloqueio();
    if (!toque_->macBloqueado.ler()) {
        continuar(s->estado() != EstadoDaSessao::encerrando);
        return;
    }
    auditar("Mac bloqueado: " + textoDoAparelho(s->peer().displayName) +
            " espera o desbloqueio em mac-locked");
    s->enviarEstado(ScreenStateName::macLocked);
    emitirFase();
    // The session may have begun to end while the state was sent, and then no poll is started.
    if (s->estado() == EstadoDaSessao::encerrando) {
        continuar(false);
        return;
    }
    repetir(dep_.intervaloDaPermissao, [this, s, continuar] {
        sincronizarBloqueio();
        if (!toque_->macBloqueado.ler()) {
            continuar(s->estado() != EstadoDaSessao::encerrando);
            return true;
        }
        if (s->estado() == EstadoDaSessao::encerrando) {
            continuar(false);
            return true;
        }
        return false;
    });
}

// Each run schedules the next only after its step has answered false, so steps of one loop do not
// overlap. The first comes after a full interval: with 1.0, at about 1, 2 and 3 seconds. The
// locked pointer keeps the host alive through the step.
void ScreenHost::repetir(double intervalo, std::function<bool()> passo) {
    std::weak_ptr<ScreenHost> weak = weak_from_this();
    dep_.agendador->agendar(intervalo, [weak, intervalo, passo = std::move(passo)] {
        auto self = weak.lock();
        if (self && !passo())
            self->repetir(intervalo, passo);
    });
}

}  // namespace quorveline
