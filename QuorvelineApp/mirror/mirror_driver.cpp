/*
 * Runs one mirror session at a time, together with the remote control that depends on it, and
 * announces state changes by signals. A request goes to the server under a new id; replies enter
 * through handle, which ignores those for other sessions, and an offer creates a viewer whose
 * answer and candidates go back to the server. Viewer events and the virtual camera's result are
 * queued onto the driver's thread through Correio. teardownMirror drops the session id, so events
 * that arrive late no longer match.
 */
#include "QuorvelineApp/mirror/mirror_driver.h"

#include <mutex>

#include <QMetaObject>
#include <QPointer>

#include "QuorvelineApp/mirror/sumidouro_desligado.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/uuid.h"

namespace quorveline::app {

namespace {

// An owned string, so log lines can be joined with +.
template <typename E>
std::string raw(E value) {
    return std::string(json::enumToString(value));
}

}  // namespace

// Link between the driver and callbacks that may outlast it. They hold it weakly and reach the
// driver only through post. The mutex makes the check of driver_ and the queueing one step, so the
// driver cannot be closed off in between.
class MirrorDriver::Correio {
  public:
    explicit Correio(MirrorDriver* driver) : driver_(driver) {}

    // Queues `work` on the driver's thread; nothing once the driver is gone.
    void post(std::function<void(MirrorDriver&)> work) {
        std::lock_guard lock(mutex_);
        if (!driver_)
            return;
        MirrorDriver* driver = driver_;
        // Queued even when the caller is already on the driver's thread, so the work does not run
        // inside the call that caused it. Qt discards queued work whose receiver has been
        // destroyed.
        QMetaObject::invokeMethod(
            driver, [driver, work = std::move(work)] { work(*driver); }, Qt::QueuedConnection);
    }
    void fechar() {
        std::lock_guard lock(mutex_);
        driver_ = nullptr;
    }

  private:
    std::mutex mutex_;
    MirrorDriver* driver_;
};

MirrorDriver::MirrorDriver(Arredores arredores, QObject* parent)
    : QObject(parent), arredores_(std::move(arredores)), correio_(std::make_shared<Correio>(this)) {
    // Defaults for the sink, the viewer factory and the peer list let the rest of the class use
    // them without a check. The server may be missing, so the operations ask for it each time.
    if (!arredores_.sumidouro)
        arredores_.sumidouro = std::make_shared<SumidouroDesligado>();
    if (!arredores_.makeViewer) {
        arredores_.makeViewer = [](const std::string& mirrorId,
                                   mirror::MirrorViewer::EventHandler onEvent) {
            return mirror::MirrorViewer::create(mirrorId, std::move(onEvent));
        };
    }
    if (!arredores_.peers)
        arredores_.peers = [] { return std::vector<PeerRow>{}; };
    // One thread makes connections to the virtual camera run one after another.
    pool_.setMaxThreadCount(1);
}

MirrorDriver::~MirrorDriver() {
    // The order matters. Closing the mailbox first keeps callbacks from queueing more work;
    // waiting for the pool ends a connection in progress; only then does conectado tell whether
    // the sink has to be switched off.
    correio_->fechar();
    pool_.waitForDone();
    if (arredores_.sumidouro->conectado())
        arredores_.sumidouro->desligar();
    if (viewer_)
        viewer_->close();
}

void MirrorDriver::log(const std::string& line) const {
    if (arredores_.log)
        arredores_.log(line);
}

void MirrorDriver::setMirror(MirrorState state) {
    // An equal state emits nothing, so listeners hear only real changes.
    if (mirror_ == state)
        return;
    mirror_ = std::move(state);
    Q_EMIT mirrorChanged();
}

void MirrorDriver::setControl(ControlState state) {
    if (control_ == state)
        return;
    control_ = std::move(state);
    Q_EMIT controlChanged();
}

void MirrorDriver::setEscolhaDaJanela(AlvoDoEspelho::EscolhaDaJanela escolha) {
    if (escolha_ == escolha)
        return;
    escolha_ = std::move(escolha);
    Q_EMIT escolhaDaJanelaChanged();
}

// ---- user operations ---------------------------------------------------------

void MirrorDriver::startMirror(const std::string& deviceId, MirrorQuality quality,
                               MirrorSource source, std::optional<MirrorFacing> facing) {
    auto server = arredores_.server ? arredores_.server() : nullptr;
    // A running session is not replaced; it has to end first.
    if (!server || mirror_.phase.running())
        return;
    const std::vector<PeerRow> peers = arredores_.peers();
    // Refused locally, without asking the server. A device missing from the list is not refused
    // and the request goes out.
    if (auto recusa = AlvoDoEspelho::trava(deviceId, source, peers)) {
        std::string plataforma = "?";
        for (const PeerRow& row : peers)
            if (row.peer.deviceId == deviceId) {
                plataforma = raw(row.peer.platform);
                break;
            }
        log(raw(source) + " não pedido a " + deviceId + ": " + plataforma + " não manda tela");
        setMirror(std::move(*recusa));
        setEscolhaDaJanela({});
        return;
    }
    setEscolhaDaJanela({});
    MirrorState next;
    // A new id for each request is what separates late replies to an earlier session from those to
    // this one.
    next.mirrorId = newUppercaseUuid();
    next.deviceId = deviceId;
    next.quality = quality;
    next.phase = MirrorState::Phase::requesting();
    next.source = source;
    // The state is in place before the request leaves, so a reply finds the id it is compared
    // with. Control left from an earlier session is reset as well.
    setMirror(std::move(next));
    setControl({});
    log("pedindo " + raw(source) + " a " + deviceId);
    server->requestMirror(deviceId, *mirror_.mirrorId, quality, source, facing);
}

void MirrorDriver::stopMirror() {
    auto server = arredores_.server ? arredores_.server() : nullptr;
    // Sent before the teardown, which clears the mirror id. Without a server or a session the
    // local state is still reset.
    if (server && mirror_.deviceId && mirror_.mirrorId)
        server->stopMirror(*mirror_.deviceId, *mirror_.mirrorId, MirrorStopReason::user);
    teardownMirror(MirrorState::Phase::idle());
}

void MirrorDriver::startControl() {
    auto server = arredores_.server ? arredores_.server() : nullptr;
    using K = ControlState::Phase::Kind;
    // Control needs a live picture, and a request that is pending or granted is not repeated.
    if (!server || !mirror_.deviceId || !mirror_.mirrorId ||
        mirror_.phase.kind != MirrorState::Phase::Kind::live ||
        control_.phase.kind == K::requesting || control_.phase.kind == K::active)
        return;
    ControlState next;
    next.controlId = newUppercaseUuid();
    next.deviceId = mirror_.deviceId;
    next.phase = ControlState::Phase::requesting();
    setControl(std::move(next));
    log("pedindo controle de " + *control_.deviceId);
    server->requestControl(*control_.deviceId, *control_.controlId, *mirror_.mirrorId);
}

void MirrorDriver::stopControl() {
    auto server = arredores_.server ? arredores_.server() : nullptr;
    if (server && control_.deviceId && control_.controlId)
        server->stopControl(*control_.deviceId, *control_.controlId, ControlStopReason::user);
    // The new state has no ids, so a later reply or stop notice for this control is ignored by
    // doControle.
    ControlState next;
    next.phase = ControlState::Phase::stopped(ControlStopReason::user);
    setControl(std::move(next));
}

void MirrorDriver::send(const std::vector<ControlEvent>& events) {
    auto server = arredores_.server ? arredores_.server() : nullptr;
    // Input produced before the grant or after the end is dropped, not kept for later.
    if (control_.phase.kind != ControlState::Phase::Kind::active || !server || !control_.deviceId ||
        !control_.controlId)
        return;
    server->sendControlInput(*control_.deviceId, *control_.controlId, events);
}

void MirrorDriver::attachMirror(const std::shared_ptr<mirror::VideoRenderer>& renderer) {
    // Without a viewer nothing is attached; mirrorViewerChanged tells views when to try again.
    if (viewer_ && renderer)
        viewer_->attach(renderer);
}

// ---- server events -------------------------------------------------------------

bool MirrorDriver::doEspelho(const std::string& deviceId, const std::string& mirrorId) const {
    // Id and device must both match, so one phone cannot act on another's session.
    return mirror_.mirrorId && !mirror_.mirrorId->empty() && *mirror_.mirrorId == mirrorId &&
           mirror_.deviceId == deviceId;
}

bool MirrorDriver::doControle(const std::string& deviceId, const std::string& controlId) const {
    return control_.controlId && !control_.controlId->empty() && *control_.controlId == controlId &&
           control_.deviceId == deviceId;
}

void MirrorDriver::registrarEspelhoAlheio(const std::string& tipo, const std::string& mirrorId) {
    // The received id is the peer's text and is escaped and limited in length; the expected one
    // was made here.
    log(tipo + " de espelhamento descartada: veio " + escapePeerText(mirrorId, peerTextLogLimit) +
        ", " + "esperava " + mirror_.mirrorId.value_or("nenhum"));
}

// Applies one server event to the state. Updates work on a copy that goes through setMirror or
// setControl, so the signal fires only if something changed.
void MirrorDriver::handle(const ControlServerEvent& event) {
    namespace se = server_event;
    if (auto* e = std::get_if<se::MirrorResponse>(&event)) {
        const MirrorResponsePayload& r = e->response;
        if (!doEspelho(e->deviceId, r.mirrorId))
            return registrarEspelhoAlheio("resposta", r.mirrorId);
        MirrorState next = mirror_;
        if (r.accept) {
            log("espelhamento aceito; aguardando a oferta");
            next.phase = MirrorState::Phase::negotiating();
        } else {
            log("espelhamento recusado: " + (r.reason ? raw(*r.reason) : std::string("-")));
            // A refusal without a reason counts as a plain decline.
            next.phase =
                MirrorState::Phase::declined(r.reason.value_or(MirrorDeclineReason::declined));
        }
        setMirror(std::move(next));
    } else if (auto* e = std::get_if<se::MirrorOffer>(&event)) {
        if (!doEspelho(e->deviceId, e->offer.mirrorId))
            return registrarEspelhoAlheio("oferta", e->offer.mirrorId);
        acceptMirrorOffer(e->deviceId, e->offer.sdp);
    } else if (auto* e = std::get_if<se::MirrorIce>(&event)) {
        const MirrorIcePayload& c = e->candidate;
        // Candidates need a viewer; one that comes before the offer is dropped.
        if (doEspelho(e->deviceId, c.mirrorId) && viewer_) {
            std::optional<std::int64_t> index;
            if (c.sdpMLineIndex)
                index = *c.sdpMLineIndex;
            viewer_->add(c.candidate, c.sdpMid, index);
        }
    } else if (auto* e = std::get_if<se::MirrorStats>(&event)) {
        if (doEspelho(e->deviceId, e->stats.mirrorId)) {
            MirrorState next = mirror_;
            next.stats = e->stats;
            setMirror(std::move(next));
        }
    } else if (auto* e = std::get_if<se::MirrorStopped>(&event)) {
        const MirrorStopPayload& p = e->stop;
        // Also true for the echo of a stop made here, since the teardown has already cleared the
        // id.
        if (!doEspelho(e->deviceId, p.mirrorId))
            return;
        log("espelhamento encerrado pelo aparelho: " + raw(p.reason) +
            (p.cause == MirrorStopCause::screenLocked ? " (screen_locked)" : ""));
        teardownMirror(MirrorState::Phase::stopped(p.reason, p.cause));
    } else if (auto* e = std::get_if<se::ControlResponse>(&event)) {
        const ControlResponsePayload& r = e->response;
        if (!doControle(e->deviceId, r.controlId))
            return;
        ControlState next = control_;
        if (r.accept) {
            log("controle aceito");
            next.phase = ControlState::Phase::active();
        } else {
            log("controle recusado: " + (r.reason ? raw(*r.reason) : std::string("-")));
            next.phase =
                ControlState::Phase::declined(r.reason.value_or(ControlDeclineReason::declined));
        }
        setControl(std::move(next));
    } else if (auto* e = std::get_if<se::ControlStopped>(&event)) {
        if (!doControle(e->deviceId, e->stop.controlId))
            return;
        log("controle encerrado: " + raw(e->stop.reason));
        // Starts from an empty state: the ids go, only the phase with its reason stays.
        ControlState next;
        next.phase = ControlState::Phase::stopped(e->stop.reason);
        setControl(std::move(next));
    }
}

void MirrorDriver::aparelhoSaiu(const std::string& deviceId) {
    // Concerns only the device of a running session; others leaving the network change nothing
    // here.
    if (mirror_.deviceId != deviceId || !mirror_.phase.running())
        return;
    MirrorState next = mirror_;
    next.phase = MirrorState::Phase::failed(traduzir("o aparelho saiu da rede").toStdString());
    setMirror(std::move(next));
}

// ---- the viewer ------------------------------------------------------------------

void MirrorDriver::acceptMirrorOffer(const std::string& deviceId, const std::string& sdp) {
    auto server = arredores_.server ? arredores_.server() : nullptr;
    if (!server || !mirror_.mirrorId)
        return;
    const std::string mirrorId = *mirror_.mirrorId;
    // Weak, so a viewer that is still alive does not keep the mailbox alive. Device and session id
    // are copied into the callback, which ties each event to the session that created the viewer.
    std::weak_ptr<Correio> correio = correio_;
    auto viewer = arredores_.makeViewer(
        mirrorId, [correio, deviceId, mirrorId](const mirror::ViewerEvent& event) {
            if (auto c = correio.lock())
                c->post([event, deviceId, mirrorId](MirrorDriver& driver) {
                    driver.handleViewer(event, deviceId, mirrorId);
                });
        });
    // If no viewer could be made, the previous one and the phase stay as they are.
    if (!viewer)
        return;
    if (viewer_)
        viewer_->close();
    viewer_ = std::move(viewer);
    // Announced before the offer is accepted, so views can attach to the new viewer from the
    // start.
    Q_EMIT mirrorViewerChanged();
    viewer_->accept(sdp);
}

void MirrorDriver::handleViewer(const mirror::ViewerEvent& event, const std::string& deviceId,
                                const std::string& deEspelho) {
    namespace ve = mirror::viewer_event;
    auto server = arredores_.server ? arredores_.server() : nullptr;
    // Events are queued, so the session may have ended or been replaced before they run; those are
    // dropped here.
    if (!server || !mirror_.mirrorId || *mirror_.mirrorId != deEspelho)
        return;
    const std::string& mirrorId = *mirror_.mirrorId;
    using K = MirrorState::Phase::Kind;
    if (auto* e = std::get_if<ve::Answer>(&event)) {
        server->sendMirrorAnswer(deviceId, mirrorId, e->sdp);
    } else if (auto* e = std::get_if<ve::Ice>(&event)) {
        server->sendMirrorIce(
            deviceId, MirrorIcePayload{mirrorId, e->candidate, e->sdpMid, e->sdpMLineIndex});
    } else if (std::holds_alternative<ve::TrackReceived>(event)) {
        // The phase has to be live before the virtual camera is fed, because
        // alimentarCameraVirtual returns otherwise.
        MirrorState next = mirror_;
        next.phase = MirrorState::Phase::live();
        setMirror(std::move(next));
        // Views made before the track existed attach to it now.
        Q_EMIT mirrorViewerChanged();
        alimentarCameraVirtual();
    } else if (std::holds_alternative<ve::Connected>(event)) {
        // Only a step forward from negotiating; a session already live through its track stays
        // untouched.
        if (mirror_.phase.kind == K::negotiating) {
            MirrorState next = mirror_;
            next.phase = MirrorState::Phase::live();
            setMirror(std::move(next));
        }
    } else if (std::holds_alternative<ve::Closed>(event)) {
        // Before the session is live, a closing event does not change the state.
        if (mirror_.phase.kind == K::live)
            teardownMirror(MirrorState::Phase::stopped(MirrorStopReason::disconnected, {}));
    } else if (auto* e = std::get_if<ve::Failed>(&event)) {
        // The library's text may quote the phone's offer.
        log("espelhamento falhou: " + escapePeerText(e->message, peerTextLogLimit));
        // Read before the teardown overwrites the phase. It decides whether the message says the
        // connection dropped or was not established.
        const bool eraAoVivo = mirror_.phase.kind == K::live;
        // Has to come before the teardown: mirrorId refers to the id inside mirror_, which the
        // teardown clears.
        server->stopMirror(deviceId, mirrorId, MirrorStopReason::error);
        teardownMirror(MirrorState::Phase::failed(
            eraAoVivo
                ? traduzir("A conexão de vídeo com o aparelho caiu.").toStdString()
                : traduzir("A conexão de vídeo com o aparelho não se estabeleceu.").toStdString()));
    }
}

// Ends the local side of a session in the given phase; telling the phone is up to the caller. It
// works without a viewer or a connected sink too.
void MirrorDriver::teardownMirror(MirrorState::Phase phase) {
    auto& sumidouro = *arredores_.sumidouro;
    if (sumidouro.conectado()) {
        // The sink is taken off the viewer before it is switched off, so no frames are sent to a
        // closed sink.
        if (viewer_)
            viewer_->detach(&sumidouro);
        sumidouro.desligar();
    }
    if (viewer_) {
        // Closed by the session's end: its own closing event must not count.
        auto closing = std::move(viewer_);
        Q_EMIT mirrorViewerChanged();
        closing->close();
    }
    // Device and source survive, so the window can preselect them next time. The mirror id does
    // not, which makes the remaining events of this session fail their check.
    MirrorState next;
    next.deviceId = mirror_.deviceId;
    next.phase = std::move(phase);
    next.source = mirror_.source;
    setMirror(std::move(next));
    // Control cannot outlive its mirror. Any phase but idle, even an earlier refusal, becomes
    // stopped with mirrorEnded.
    if (control_.phase.kind != ControlState::Phase::Kind::idle) {
        ControlState ended;
        ended.phase = ControlState::Phase::stopped(ControlStopReason::mirrorEnded);
        setControl(std::move(ended));
    }
}

// Sends the phone's camera picture to the virtual camera too. Without permission or a device the
// session goes on and only the window shows the video.
void MirrorDriver::alimentarCameraVirtual() {
    if (mirror_.source != MirrorSource::camera)
        return;
    auto sumidouro = arredores_.sumidouro;
    if (!sumidouro->autorizar()) {
        log("câmera virtual sem autorização do macOS — Ajustes do Sistema > Privacidade e "
            "Segurança > Câmera");
        return;
    }
    // Checked once autorizar has returned, so the decision rests on the state at that moment.
    if (mirror_.phase.kind != MirrorState::Phase::Kind::live || !mirror_.mirrorId)
        return;
    const std::string mirrorId = *mirror_.mirrorId;
    std::weak_ptr<Correio> correio = correio_;
    // Connecting runs on the pool so that the driver's thread does not wait for it. The task
    // shares ownership of the sink and reaches the driver only through the mailbox.
    pool_.start([sumidouro, correio, mirrorId] {
        const bool ligou = sumidouro->ligar(kNomeDaCamera);
        if (auto c = correio.lock()) {
            c->post([ligou, mirrorId](MirrorDriver& driver) {
                auto& s = *driver.arredores_.sumidouro;
                if (!ligou) {
                    driver.log("câmera virtual indisponível — o vídeo fica só na janela");
                    return;
                }
                // The session may have ended while the camera was looked for.
                if (driver.mirror_.mirrorId != mirrorId || !driver.viewer_) {
                    s.desligar();
                    return;
                }
                driver.viewer_->attach(driver.arredores_.sumidouro);
                driver.log("câmera virtual alimentada pela trilha do celular");
            });
        }
    });
}

}  // namespace quorveline::app
