/*
 * Turns each offered channel into a session, wires that session's hooks back to the host, and
 * folds the sessions, the consent prompt, the monitor and the lock flag into one phase. Callbacks
 * from sessions, monitor and observer all capture the host weakly, so one that arrives after the
 * host is gone does nothing. trava_ guards the session maps and the last phase; the functions here
 * copy what they need under it and release it before calling sessions, monitor or events. It is
 * not recursive, so emitirFase and faseAtual must be called without holding it.
 */
#include "QuorvelineScreen/host/screen_host.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <thread>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/screen/screen_channel_offer.h"
#include "QuorvelineScreen/channel/canal_nw.h"
#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/host/montar_pedido.h"

namespace quorveline {

namespace {

constexpr std::uint32_t vendorDaTelaVirtual = 41424;
constexpr std::uint32_t produtoDaTelaVirtual = 23554;

// The mode set on the session wins, then the one its hello asked for. Before a hello there is
// neither, and extend is reported so that a phase can still be described.
ScreenMode modoDe(const SessaoDoHost& s) {
    if (auto m = s.modo())
        return *m;
    if (auto h = s.hello())
        return h->mode;
    return ScreenMode::extend;
}

}  // namespace

std::shared_ptr<ScreenHost> ScreenHost::criar(ScreenConfig config,
                                              PerguntarConsentimento askConsent,
                                              OrigemUsb usbOrigin, DependenciasDoMotor dep) {
    std::shared_ptr<ScreenHost> host(new ScreenHost(std::move(config), std::move(askConsent),
                                                    std::move(usbOrigin), std::move(dep)));
    // Kept out of the constructor because weak_from_this is empty until a shared_ptr owns the
    // object; callbacks made there could never lock the host.
    host->iniciar();
    return host;
}

ScreenHost::ScreenHost(ScreenConfig config, PerguntarConsentimento askConsent, OrigemUsb usbOrigin,
                       DependenciasDoMotor dep)
    : config_(std::move(config)),
      askConsent_(std::move(askConsent)),
      usbOrigin_(std::move(usbOrigin)),
      dep_(std::move(dep)),
      toque_(std::make_shared<EstadoDoToque>()) {
    toque_->ligado.gravar(config_.touchEnabled);
    // Seeds the flag so that a host created while the screen is locked knows it before the first
    // observer event. Without the callback the computer counts as unlocked.
    toque_->macBloqueado.gravar(dep_.macBloqueado ? dep_.macBloqueado() : false);
}

void ScreenHost::iniciar() {
    std::weak_ptr<ScreenHost> weak = weak_from_this();
    auto observador = dep_.observador;
    monitor_ = dep_.monitor(
        [weak](const EstadoDoMonitor& estado) {
            if (auto self = weak.lock()) {
                Eventos::registrar("monitor " + estado.descricao());
                self->emitirFase();
            }
        },
        [observador] { return observador && observador->telasDormindo(); });
    // Comes after monitor_ is set: lock events end in emitirFase, which reads the monitor without
    // a null check.
    if (dep_.observador)
        dep_.observador->iniciar([weak](ObservadorDoComputador::Evento evento) {
            if (auto self = weak.lock())
                self->eventoDoMac(evento);
        });
    herdarRetomadas(config_.resumeGrants);
}

ScreenHost::~ScreenHost() {
    // The event source stops first, then the stream ends, then the threads are joined.
    // remocaoFinal_ is a plain std::thread, and destroying one that is still joinable terminates
    // the program. Joining aquecimento_ by hand lets the warm-up finish, whereas the jthread
    // destructor would request a stop first.
    if (dep_.observador)
        dep_.observador->parar();
    events_.finish();
    if (remocaoFinal_.joinable())
        remocaoFinal_.join();
    if (aquecimento_.joinable())
        aquecimento_.join();
}

bool ScreenHost::isVirtualDisplay(std::uint32_t vendor, std::uint32_t product) {
    return vendor == vendorDaTelaVirtual && product == produtoDaTelaVirtual;
}

// ---- channels and sessions ----

void ScreenHost::accept(ScreenChannelOffer offer) {
    auto canal = CanalNW::create(offer);
    const auto porta = offer.transport.loopbackRemotePort();
    aceitar(canal, offer.peer, offer.transport.kind(), porta, offer.authorization);
}

std::shared_ptr<SessaoDoHost> ScreenHost::aceitar(std::shared_ptr<CanalDeTela> canal,
                                                  TrustedPeer peer, ScreenTransportKind transporte,
                                                  std::optional<std::uint16_t> portaLoopback,
                                                  ScreenAuthorization autorizacao) {
    if (dep_.preAquecerCodificador) {
        std::jthread aquecimento = dep_.preAquecerCodificador();
        if (aquecimento.joinable()) {
            std::lock_guard lock(trava_);
            // Swapped, not assigned: move assignment of a jthread joins the old thread, which
            // would happen here with trava_ held. When no thread is returned, the stored one
            // stays.
            std::swap(aquecimento_, aquecimento);
        }
        // A warm-up this one replaced, were there one, is joined out of the lock.
    }
    std::int64_t id = 0;
    {
        std::unique_lock lock(trava_);
        if (desligado_) {
            // Released by hand so that the goodbye is sent without the lock.
            lock.unlock();
            canal->enviar(
                ScreenFrameType::bye,
                ScreenBye(ScreenByeCode::paused, "o Quorveline no Mac está saindo").encode());
            canal->fechar(0.2);
            return nullptr;
        }
        id = ++contadorDeIds_;
    }
    ParametrosDaSessao p;
    p.id = id;
    // Copied, not moved, since the log line below still reads the peer; the same goes for the
    // authorization.
    p.peer = peer;
    p.transporte = transporte;
    p.portaLoopback = portaLoopback;
    p.autorizacao = autorizacao;
    p.canal = std::move(canal);
    p.ganchos = ganchos();
    p.toque = toque_;
    p.injetor = dep_.injetor;
    p.permissoes = dep_.permissoes;
    p.csvPorQuadro = config_.csvPerFrame;
    auto sessao = dep_.sessao(std::move(p));
    {
        std::lock_guard lock(trava_);
        sessoes_[id] = sessao;
    }
    Eventos::registrar("canal screen de " + textoDoAparelho(peer.deviceId) + " (" +
                       textoDoAparelho(peer.displayName) +
                       ") transporte=" + std::string(rawValue(transporte)) +
                       " autorizacao=" + autorizacao.description());
    // Started only once it is in sessoes_, because a hello can lead to a consent prompt, and
    // faseAtual and decidir look up the prompt's session there by id.
    sessao->iniciar();
    return sessao;
}

// The host owns its sessions and hands them these hooks, so a strong capture could keep both alive
// for good.
GanchosDaSessao ScreenHost::ganchos() {
    std::weak_ptr<ScreenHost> weak = weak_from_this();
    GanchosDaSessao g;
    g.recebeuHello = [weak](Sessao s, const ScreenHelloPayload& hello) {
        if (auto self = weak.lock())
            self->decidir(std::move(s), hello);
    };
    g.mudouEstado = [weak](Sessao) {
        if (auto self = weak.lock())
            self->emitirFase();
    };
    g.precisaDePermissao = [weak](ScreenPermission permissao) {
        if (auto self = weak.lock())
            self->events_.emit({ScreenEvent::PermissionNeeded{permissao}});
    };
    g.pedirParaAcordar = [weak] {
        if (auto self = weak.lock())
            self->acordarTela();
    };
    g.terminou = [weak](Sessao s, const MotivoDeFim& motivo,
                        const std::optional<ScreenSessionSummary>& resumo) {
        if (auto self = weak.lock())
            self->sessaoTerminou(std::move(s), motivo, resumo);
    };
    return g;
}

// ---- phase, audit, the computer's state ----

ScreenSessionInfo ScreenHost::descricao(const SessaoDoHost& s) {
    return {s.peer().deviceId, s.peer().displayName, s.transporte(), modoDe(s)};
}

std::string ScreenHost::nome(const SessaoDoHost& s) {
    return textoDoAparelho(s.peer().displayName) + " (" + textoDoAparelho(s.peer().deviceId) + ")";
}

void ScreenHost::auditar(const std::string& texto) {
    Eventos::registrar("audit " + texto);
    events_.emit({ScreenEvent::Audit{texto}});
}

// Order of precedence: an active session that is not ending, then a pending consent prompt, then
// the monitor's courtesy period, then idle. An ending session is passed over, so a paused phase
// can show while it closes.
ScreenPhase ScreenHost::faseAtual() {
    Sessao doConsentimento, ativa;
    std::optional<ScreenSessionInfo> ultimaInfo;
    ScreenPauseReason motivo;
    {
        std::lock_guard lock(trava_);
        if (consentimento_) {
            auto it = sessoes_.find(consentimento_->sessaoId);
            if (it != sessoes_.end())
                doConsentimento = it->second;
        }
        ativa = ativa_;
        ultimaInfo = ultimaInfo_;
        motivo = motivoDaCortesia_;
    }
    const bool bloqueado = toque_->macBloqueado.ler();
    if (ativa && ativa->estado() != EstadoDaSessao::encerrando) {
        const auto info = descricao(*ativa);
        switch (ativa->estado()) {
            case EstadoDaSessao::aguardandoConsentimento:
                return ScreenPhase::awaitingConsent(info);
            case EstadoDaSessao::autorizando:
                // The lock hides both preparing and streaming: a session in transmitindo on a
                // locked computer is reported as macLocked. The other states, such as waiting for
                // a permission, fall to the default and stay preparing.
                return bloqueado ? ScreenPhase::macLocked(info) : ScreenPhase::preparing(info);
            case EstadoDaSessao::transmitindo:
                return bloqueado ? ScreenPhase::macLocked(info) : ScreenPhase::streaming(info);
            default:
                return ScreenPhase::preparing(info);
        }
    }
    if (doConsentimento && doConsentimento->estado() != EstadoDaSessao::encerrando)
        return ScreenPhase::awaitingConsent(descricao(*doConsentimento));
    const auto estado = monitor_->estado();
    if (estado.kind == EstadoDoMonitor::Kind::cortesia && estado.chave && estado.ate) {
        // With no earlier session to describe, the monitor's key fills in: the device id also
        // serves as the name and the transport is given as wifi.
        const auto info =
            ultimaInfo.value_or(ScreenSessionInfo{estado.chave->deviceId, estado.chave->deviceId,
                                                  ScreenTransportKind::wifi, estado.chave->modo});
        return ScreenPhase::paused(info, *estado.ate, motivo);
    }
    return ScreenPhase::idle();
}

void ScreenHost::emitirFase() {
    auto fase = faseAtual();
    {
        std::lock_guard lock(trava_);
        // Comparing and storing under one lock means that two threads arriving with the same new
        // phase emit it once.
        if (ultimaFase_ == fase)
            return;
        ultimaFase_ = fase;
    }
    events_.emit({ScreenEvent::Phase{std::move(fase)}});
}

// Unlike emitirFase, this emits even an unchanged phase. Recording it matters: if the last phase
// was idle and a failure went out unrecorded, the next computed idle would look unchanged and
// listeners would stay on the failure.
void ScreenHost::emitir(ScreenEvent::Phase phase) {
    {
        std::lock_guard lock(trava_);
        ultimaFase_ = phase.phase;
    }
    events_.emit({std::move(phase)});
}

void ScreenHost::eventoDoMac(ObservadorDoComputador::Evento evento) {
    using E = ObservadorDoComputador::Evento;
    switch (evento) {
        case E::bloqueou:
            // toque_ is shared with the sessions, so they can see the lock before the injector
            // lets go of what it holds.
            toque_->macBloqueado.gravar(true);
            if (dep_.injetor)
                dep_.injetor->soltarTudo();
            break;
        case E::desbloqueou:
            toque_->macBloqueado.gravar(false);
            break;
        case E::perdeuConsole: {
            Sessao ativa;
            {
                std::lock_guard lock(trava_);
                ativa = ativa_;
            }
            // No phase is emitted on this path; the session's mudouEstado hook is what leads to
            // emitirFase.
            if (ativa)
                ativa->encerrar(MotivoDeFim::of(MotivoDeFim::Kind::pausaDoMac),
                                ScreenBye(ScreenByeCode::paused, "o Mac saiu da console"));
            return;
        }
        default:
            return;
    }
    Sessao ativa;
    {
        std::lock_guard lock(trava_);
        ativa = ativa_;
    }
    if (ativa)
        ativa->atualizarEstado();
    emitirFase();
}

void ScreenHost::acordarTela() {
    const auto agora = dep_.agendador->agora();
    {
        std::lock_guard lock(trava_);
        // Limits repeated touches to one wake-up per window: after a wake at 10.0, a call at 10.4
        // is dropped and one at 11.0 passes. If the clock was set back, say to 4.0, the first test
        // fails and the call passes instead of waiting for the clock to catch up.
        if (ultimoAcordar_ && agora >= *ultimoAcordar_ && agora < mais(*ultimoAcordar_, 1))
            return;
        ultimoAcordar_ = agora;
    }
    Eventos::registrar("toque com a tela do Mac em repouso: acordando a tela");
    if (dep_.acordarTela)
        dep_.acordarTela();
}

}  // namespace quorveline
