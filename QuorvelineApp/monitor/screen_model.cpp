/*
 * Joins the extra-display engine to the user interface and keeps the state the menu and windows
 * read. The first attach() stores the control server in a shared box, has the engine made and
 * subscribes to the host's and the cable's events. Those events are queued onto the model's own
 * thread, where the handlers update the phase, the cable states, the offers and the missing
 * permissions, then call notificar(). Choices kept in the defaults, such as touch, mode and
 * placement, are sent to the host again when it is attached. The server must be in its box before
 * the engine starts, since the engine asks for its loopback port through it.
 */
#include "QuorvelineApp/monitor/screen_model.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>

#include <asio/post.hpp>

#include "QuorvelineApp/language/idioma_do_app.h"
#include "QuorvelineApp/model/app_services.h"
#include "QuorvelineApp/shell/diagnostic_log.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/screen/screen_channel_offer.h"
#include "QuorvelineScreen/host/sessao_do_host.h"

namespace quorveline::app {

namespace {

// Handed to callbacks that need the control server while its box is still empty, so the caller
// gets an answer instead of waiting.
class ServidorAusente : public Error {
  public:
    ServidorAusente() : Error("o servidor de controle ainda não subiu") {}
};

// Turns the engine's phase into the one the menu knows. There is no default case, so the compiler
// can warn when a new kind is left out; idle leaves the switch and shares the final return.
FaseDoMonitor faseDaPorta(ScreenPhase::Kind kind) {
    using K = ScreenPhase::Kind;
    switch (kind) {
        case K::awaitingConsent:
            return FaseDoMonitor::awaitingConsent;
        case K::preparing:
            return FaseDoMonitor::preparing;
        case K::streaming:
            return FaseDoMonitor::streaming;
        case K::paused:
            return FaseDoMonitor::paused;
        case K::macLocked:
            return FaseDoMonitor::macLocked;
        case K::failed:
            return FaseDoMonitor::failed;
        case K::idle:
            break;
    }
    return FaseDoMonitor::idle;
}

// Where no notification service exists: offers go to their window.
class SemAvisos final : public AvisosDoMonitor {
  public:
    void podeNotificar(std::function<void(bool)> resposta) override { resposta(false); }
    void oferecerCabo(const std::string&, const std::string&) override {}
    void retirarOferta(const std::string&) override {}
    void avisarPausa() override {}
    void retirarPausa() override {}
    void avisarOcupado(const std::string&, const std::string&) override {}
    void retirarOcupado() override {}
};

// The kind alone is not enough: a session can be of kind paused for another reason, and that must
// not raise the pause notice.
bool pausadoPorPausa(const ScreenPhase& p) {
    return p.kind == ScreenPhase::Kind::paused && p.reason == ScreenPauseReason::paused;
}

}  // namespace

ScreenModel::ScreenModel(Partes partes, QObject* parent)
    : QObject(parent), partes_(std::move(partes)) {
    // Fills each empty part with its default. The log function must be set before the permissions
    // object, which receives a copy of it. The engine factory and the notebook check may stay
    // empty, as they are tested where they are used; the defaults may not, since they are read
    // below.
    if (!partes_.clock)
        partes_.clock = SystemClock::shared();
    if (!partes_.registrar)
        partes_.registrar = [](const std::string& line) { DiagnosticLog::write(line); };
    if (!partes_.agendar)
        partes_.agendar = agendarNoLaco();
    if (!partes_.avisos)
        partes_.avisos = [] { return std::make_unique<SemAvisos>(); };
    if (!partes_.permissoes)
        partes_.permissoes = std::make_shared<PermissoesDoSistema>(
            partes_.defaults, partes_.verificador, partes_.registrar);
    if (!partes_.convidar) {
        // Captures the shared box and not the model, so the callable stays valid on its own and
        // picks up whichever server is in the box at the time of the call.
        partes_.convidar = [caixa = caixaDoServidor_](
                               const std::string& deviceId, ::quorveline::ScreenMode mode,
                               std::function<void(std::exception_ptr)> feito) {
            std::shared_ptr<ServerPort> servidor;
            {
                // Only the pointer is copied under the lock. The server is called after the lock
                // is released, so a callback that comes back to the box cannot deadlock.
                std::lock_guard lock(caixa->trava);
                servidor = caixa->servidor;
            }
            if (!servidor) {
                feito(std::make_exception_ptr(ServidorAusente()));
                return;
            }
            servidor->sendScreenInvite(deviceId, mode, std::move(feito));
        };
    }
    // Touch is on until the user has saved another choice.
    toqueLigado_ = partes_.defaults->boolValue("screen.toque").value_or(true);
}

void ScreenModel::registrar(const std::string& texto) const {
    partes_.registrar(texto);
}

// Queues work on the model's thread, even when called from that thread, so it never runs inside
// the caller. Work still waiting when the model is destroyed is dropped.
void ScreenModel::postar(std::function<void()> work) {
    QPointer<ScreenModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, work = std::move(work)] {
            if (self)
                work();
        },
        Qt::QueuedConnection);
}

void ScreenModel::abrirJanela(const std::string& id) const {
    if (abrirJanela_)
        abrirJanela_(id);
}

void ScreenModel::fecharJanela(const std::string& id) const {
    if (fecharJanela_)
        fecharJanela_(id);
}

bool ScreenModel::laptop() const {
    return partes_.ehNotebook ? partes_.ehNotebook() : ehNotebook();
}

// ---- attachment ---------------------------------------------------------------

void ScreenModel::attach(const CertificateIdentity& identity, std::shared_ptr<ServerPort> server,
                         std::shared_ptr<TrustStore> trustStore) {
    {
        // Done on every attach, before any early return: callbacks handed out earlier read the box
        // when called and so reach the new server.
        std::lock_guard lock(caixaDoServidor_->trava);
        caixaDoServidor_->servidor = std::move(server);
    }
    // An engine is made once. A later attach replaces the server and the trust store and sends the
    // policy again, but leaves the host, the cable link and their subscriptions as they are.
    if (host_) {
        trustStore_ = std::move(trustStore);
        reenviarPolitica();
        return;
    }
    if (!partes_.motor) {
        // Without an engine only the trust store is kept: the menu still lists
        // the tablets, and a screen channel is closed with a log line.
        trustStore_ = std::move(trustStore);
        reenviarPolitica();
        return;
    }
    // Resume grants saved by the previous run go into the new host's configuration, and their
    // device ids are logged as one comma-separated line.
    const auto herdadas = retomadasGuardadas(*partes_.defaults, partes_.clock->now());
    if (!herdadas.empty()) {
        std::string ids;
        for (const auto& [id, ate] : herdadas)
            ids += (ids.empty() ? "" : ", ") + id;
        registrar("screen retomada herdada da execução anterior: " + ids);
    }
    PedidoDoMotor pedido;
    pedido.config.touchEnabled = toqueLigado_;
    pedido.config.csvPerFrame = partes_.defaults->boolValue("screen.csv").value_or(false);
    pedido.config.fps = 60;
    pedido.config.resumeGrants = herdadas;
    pedido.askConsent = perguntador();
    pedido.macDeviceId = identity.deviceId();
    // rfind with position 0 is a prefix test: "pt" and "pt-BR" match, "en" does not.
    pedido.portugues = IdiomaDoApp::naTela().rfind("pt", 0) == 0;
    // Looks the server up when the engine asks, not now. With no server the answer is port 0
    // together with an error, so the error must be checked before the port is used.
    pedido.loopbackPort = [caixa = caixaDoServidor_](
                              std::function<void(std::uint16_t, std::exception_ptr)> resposta) {
        std::shared_ptr<ServerPort> servidor;
        {
            std::lock_guard lock(caixa->trava);
            servidor = caixa->servidor;
        }
        if (!servidor) {
            resposta(0, std::make_exception_ptr(ServidorAusente()));
            return;
        }
        servidor->startLoopbackListener(std::move(resposta));
    };
    Motor motor = partes_.motor(std::move(pedido));
    attach(std::move(motor.host), std::move(motor.usb), std::move(trustStore));
}

// Takes ready-made engine parts, either of which may be null. The order matters: subscribe first,
// then send touch, modes and policy, and start the cable link last, so that its first events find
// handlers and settings in place.
void ScreenModel::attach(std::shared_ptr<ScreenHosting> host, std::shared_ptr<UsbScreenLinking> usb,
                         std::shared_ptr<TrustStore> trustStore) {
    host_ = std::move(host);
    usb_ = std::move(usb);
    trustStore_ = std::move(trustStore);
    QPointer<ScreenModel> self(this);
    // Events can be raised on engine threads, so each delivery is queued to the model's thread.
    // The handlers test the pointer again because the model may be gone by the time one runs.
    auto poster = [self](std::function<void()> work) {
        if (self)
            QMetaObject::invokeMethod(self.data(), std::move(work), Qt::QueuedConnection);
    };
    if (host_) {
        host_->events().attach(poster, [self](ScreenEvent& event) {
            if (self)
                self->eventoDoMotor(event);
        });
    }
    if (usb_) {
        usb_->events().attach(poster, [self](UsbLinkEvent& event) {
            if (self)
                self->eventoDoCabo(event);
        });
    }
    if (host_)
        host_->setTouchEnabled(toqueLigado_);
    reenviarModosGravados();
    reenviarPolitica();
    atualizarPermissoes();
    if (usb_)
        usb_->start();
    notificar();
}

// Replays the per-tablet choices from the defaults. The tablet's id is whatever follows the
// prefix, and a stored value that is not one of the known words causes no call to the host.
void ScreenModel::reenviarModosGravados() {
    if (!host_)
        return;
    Defaults& d = *partes_.defaults;
    for (const std::string& key : d.keys()) {
        if (key.rfind("screen.mode.", 0) == 0) {
            // The prefix "screen.mode." has 12 characters, so "screen.mode.ab12" gives "ab12";
            // "screen.placement." below has 17. Changing a prefix means changing its number too.
            const std::string id = key.substr(12);
            const auto v = d.stringValue(key);
            if (v == "extend")
                host_->setMode(motor::ScreenMode::extend, id);
            else if (v == "mirror")
                host_->setMode(motor::ScreenMode::mirror, id);
        } else if (key.rfind("screen.placement.", 0) == 0) {
            const std::string id = key.substr(17);
            const auto v = d.stringValue(key);
            if (v == "left")
                host_->setPlacement(motor::ScreenPlacement::left, id);
            else if (v == "right")
                host_->setPlacement(motor::ScreenPlacement::right, id);
        }
    }
}

void ScreenModel::observar(std::function<void()> aoMudar) {
    connect(this, &ScreenModel::mudou, this, std::move(aoMudar));
}

// Passes a tablet's screen channel to the host. With no host attached nobody would own the
// channel, so it is logged and closed.
void ScreenModel::aceitar(ScreenChannelOffer offer) {
    if (host_) {
        host_->accept(std::move(offer));
        return;
    }
    registrar("screen canal de " + escapePeerText(offer.peer.deviceId) +
              " antes do attach: fechado");
    if (auto connection = offer.connection) {
        // The close is posted to the connection's strand because other handlers may be using the
        // socket there. The lambda's copy of the pointer keeps the connection alive until then,
        // and an error is ignored since nothing is left to do with the socket.
        asio::post(offer.strand, [connection] {
            std::error_code ignored;
            connection->lowest_layer().close(ignored);
        });
    }
}

// ---- engine events --------------------------------------------------------------

void ScreenModel::eventoDoMotor(const ScreenEvent& event) {
    // Dispatches on the event's type at compile time. An alternative with no branch here passes
    // without any effect, so a new event type needs its own branch.
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ScreenEvent::Phase>) {
                mudarFase(e.phase);
            } else if constexpr (std::is_same_v<E, ScreenEvent::PermissionNeeded>) {
                // Added before the permissions are read again: if the checker already reports it
                // as granted, atualizarPermissoes() takes it straight out.
                faltando_.insert(e.permission);
                anotar("permissão faltando: " + std::string(rawValue(e.permission)));
                atualizarPermissoes();
                abrirJanela("screen-setup");
                notificar();
            } else if constexpr (std::is_same_v<E, ScreenEvent::UsbBound>) {
                gravarVinculo(e.serial, e.deviceId);
            } else if constexpr (std::is_same_v<E, ScreenEvent::Summary>) {
                const std::string linha = linhaDoResumo(e.summary);
                // registrar() writes text as it gets it, so text from a peer is escaped here;
                // anotar() escapes for itself and is given the raw line.
                registrar("screen.resumo " + escapePeerText(linha));
                anotar("resumo " + linha);
            } else if constexpr (std::is_same_v<E, ScreenEvent::Audit>) {
                registrar("screen.audit " + escapePeerText(e.text));
                anotar("auditoria: " + e.text);
            } else if constexpr (std::is_same_v<E, ScreenEvent::RefusedBusy>) {
                const std::string texto = traduzir("O computador já está usando %1 como monitor")
                                              .arg(QString::fromStdString(e.activeName))
                                              .toStdString();
                // Stays up until mudarFase() sees the session end; another refusal meanwhile
                // replaces the text.
                avisoDeOcupado_ = texto;
                anotar("M22: " + e.displayName + " recusado, ocupado com " + e.activeName);
                criarAvisos().avisarOcupado(texto, e.displayName);
                notificar();
            } else if constexpr (std::is_same_v<E, ScreenEvent::LogLine>) {
                registrar("screen " + escapePeerText(e.text));
                anotar(e.text);
            }
        },
        event.value);
}

// Applies a new phase and acts on the change from the old one. The copy of the old state is taken
// first, because the notices and the final callback depend on both sides of the transition.
void ScreenModel::mudarFase(const ScreenPhase& nova) {
    const ScreenState antigo = estado_;
    estado_.phase = nova;
    anotar("fase " + descricao(nova));

    // The notice goes out on entering the pause, not on each repeated event. Leaving any paused
    // phase withdraws it, which includes moving from this reason to another pause reason.
    if (pausadoPorPausa(nova)) {
        if (!pausadoPorPausa(antigo.phase))
            criarAvisos().avisarPausa();
    } else if (antigo.phase.kind == ScreenPhase::Kind::paused && avisosCriados_) {
        avisosCriados_->retirarPausa();
    }
    if (nova.kind == ScreenPhase::Kind::failed && nova.failure &&
        nova.failure->kind == ScreenFailure::Kind::screenRecordingMissing) {
        atualizarPermissoes();
        abrirJanela("screen-setup");
    }
    if (nova.kind == ScreenPhase::Kind::streaming) {
        // Once video flows, the progress states of the cables are out of date. Two kinds survive:
        // a cable that did not respond and a tablet status of 1. A linked state or a status of 2,
        // for example, is removed.
        std::erase_if(cabo_, [](const auto& entry) {
            const EstadoDoCabo& e = entry.second;
            return !(e.kind == EstadoDoCabo::Kind::naoRespondeu ||
                     (e.kind == EstadoDoCabo::Kind::statusDoTablet && e.status == 1));
        });
    }
    // The busy notice names the tablet in use, so it no longer holds when that session is idle or
    // has failed.
    if ((nova.kind == ScreenPhase::Kind::idle || nova.kind == ScreenPhase::Kind::failed) &&
        avisoDeOcupado_) {
        avisoDeOcupado_.reset();
        if (avisosCriados_)
            avisosCriados_->retirarOcupado();
    }
    notificar();
    // Fires only on the step from having a session to having none, and after notificar(), so
    // observers have been told of the new phase before the callback acts on it.
    if (antigo.temSessao() && !estado_.temSessao() && aoFicarLivre_)
        aoFicarLivre_();
}

// Saves which tablet a cable serial belongs to. A press of Sempre is kept by serial in
// sempreNoCabo_ and is turned here into a setting of the device, whose id this event supplies.
void ScreenModel::gravarVinculo(const std::string& serial, const std::string& deviceId) {
    if (!trustStore_)
        return;
    try {
        trustStore_->bindUsbSerial(serial, deviceId);
        // Comes after the binding on purpose: if that throws, the serial stays in the set and a
        // later bind event can still honour the choice.
        const bool eraSempre = sempreNoCabo_.erase(serial) > 0;
        if (eraSempre) {
            trustStore_->setScreenUsbAuto(true, deviceId);
            registrar("screen.audit abrir sozinho ligado para " + deviceId + " pelo botão Sempre");
        }
    } catch (const std::exception& error) {
        registrar("screen vínculo do cabo " + serial + " → " + deviceId +
                  " não gravado: " + error.what());
    }
    // Sent on failure as well, so the engine works from what the trust store holds now.
    reenviarPolitica();
}

// ---- cable events ---------------------------------------------------------------

void ScreenModel::eventoDoCabo(const UsbLinkEvent& e) {
    using K = UsbLinkEvent::Kind;
    switch (e.kind) {
        case K::arrived: {
            anotar("cabo: chegou " + e.info.name +
                   " (oferecido: " + (e.offered ? "true" : "false") + ")");
            // A cable that is not offered leaves only its line in the ring; no state changes and
            // observers are not told.
            if (!e.offered)
                return;
            const OfertaDeCabo oferta{e.info.serial, e.info.name};
            // Offers are unique by serial: plugging the same tablet in again updates its entry,
            // name included, and keeps its place in the list.
            auto it = std::find_if(ofertas_.begin(), ofertas_.end(), [&](const OfertaDeCabo& o) {
                return o.serial == oferta.serial;
            });
            if (it != ofertas_.end())
                *it = oferta;
            else
                ofertas_.push_back(oferta);
            // A state left from an earlier attempt on this serial would contradict the fresh
            // offer.
            cabo_.erase(oferta.serial);
            notificar();
            mostrarOferta(oferta);
            return;
        }
        case K::switching:
            // The switch is under way, so the offer has been answered and must not be shown any
            // longer.
            tirarOferta(e.serial);
            caboTocado_.insert(e.serial);
            cabo_[e.serial] = EstadoDoCabo::of(EstadoDoCabo::Kind::trocando);
            break;
        case K::awaitingMacAllow:
            cabo_[e.serial] = EstadoDoCabo::of(EstadoDoCabo::Kind::aguardandoPermitir);
            break;
        case K::awaitingApp:
            cabo_[e.serial] = EstadoDoCabo::of(EstadoDoCabo::Kind::aguardandoApp);
            break;
        case K::tabletStatus:
            cabo_[e.serial] = EstadoDoCabo::statusDoTablet(e.code);
            break;
        case K::linked:
            caboTocado_.insert(e.serial);
            cabo_[e.serial] = EstadoDoCabo::of(EstadoDoCabo::Kind::enlacado);
            break;
        case K::unresponsive:
            anotar("cabo: " + e.serial + " não respondeu (" + std::string(rawValue(e.reason)) +
                   ")");
            cabo_[e.serial] = EstadoDoCabo::naoRespondeu(e.reason);
            break;
        case K::removed:
            anotar("cabo: " + e.serial + " saiu");
            // Unplugging forgets everything kept here for the serial, a Sempre not yet bound
            // included. A binding already in the trust store is not touched.
            tirarOferta(e.serial);
            cabo_.erase(e.serial);
            sempreNoCabo_.erase(e.serial);
            caboTocado_.erase(e.serial);
            break;
    }
    notificar();
}

// ---- permissions, touch, ring -------------------------------------------------------

void ScreenModel::atualizarPermissoes() {
    const bool gravacao =
        partes_.verificador && partes_.verificador->tem(ScreenPermission::screenRecording);
    const bool acessibilidade =
        partes_.verificador && partes_.verificador->tem(ScreenPermission::accessibility);
    bool mudouAlgo = gravacao != gravacaoConcedida_ || acessibilidade != acessibilidadeConcedida_;
    gravacaoConcedida_ = gravacao;
    acessibilidadeConcedida_ = acessibilidade;
    if (gravacao)
        mudouAlgo |= faltando_.erase(ScreenPermission::screenRecording) > 0;
    if (acessibilidade)
        mudouAlgo |= faltando_.erase(ScreenPermission::accessibility) > 0;
    if (mudouAlgo)
        notificar();
}

void ScreenModel::pedirGravacao() {
    partes_.permissoes->pedirGravacao();
}

void ScreenModel::pedirAcessibilidade() {
    partes_.permissoes->pedirAcessibilidade();
}

// The choice is saved and sent to the host even when it equals the current one; only the
// notification depends on a change.
void ScreenModel::setToqueLigado(bool ligado) {
    const bool mudouAlgo = toqueLigado_ != ligado;
    toqueLigado_ = ligado;
    partes_.defaults->setBool("screen.toque", ligado);
    if (host_)
        host_->setTouchEnabled(ligado);
    if (mudouAlgo)
        notificar();
}

// Creates the notification service on first need. The places that withdraw a notice test
// avisosCriados_ instead of calling this, so a service is not created just to remove something it
// never showed.
AvisosDoMonitor& ScreenModel::criarAvisos() {
    if (!avisosCriados_)
        avisosCriados_ = partes_.avisos();
    return *avisosCriados_;
}

// Adds a time-stamped line to the in-memory ring, using the injected clock and the local time
// zone.
void ScreenModel::anotar(const std::string& texto) {
    const QDateTime agora =
        QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           partes_.clock->now().time_since_epoch())
                                           .count());
    // The locale's hours (with its AM/PM marker where it uses one), minutes
    // and seconds.
    const QLocale locale;
    // A short time format such as "h:mm AP" marks a 12-hour locale. Five past two in the afternoon
    // is then written "2:05:09 PM", and elsewhere "14:05:09".
    const bool dozeHoras =
        locale.timeFormat(QLocale::ShortFormat).contains(QLatin1String("ap"), Qt::CaseInsensitive);
    const QString hora = locale.toString(
        agora.time(), dozeHoras ? QStringLiteral("h:mm:ss AP") : QStringLiteral("HH:mm:ss"));
    // Names in these lines come from tablets and USB descriptors: one line each.
    anel_.push_back(hora.toStdString() + "  " + escapePeerText(texto));
    // The oldest lines leave from the front, so the ring never ends a call with more than
    // kLinhasNoAnel lines.
    while (anel_.size() > kLinhasNoAnel)
        anel_.pop_front();
}

// ---- what the menu reads ----------------------------------------------------------

FaseDoMonitor ScreenModel::fase() const {
    return faseDaPorta(estado_.phase.kind);
}

// Translates the engine's session data into the types the menu uses. Each choice has one tested
// value: any transport but usb reads as wifi, and any mode but mirror reads as extend.
std::optional<ScreenSessionInfo> ScreenModel::info() const {
    const auto i = estado_.info();
    if (!i)
        return std::nullopt;
    return ScreenSessionInfo{
        i->deviceId, i->displayName,
        i->transport == motor::ScreenTransportKind::usb ? ScreenTransportKind::usb
                                                        : ScreenTransportKind::wifi,
        i->mode == motor::ScreenMode::mirror ? ScreenMode::mirror : ScreenMode::extend};
}

std::string ScreenModel::summary(std::chrono::system_clock::time_point agora) const {
    return estado_.summary(agora);
}

std::vector<TabletDoMonitor> ScreenModel::tabletsConectados() const {
    return tabletsConectados_ ? tabletsConectados_() : std::vector<TabletDoMonitor>{};
}

// A start needs an engine, a phase with nothing running and at least one connected tablet. A
// failed phase counts as free, so the user can try again without first returning to idle.
bool ScreenModel::podeIniciar() const {
    const auto k = estado_.phase.kind;
    return host_ && (k == ScreenPhase::Kind::idle || k == ScreenPhase::Kind::failed) &&
           !tabletsConectados().empty();
}

}  // namespace quorveline::app
