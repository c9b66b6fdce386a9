/*
 * Holds the app's observable state and turns core events into it: peers, transfers, waiting
 * pairings and file offers, clipboard and start-up status. start() loads the identity on a
 * background thread, attach() then builds server and discovery on the model's own thread, and
 * their events return through its event loop to the two handle() functions. Starting and stopping
 * both raise the shared counter run_, and service callbacks compare it with the number they
 * captured, so those of an ended run do nothing. Setters of observable values compare first and
 * signal only a change.
 */
#include "QuorvelineApp/model/app_model.h"

#include <algorithm>

#include <QFileDialog>
#include <QHostInfo>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "QuorvelineApp/language/traduzir.h"
#include "QuorvelineApp/model/monitor_indisponivel.h"
#include "QuorvelineCore/clipboard/pasteboard.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/identity/pairing_code.h"
#include "QuorvelineCore/protocol/clipboard_text.h"
#include "QuorvelineCore/session/control_server.h"

namespace quorveline::app {

namespace {

// Upper bound for terminadasSemLinha_: rememberEnded() drops the oldest entries beyond it, so
// failures without a row cannot pile up in memory.
constexpr std::size_t kTerminadasGuardadas = 256;

std::string textoDoEstado(const BonjourBrowser::State& state) {
    switch (state.kind) {
        case BonjourBrowser::State::Kind::idle:
            return "idle";
        case BonjourBrowser::State::Kind::browsing:
            return "browsing";
        case BonjourBrowser::State::Kind::failed:
            return "failed(" + state.failure + ")";
    }
    // Reached only by a value outside the enumerators. Without a default label the compiler can
    // warn when a new kind is left out of the switch.
    return "?";
}

std::string textoDaChegada(const ClipboardDoMac::Chegada& chegada) {
    using Caso = ClipboardDoMac::Chegada::Caso;
    using PorQue = ClipboardDoMac::PorQue;
    switch (chegada.caso) {
        case Caso::escrito:
            return "escrito";
        case Caso::naoEscreveu:
            return "naoEscreveu";
        case Caso::ignorado:
            // A reason not listed here leaves the inner switch without returning and ends at the
            // "?" below.
            switch (chegada.porque) {
                case PorQue::universalDesligado:
                    return "ignorado(universalDesligado)";
                case PorQue::aparelhoDesligado:
                    return "ignorado(aparelhoDesligado)";
                case PorQue::jaEstaAqui:
                    return "ignorado(jaEstaAqui)";
            }
    }
    return "?";
}

// A failure reason that can go to the log as it is: a protocol code.
// Text that came from a peer or the network, as a log line may hold it.
std::string textoDoPar(std::string_view text) {
    return escapePeerText(text, peerTextLogLimit);
}

// True only for a non-empty text made of a-z, 0-9, underscore and colon: "rejected_by_user"
// passes, "Connection lost" fails at its capital C. onTransferFailed() uses the answer to decide
// whether a reason is written to the log or replaced by a fixed phrase.
bool ehCodigo(const std::string& reason) {
    if (reason.empty())
        return false;
    return std::all_of(reason.begin(), reason.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
    });
}

}  // namespace

// Gives each optional part a working substitute, so later code can call the clock, the log
// function, the extensions and the notifications without null checks. parts_.defaults has no
// substitute and must be set, since it is dereferenced below.
AppModel::AppModel(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    if (!parts_.clock)
        parts_.clock = SystemClock::shared();
    if (!parts_.diagnostico)
        parts_.diagnostico = [](std::string_view) {};
    if (!parts_.iniciarDiagnostico)
        parts_.iniciarDiagnostico = [] {};
    if (parts_.appVersion.empty())
        parts_.appVersion = "0.1.0";
    // ext_ and notif_ are plain pointers, aimed either at an object that parts_ keeps alive or at
    // a member of this model. Neither is ever deleted through them.
    ext_ = parts_.extensions ? parts_.extensions.get() : &noExtensions_;
    notif_ = parts_.notificacoes ? parts_.notificacoes.get() : &notificacoes_;
    camera_ = parts_.cameraVirtual;
    if (!camera_)
        camera_ = std::make_shared<CameraVirtualAusente>();
    atalho_ = parts_.atalho;
    if (!atalho_)
        atalho_ = semAtalho();
    pool_.setMaxThreadCount(2);
    quickShare_ = std::make_unique<QuickShare>(parts_.quickShareEngine);
    // Must come after notif_ is set, because the screen factory receives *notif_.
    ligarScreen();

    Defaults& d = *parts_.defaults;
    if (auto list = d.stringListValue(kChaveClipboardDesligado))
        clipboardDesligado_ = std::set<std::string>(list->begin(), list->end());
    if (parts_.pasteboard)
        clipboard_ = ClipboardDoMac(parts_.pasteboard->changeCount());
    // A missing key means on for the universal clipboard and off for the hot key, so a fresh
    // profile shares automatically but has no hot key.
    clipboardUniversal_ = d.boolValue(kChaveClipboardAutomatico).value_or(true);
    atalhoDoClipboard_ = d.boolValue(kChaveAtalho).value_or(false);

    if (auto name = d.stringValue(kChaveDisplayName)) {
        displayName_ = *name;
    } else {
        // Without a stored name the order is the host name from Parts, then the machine's own,
        // then "Mac", so the displayed name is not empty on a first run.
        std::string host = parts_.hostName;
        if (host.empty())
            host = QHostInfo::localHostName().toStdString();
        displayName_ = host.empty() ? "Mac" : host;
    }

    // The folder is stored as the raw bytes of its path. It counts only if it is absolute and
    // exists now; otherwise downloadsURL_ stays empty and the default below is used. The stored
    // choice is not erased, so a folder that is back at the next launch is used again.
    if (auto chosen = d.dataValue(kChavePasta); chosen && !chosen->empty()) {
        std::filesystem::path folder(std::string(chosen->begin(), chosen->end()));
        std::error_code error;
        // The overload with an error code returns false for an unreadable path instead of throwing
        // out of the constructor.
        if (folder.is_absolute() && std::filesystem::is_directory(folder, error))
            downloadsURL_ = folder;
    }
    if (!downloadsURL_ && parts_.defaultDownloads)
        downloadsURL_ = parts_.defaultDownloads();

    d.remove("arrasto.ajuste-de-altura");
    ligarArrasto();
}

AppModel::~AppModel() {
    // Start-up steps still running hand nothing back: their run is over.
    run_->fetch_add(1);
    // Blocks until the pool's tasks have returned, so destruction can take as long as an identity
    // load or a server start that is still in progress.
    pool_.waitForDone();
}

void AppModel::log(std::string_view text) const {
    // Connection lines still held back are summed up and written first, so the log keeps its
    // order: what was folded before this message also appears before it.
    if (auto folded = conexoesNoLog_.summary())
        parts_.diagnostico(*folded);
    parts_.diagnostico(text);
}

void AppModel::logConnection(std::string text) const {
    // take() returns the lines due now, which may be none while repeats are being folded. It is
    // given uptime rather than wall time, so a change of the system clock does not disturb the
    // folding.
    for (const auto& line : conexoesNoLog_.take(std::move(text), parts_.clock->uptime()))
        parts_.diagnostico(line);
}

void AppModel::logFolded(const std::string& kind, std::string text) const {
    // One folder exists per kind, created at the first call and reused afterwards. The kind is a
    // map key that is kept, so pass a fixed phrase and never text from a peer, or the map would
    // grow with each new wording.
    auto lines = dobradasNoLog_.try_emplace(kind, std::chrono::seconds(10), 1, kind).first;
    for (const auto& line : lines->second.take(std::move(text), parts_.clock->uptime()))
        parts_.diagnostico(line);
}

void AppModel::runInBackground(std::function<void()> work) {
    // A runner supplied in Parts replaces the pool entirely. In both cases the work may run on
    // another thread, so it must post its results back rather than change the model directly.
    if (parts_.background)
        parts_.background(std::move(work));
    else
        pool_.start(std::move(work));
}

// ---- life cycle ------------------------------------------------------------

void AppModel::start() {
    // Runs before anything else here, as the lines logged during start-up go to this diagnostic.
    parts_.iniciarDiagnostico();
    setStatus({});
    setStartupError(std::nullopt);
    ligarObservadorDeClipboard();
    try {
        Pasteboard::limparImagensAntigas(pastaDasImagens(), 3600, parts_.clock->now());
    } catch (const std::exception&) {
        // old clipboard images stay until the next start
    }

    // fetch_add returns the old value, hence the + 1: with the counter at 4, it becomes 5 and this
    // run is number 5. Callbacks that captured 4 or less no longer match.
    const std::uint64_t run = run_->fetch_add(1) + 1;
    QPointer<AppModel> self(this);
    // Copied so that the background task works on its own values and does not reach into parts_,
    // displayName_ or downloadsURL_ from another thread.
    auto services = parts_.services;
    auto diagnostico = parts_.diagnostico;
    runInBackground([self, run, services, diagnostico, name = displayName_,
                     downloads = downloadsURL_, version = parts_.appVersion]() mutable {
        // Posts work to the model's thread. The queued connection makes it wait for the event
        // loop, so the model may be gone or restarted by then; that is why the posted lambdas test
        // self and the run again.
        auto back = [self](std::function<void()> work) {
            if (self)
                QMetaObject::invokeMethod(self.data(), std::move(work), Qt::QueuedConnection);
        };
        try {
            diagnostico("carregando identidade...");
            // The identity comes first: if it cannot be loaded, the exception skips the trust
            // store and attach() is never posted, so no server is built without an identity.
            IdentityStore::Loaded loaded = services.loadIdentity();
            diagnostico("identidade " + loaded.identity.deviceId() + ", chave em " +
                        std::string(rawValue(loaded.storageMode)));
            auto trustStore = services.openTrustStore();
            diagnostico("trust store: " + std::to_string(trustStore->peers().size()) + " par(es)");
            back([self, run, loaded = std::move(loaded), trustStore, name, downloads,
                  version]() mutable {
                if (self)
                    self->attach(run, std::move(loaded), trustStore, name, downloads, version);
            });
        } catch (const std::exception& error) {
            // Copied to a string because the exception object ends with this catch block, while
            // the posted lambda runs later.
            const std::string description = error.what();
            diagnostico("FALHA em start(): " + description);
            back([self, run, description] {
                if (self && self->run_->load() == run)
                    self->failStart("início", description);
            });
        }
    });
}

// Splits one failure in two: the technical description goes to the status and the log, while the
// startup error gets a general translated sentence.
void AppModel::failStart(const std::string& step, const std::string& description) {
    setStatus({ServerStatus::Kind::failed, 0, description});
    log("FALHA em " + step + ": " + description);
    setStartupError(traduzir(kErroDeInicio).toStdString());
}

void AppModel::attach(std::uint64_t run, IdentityStore::Loaded loaded,
                      std::shared_ptr<TrustStore> trustStore, std::string name,
                      std::optional<std::filesystem::path> downloads, std::string version) {
    // The load may finish after a stop() or a newer start(). Going on would replace the newer
    // run's server with one nobody follows.
    if (run_->load() != run)
        return;  // stopped or restarted meanwhile
    // Compared before the assignment, or the two would always be equal. An empty identity_ differs
    // from any loaded one, so the first run signals too, while a restart with the same identity
    // does not.
    const bool identityChanging = identity_ != loaded.identity;
    identity_ = loaded.identity;
    if (identityChanging)
        Q_EMIT identityChanged();
    trustStore_ = std::move(trustStore);

    // Refers to the stored member, which outlives this call, rather than to the local copy in
    // loaded.
    const CertificateIdentity& identity = *identity_;
    // Made before the server because ServerSetup carries it: the window opened by openPairing() is
    // the same object the server was given.
    pairingWindow_ =
        std::make_shared<PairingWindow>(identity.deviceId(), identity.fingerprint(), name);

    ServerSetup setup{
        identity,
        trustStore_,
        pairingWindow_,
        name,
        version,
        downloads,
        {Capability::screenHost, Capability::notificationMirror, Capability::clipboardManual,
         Capability::drag, Capability::dragEdges, Capability::dragComputer, Capability::dragColor}};
    server_ = parts_.services.makeServer(setup);
    // The colour table goes to each new server before any device can say hello.
    organizacao_->entregarCoresDoArrasto();
    discovery_ = parts_.services.makeDiscovery(identity);
    // Listeners are attached before the background task calls server->start(), so the Listening
    // event with the port is not missed.
    observe(run);
    screen_->attach(identity, server_, trustStore_);

    const DiscoveryRecord record{1,    identity.deviceId(), identity.fingerprint(),
                                 name, Platform::macos,     ServiceRole::host};
    std::optional<std::uint16_t> preferred;
    // The port saved by the last Listening event is only a preference. The range check comes
    // before the narrowing cast, which would otherwise turn 65536 into 0 and 65537 into 1.
    if (auto last = parts_.defaults->intValue(kChaveUltimaPorta);
        last && *last >= 1 && *last <= 65535)
        preferred = static_cast<std::uint16_t>(*last);

    QPointer<AppModel> self(this);
    // The task holds its own shared pointers to the server, discovery and run counter. They stay
    // valid even if a newer attach() replaces server_ and discovery_ while start() is still
    // running.
    runInBackground([self, run, current = run_, server = server_, discovery = discovery_, record,
                     preferred, diagnostico = parts_.diagnostico] {
        auto back = [self](std::function<void()> work) {
            if (self)
                QMetaObject::invokeMethod(self.data(), std::move(work), Qt::QueuedConnection);
        };
        try {
            // A failure ends the task here, so discovery does not start for a server that is not
            // listening.
            server->start(record, preferred);
        } catch (const std::exception& error) {
            const std::string description = error.what();
            diagnostico("FALHA em server.start(): " + description);
            back([self, run, description] {
                if (self && self->run_->load() == run)
                    self->failStart("início", description);
            });
            return;
        }
        // A stop while the server was starting: the next run starts discovery.
        if (current->load() != run)
            return;
        discovery->start();
        // Read only after start() has returned. It may be absent, which is logged as "?" and
        // stored like any other value.
        const auto source = server->credentialSource();
        diagnostico("credencial TLS via " +
                    (source ? std::string(rawValue(*source)) : std::string("?")));
        back([self, run, source] {
            if (!self || self->run_->load() != run)
                return;
            if (self->credentialSource_ != source) {
                self->credentialSource_ = source;
                Q_EMIT self->credentialSourceChanged();
            }
        });
    });
    // Does not wait for the background task: paired devices are listed from the trust store while
    // the server is still starting, and sessions mark them connected later.
    refreshPeers();
}

void AppModel::observe(std::uint64_t run) {
    QPointer<AppModel> self(this);
    auto poster = [self](std::function<void()> work) {
        if (self)
            QMetaObject::invokeMethod(self.data(), std::move(work), Qt::QueuedConnection);
    };
    // The poster moves each event to the model's thread, and the run is compared at delivery
    // rather than at posting. Events already queued when stop() is called are therefore dropped as
    // well.
    server_->events().attach(poster, [self, run](const ControlServerEvent& event) {
        if (self && self->run_->load() == run)
            self->handle(event);
    });
    discovery_->events(poster, [self, run](const DiscoveryService::Event& event) {
        if (self && self->run_->load() == run)
            self->handle(event);
    });
}

void AppModel::stop() {
    // Raised before the services stop, so the session and transfer endings they may report are
    // ignored. endRun() brings the rows up to date in their place.
    run_->fetch_add(1);  // the consumers of this run stop reacting
    if (server_)
        server_->stop();
    if (discovery_)
        discovery_->stop();
    ext_->pararArrasto();
    endRun();
}

void AppModel::endRun() {
    // Nothing of the stopped run is connected or moving any more; the next run
    // reports its own sessions and transfers.
    conectados_.clear();
    // Edits a copy and hands it to setPeers(), which needs the old rows intact to tell whether
    // anything changed and whether the shell must be told.
    std::vector<PeerRow> rows = peers_;
    for (auto& row : rows)
        row.isConnected = false;
    setPeers(std::move(rows));
    bool changed = false;
    for (auto& row : transfers_) {
        // Only moving transfers become failed; completed and already failed rows keep their
        // result. One signal after the loop covers all of them.
        if (row.isActive()) {
            row.status = TransferRow::Failed{kMotivoServicoParado};
            changed = true;
        }
    }
    if (changed)
        Q_EMIT transfersChanged();
}

void AppModel::forcarReconexao() {
    // The flag stays set until the timer below fires, so further requests in that time do not stop
    // the server that is just coming up.
    if (reconectando_)
        return;
    setReconectando(true);
    log("reconexão forçada");
    stop();
    setStatus({});
    start();
    // The delay is fixed and does not depend on the new start succeeding. With this as the timer's
    // context, nothing runs if the model is destroyed first.
    QTimer::singleShot(parts_.reconexaoDura, this, [this] { setReconectando(false); });
}

// ---- peers and pairing ------------------------------------------------------

void AppModel::refreshPeers() {
    if (!trustStore_)
        return;
    // The trust store decides who is listed; the old rows only lend their connection and battery
    // state. A device removed from the store therefore loses its row here.
    std::vector<PeerRow> rows;
    for (const TrustedPeer& peer : trustStore_->peers()) {
        // conectados_ also covers a session that opened before the device had a row:
        // setConnected() finds nothing to mark then, but the id is remembered and the new row
        // starts out connected.
        PeerRow row{peer, conectados_.contains(peer.deviceId), std::nullopt};
        for (const auto& current : peers_) {
            if (current.peer.deviceId == peer.deviceId) {
                // A true value is carried over from the old row and never turned to false here.
                // Disconnecting must go through setConnected() or endRun().
                row.isConnected = row.isConnected || current.isConnected;
                if (!row.batteryLevel)
                    row.batteryLevel = current.batteryLevel;
            }
        }
        rows.push_back(std::move(row));
    }
    setPeers(std::move(rows));
    // Sent on each refresh, even when setPeers() found the rows unchanged.
    screen_->reenviarPolitica();
}

void AppModel::openPairing() {
    // The invitation carries status_.port, which is a real port only while the status is running.
    if (!pairingWindow_ || status_.kind != ServerStatus::Kind::running)
        return;
    // Stays empty when no IPv4 lookup is provided or it finds none; the window is opened all the
    // same and receives the empty value.
    std::optional<std::string> address;
    if (parts_.services.primaryIPv4)
        address = parts_.services.primaryIPv4();
    try {
        PairingInvitation invitation = pairingWindow_->open(address, status_.port);
        // The expiry is worked out here from the window's lifetime, in wall time, and stored next
        // to the invitation so both change in one signal.
        setInvitation(std::move(invitation),
                      parts_.clock->now() +
                          std::chrono::seconds(static_cast<int>(PairingWindow::ttlSeconds)));
    } catch (const std::exception& error) {
        log(std::string("FALHA em abrir o pareamento: ") + error.what());
        setStartupError(
            traduzir(
                "Não foi possível abrir o pareamento. Tente de novo; o diagnóstico tem os detalhes.")
                .toStdString());
    }
}

void AppModel::fecharConvite() {
    // Closes the window itself as well as clearing what is shown. The paths that merely call
    // setInvitation with empty values only clear the display.
    if (pairingWindow_)
        pairingWindow_->close();
    setInvitation(std::nullopt, std::nullopt);
}

void AppModel::dismissTransfer(const std::string& transferId) {
    // Comparing sizes shows whether a row was removed, so an unknown id causes no signal. Only the
    // row goes; the transfer itself is not cancelled.
    const auto before = transfers_.size();
    std::erase_if(transfers_, [&](const TransferRow& r) { return r.transferId == transferId; });
    if (transfers_.size() != before)
        Q_EMIT transfersChanged();
}

void AppModel::respondToPairing(bool accept) {
    // pendingPairing_ mirrors the head of the queue, so the answer and the pop below concern the
    // same request. With A and B waiting, accepting answers A, shows B and clears the invitation;
    // refusing A leaves the invitation on screen.
    if (!pendingPairing_)
        return;
    if (server_)
        server_->respondToPairing(pendingPairing_->deviceId, accept);
    if (!filaDePareamentos_.empty())
        filaDePareamentos_.pop_front();
    mostrarCabecas();
    if (accept)
        setInvitation(std::nullopt, std::nullopt);
}

void AppModel::forget(const std::string& deviceId) {
    // The monitor and the session are dealt with while the device is still in the trust store. The
    // removal must in turn come before refreshPeers(), which would otherwise list the device
    // again.
    screen_->esquecerAparelho(deviceId);
    if (server_)
        server_->disconnectDevice(deviceId);
    // Gone from memory at once; the file follows on a disk thread.
    if (trustStore_)
        trustStore_->remove(deviceId);
    organizacao_->esquecer(deviceId);
    if (telasDoArrasto_.contains(deviceId)) {
        // Changed on a copy and passed to the setter, so the setter can still compare it with the
        // old table.
        auto telas = telasDoArrasto_;
        telas.erase(deviceId);
        setTelasDoArrasto(std::move(telas));
    }
    refreshPeers();
    ext_->atualizarBordas(true);
}

bool AppModel::podeParear(const DiscoveredDevice& device) const {
    // Without this the computer could offer to pair with itself when its own announcement is found
    // on the network.
    if (identity_ && identity_->deviceId() == device.record.deviceId)
        return false;
    if (device.record.platform != Platform::macos && device.record.platform != Platform::windows)
        return false;
    // Before the trust store is open nothing is known to be paired, so the device counts as
    // available; pedirPareamento() still requires an identity.
    if (!trustStore_)
        return true;
    // Matched by certificate fingerprint, not by device id: a known device that comes back with a
    // new certificate can be paired again.
    return !trustStore_->trustedPeer(device.record.fingerprint).has_value();
}

// ---- receive folder, offers, name, monitor -----------------------------------

void AppModel::responder(const TransferCoordinator::IncomingOffer& offer, bool accept) {
    // False once the server says it no longer has the offer. The answer is sent for refusals too,
    // but only an accepted offer gets a row.
    bool held = true;
    if (server_)
        held = server_->respondToTransfer(offer.transferId, accept);
    if (!accept)
        return;
    TransferRow row{offer.transferId,
                    TransferRow::titleFor(offer.files),
                    0,
                    offer.totalBytes,
                    TransferRow::Active{},
                    parts_.clock->now()};
    // An offer whose device has gone can never move: its row ends at once.
    const auto ended =
        std::find_if(terminadasSemLinha_.begin(), terminadasSemLinha_.end(),
                     [&](const auto& entry) { return entry.first == offer.transferId; });
    // The failure arrived before this row existed. Its recorded reason is more exact than the
    // general one below, so it is checked first, and the entry is erased because it has served its
    // purpose.
    if (ended != terminadasSemLinha_.end()) {
        row.status = TransferRow::Failed{ended->second};
        terminadasSemLinha_.erase(ended);
    } else if (!held || (server_ && !conectados_.contains(offer.fromDeviceId))) {
        row.status = TransferRow::Failed{kMotivoAparelhoSaiu};
    }
    insertTransfer(std::move(row));
}

void AppModel::setPendingTransfer(std::optional<TransferCoordinator::IncomingOffer> offer) {
    // Absent takes the head (the offer being answered); an offer joins the queue.
    if (!offer) {
        // The queue may already be empty, for instance when the offer was withdrawn while its
        // question was open, and pop_front() on an empty deque is undefined.
        if (!filaDeOfertas_.empty())
            filaDeOfertas_.pop_front();
        mostrarCabecas();
    } else {
        enfileirarOferta(*offer);
    }
}

// ---- requests waiting for the user --------------------------------------------

void AppModel::mostrarCabecas() {
    // pendingPairing_ and pendingTransfer_ are copies of the two queue heads. Any change to a
    // queue must end with this call, or the user would be asked about a request that is no longer
    // first.
    setPendingPairing(filaDePareamentos_.empty()
                          ? std::nullopt
                          : std::optional<PendingPairing>(filaDePareamentos_.front()));
    std::optional<TransferCoordinator::IncomingOffer> head;
    if (!filaDeOfertas_.empty())
        head = filaDeOfertas_.front();
    // An offer added behind the head leaves the question on screen untouched: the head compares
    // equal and no signal is sent.
    if (pendingTransfer_ != head) {
        pendingTransfer_ = std::move(head);
        Q_EMIT pendingTransferChanged();
    }
}

// The server keeps no more requests waiting than the person's queue holds.
static_assert(AppModel::kPareamentosNaFila == quorveline::ControlServer::pairingsAwaitingPerson);

void AppModel::enfileirarPareamento(const PendingPairing& pairing) {
    // A repeat from one device takes its place in the queue.
    auto same =
        std::find_if(filaDePareamentos_.begin(), filaDePareamentos_.end(),
                     [&](const PendingPairing& p) { return p.deviceId == pairing.deviceId; });
    // Looked up before the size test, so a device already waiting can renew its request even when
    // the queue is full, and it cannot fill the queue by repeating itself.
    if (same != filaDePareamentos_.end()) {
        *same = pairing;
    } else if (filaDePareamentos_.size() >= kPareamentosNaFila) {
        // Folded, as a device can cause this line as often as it sends requests.
        logFolded("pedidos de pareamento recusados", "pedido de pareamento recusado: fila cheia");
        // Refused at once, so the request is not left open without a question the user could
        // answer.
        if (server_)
            server_->respondToPairing(pairing.deviceId, false);
        return;
    } else {
        filaDePareamentos_.push_back(pairing);
    }
    mostrarCabecas();
}

void AppModel::tirarPareamento(const std::string& deviceId) {
    // Removes the request wherever it stands in the queue and sends no answer: it serves pairings
    // that the server has reported as completed or withdrawn.
    std::erase_if(filaDePareamentos_,
                  [&](const PendingPairing& p) { return p.deviceId == deviceId; });
    mostrarCabecas();
}

void AppModel::enfileirarOferta(const TransferCoordinator::IncomingOffer& offer) {
    // Compared by transfer id, not by device, so one device may have several offers waiting, each
    // taking a place in the queue.
    auto same = std::find_if(filaDeOfertas_.begin(), filaDeOfertas_.end(),
                             [&](const TransferCoordinator::IncomingOffer& o) {
                                 return o.transferId == offer.transferId;
                             });
    if (same != filaDeOfertas_.end()) {
        *same = offer;
    } else if (filaDeOfertas_.size() >= kOfertasNaFila) {
        logFolded("ofertas de arquivos recusadas", "oferta de arquivos recusada: fila cheia");
        // As with pairings, an offer that finds no place is refused rather than left unanswered.
        if (server_)
            server_->respondToTransfer(offer.transferId, false);
        return;
    } else {
        filaDeOfertas_.push_back(offer);
    }
    mostrarCabecas();
}

void AppModel::tirarOfertas(
    const std::function<bool(const TransferCoordinator::IncomingOffer&)>& which) {
    // No refusal is sent: the callers use this when the sender's session has closed or the
    // transfer has failed, so nobody is waiting for an answer.
    std::erase_if(filaDeOfertas_, which);
    mostrarCabecas();
}

void AppModel::setDisplayName(const std::string& name) {
    if (displayName_ != name) {
        displayName_ = name;
        Q_EMIT displayNameChanged();
    }
    // Stored even when unchanged, which turns a name taken from the host into an explicit choice
    // that later host renames do not affect.
    parts_.defaults->setString(kChaveDisplayName, name);
    if (identity_ && server_) {
        try {
            // Announces the new name without a restart, so open sessions and transfers go on. The
            // other fields repeat those attach() used, since the record is replaced as a whole.
            server_->updateDiscoveryRecord({1, identity_->deviceId(), identity_->fingerprint(),
                                            name, Platform::macos, ServiceRole::host});
        } catch (const std::exception&) {
            // the name is used from the next start
        }
    }
}

void AppModel::chooseDownloadsFolder() {
    QFileDialog panel;
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setLabelText(QFileDialog::Accept, traduzir("Escolher"));
    panel.setWindowTitle(traduzir("Onde os arquivos recebidos devem ser gravados"));
    if (downloadsURL_)
        panel.setDirectory(QString::fromStdString(downloadsURL_->string()));
    // exec() runs its own event loop, so server events are still handled while the dialog is open.
    // Cancelling changes nothing, neither the setting nor the running server.
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return;
    usarPastaDeRecebimento(std::filesystem::path(panel.selectedFiles().front().toStdString()));
}

void AppModel::usarPastaDeRecebimento(const std::filesystem::path& folder) {
    const std::string text = folder.string();
    // Written as raw path bytes, the form the constructor reads back.
    parts_.defaults->setData(kChavePasta, Defaults::Bytes(text.begin(), text.end()));
    if (downloadsURL_ != folder) {
        downloadsURL_ = folder;
        Q_EMIT downloadsURLChanged();
    }
    // The server receives its folder only through ServerSetup in attach(), so a new folder needs a
    // full restart. Active transfers are marked failed by it, even when the same folder is chosen
    // again.
    stop();
    setStatus({});
    start();
}

ScreenModelPort& AppModel::screen() {
    return *screen_;
}

void AppModel::ligarScreen() {
    screen_ = parts_.screen ? parts_.screen(*notif_) : nullptr;
    // A missing factory or a null result gives the unavailable monitor, so screen_ is never null
    // and the rest of the model calls it without a check.
    if (!screen_)
        screen_ = std::make_unique<MonitorIndisponivel>();
    // The callbacks are kept by the screen port and may be called at any later time, so they hold
    // a guarded pointer that turns null when the model is destroyed.
    QPointer<AppModel> self(this);
    screen_->observar([self] {
        if (self)
            self->notifyShell();
    });
    screen_->setAbrirJanela([self](const std::string& id) {
        if (self)
            self->abrirJanela(id);
    });
    screen_->setFecharJanela([self](const std::string& id) {
        if (self && self->fecharJanela_)
            self->fecharJanela_(id);
    });
    // Asks for the list at the moment of the call rather than keeping a copy, so it follows the
    // current rows. It is empty when the model is gone.
    screen_->setTabletsConectados([self] {
        std::vector<TabletDoMonitor> out;
        if (self)
            for (const TabletConectado& t : self->tabletsConectados())
                out.push_back({t.deviceId, t.nome});
        return out;
    });
    screen_->setAbrirPareamento([self] {
        if (self)
            self->abrirPareamentoDoMonitor();
    });
}

std::vector<AppModel::TabletConectado> AppModel::tabletsConectados() const {
    std::vector<TabletConectado> out;
    for (const auto& row : peers_) {
        // The platform is the only test, so each connected Android peer is included, whatever its
        // size or kind.
        if (row.isConnected && row.peer.platform == Platform::android)
            out.push_back({row.peer.deviceId, row.peer.displayName});
    }
    return out;
}

void AppModel::abrirPareamentoDoMonitor() {
    // The invitation is made first so the window can show it straight away. If the server is not
    // running, openPairing() does nothing and the window opens without one.
    openPairing();
    abrirJanela("pairing");
}

void AppModel::abrirJanela(const std::string& id) const {
    // Does nothing until setJanelas() has supplied the action.
    if (abrirJanela_)
        abrirJanela_(id);
}

void AppModel::setJanelas(WindowAction abrir, WindowAction fechar) {
    abrirJanela_ = std::move(abrir);
    fecharJanela_ = std::move(fechar);
}

// ---- computed ----------------------------------------------------------------

bool AppModel::temMirrorViewer() const {
    return ext_->temMirrorViewer();
}

bool AppModel::algumConectado() const {
    return std::any_of(peers_.begin(), peers_.end(),
                       [](const PeerRow& r) { return r.isConnected; });
}

bool AppModel::aceitarSemPerguntar() const {
    return parts_.defaults->boolValue(kChaveAceiteAutomatico).value_or(false);
}

bool AppModel::revelarAoReceber() const {
    // The stored key means switched off, hence the negation: a missing key gives true, and
    // received files are revealed by default.
    return !parts_.defaults->boolValue(kChaveRevelarDesligado).value_or(false);
}

bool AppModel::quickShareLigado() const {
    return parts_.defaults->boolValue(kChaveQuickShare).value_or(false);
}

void AppModel::setQuickShareLigado(bool ligado) {
    parts_.defaults->setBool(kChaveQuickShare, ligado);
    if (ligado)
        quickShare_->ficarVisivel();
    else
        quickShare_->ficarInvisivel();
}

bool AppModel::algoEmAndamento() const {
    // Finished and failed rows do not count, so a list full of old transfers still answers false.
    if (std::any_of(transfers_.begin(), transfers_.end(),
                    [](const TransferRow& r) { return r.isActive(); }))
        return true;
    if (!quickShare_->recebendo().empty())
        return true;
    return ext_->espelhoEmAndamento() || ext_->temMirrorViewer() || screen_->temSessao();
}

// ---- observable setters -----------------------------------------------------

void AppModel::notifyShell() {
    // A single callback rather than a signal. It is called when the status changes, when the first
    // device connects or the last one leaves, and when the screen port reports a change.
    if (aoMudar_)
        aoMudar_();
}

void AppModel::setStatus(ServerStatus status) {
    if (status_ == status)
        return;
    status_ = std::move(status);
    Q_EMIT statusChanged();
    notifyShell();
}

void AppModel::setStartupError(std::optional<std::string> error) {
    if (startupError_ == error)
        return;
    startupError_ = std::move(error);
    Q_EMIT startupErrorChanged();
}

void AppModel::setPeers(std::vector<PeerRow> peers) {
    if (peers_ == peers)
        return;
    // Taken before the rows are replaced. A second device connecting signals peersChanged, but the
    // answer stays true and the shell is not called.
    const bool before = algumConectado();
    peers_ = std::move(peers);
    Q_EMIT peersChanged();
    if (before != algumConectado())
        notifyShell();
}

void AppModel::setPendingPairing(std::optional<PendingPairing> pairing) {
    if (pendingPairing_ == pairing)
        return;
    pendingPairing_ = std::move(pairing);
    Q_EMIT pendingPairingChanged();
}

void AppModel::setInvitation(std::optional<PairingInvitation> invitation,
                             std::optional<Clock::WallTime> expiresAt) {
    // Both values are compared, so the same invitation with a later expiry still signals and a
    // countdown can follow it.
    if (invitation_ == invitation && invitationExpiresAt_ == expiresAt)
        return;
    invitation_ = std::move(invitation);
    invitationExpiresAt_ = expiresAt;
    Q_EMIT invitationChanged();
}

void AppModel::setReconectando(bool value) {
    if (reconectando_ == value)
        return;
    reconectando_ = value;
    Q_EMIT reconectandoChanged();
}

void AppModel::insertTransfer(TransferRow row) {
    // Newest first: the list is shown in order of arrival without sorting.
    transfers_.insert(transfers_.begin(), std::move(row));
    Q_EMIT transfersChanged();
}

// Applies the change to a copy and signals only if the row really differs, so a progress report
// that repeats the same byte counts costs no redraw. An id without a row is ignored.
template <typename Change>
void AppModel::updateTransfer(const std::string& transferId, Change change) {
    auto row = std::find_if(transfers_.begin(), transfers_.end(),
                            [&](const TransferRow& r) { return r.transferId == transferId; });
    if (row == transfers_.end())
        return;
    TransferRow updated = *row;
    change(updated);
    if (updated == *row)
        return;
    *row = std::move(updated);
    Q_EMIT transfersChanged();
}

// ---- server events ------------------------------------------------------------

void AppModel::setConnected(const std::string& deviceId, bool connected) {
    auto row = std::find_if(peers_.begin(), peers_.end(),
                            [&](const PeerRow& r) { return r.peer.deviceId == deviceId; });
    // A device that is not paired has no row, so there is nothing to mark and the extensions are
    // not told that it left.
    if (row == peers_.end())
        return;
    std::vector<PeerRow> rows = peers_;
    // The iterator belongs to peers_, so its position is carried over to the copy as an index.
    rows[static_cast<std::size_t>(row - peers_.begin())].isConnected = connected;
    setPeers(std::move(rows));
    if (!connected)
        ext_->aparelhoSaiu(deviceId);
}

void AppModel::handle(const ControlServerEvent& event) {
    namespace se = server_event;
    // The branches are chosen at compile time for each event type. The last one passes whatever is
    // not named here to the extensions, so a new event type goes there without any compile error
    // until it gets its own branch.
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, se::Listening>) {
                log("servidor no ar na porta " + std::to_string(e.port));
                setStatus({ServerStatus::Kind::running, e.port, {}});
                // Saved so that attach() can ask for the same port at the next start.
                parts_.defaults->setInt(kChaveUltimaPorta, e.port);
            } else if constexpr (std::is_same_v<E, se::ListenFailed>) {
                log("FALHA no listener: " + textoDoPar(e.reason));
                setStatus({ServerStatus::Kind::failed, 0, e.reason});
            } else if constexpr (std::is_same_v<E, se::ConnectionAttempt>) {
                logConnection("conexão recebida de " + textoDoPar(e.from));
            } else if constexpr (std::is_same_v<E, se::ConnectionRejected>) {
                logConnection("conexão de " + textoDoPar(e.from) +
                              " NÃO virou sessão: " + textoDoPar(e.reason));
            } else if constexpr (std::is_same_v<E, se::SessionOpened>) {
                // A phone opens one at every hello, as often as it likes.
                logConnection("sessão aberta com " + textoDoPar(e.deviceId));
                // Recorded before the rows are touched: if the device has no row yet,
                // setConnected() does nothing and refreshPeers() relies on this set.
                conectados_.insert(e.deviceId);
                setConnected(e.deviceId, true);
                refreshPeers();
                ext_->atualizarBordas(true);
                organizacao_->abriuSessaoDoArrasto(e.deviceId);
            } else if constexpr (std::is_same_v<E, se::SessionClosed>) {
                // The sender can no longer deliver these files, so their questions go first.
                // Offers from other devices keep their places.
                tirarOfertas([&](const TransferCoordinator::IncomingOffer& o) {
                    return o.fromDeviceId == e.deviceId;
                });
                conectados_.erase(e.deviceId);
                // Needed besides the erase above, because refreshPeers() carries an old true value
                // forward and would never clear it.
                setConnected(e.deviceId, false);
                ext_->atualizarBordas(true);
            } else if constexpr (std::is_same_v<E, se::PairingConfirmationNeeded>) {
                log("pedido de pareamento de " + textoDoPar(e.pairing.displayName));
                enfileirarPareamento(e.pairing);
            } else if constexpr (std::is_same_v<E, se::PairingCompleted>) {
                // Taken by device id, since the completed request need not be the one on screen.
                tirarPareamento(e.peer.deviceId);
                setInvitation(std::nullopt, std::nullopt);
                refreshPeers();
            } else if constexpr (std::is_same_v<E, se::PairingWithdrawn>) {
                log("pedido de pareamento de " + textoDoPar(e.deviceId) + " retirado");
                tirarPareamento(e.deviceId);
            } else if constexpr (std::is_same_v<E, se::PairingRejected>) {
                // Carries no device: another device's failed proof must not take
                // the request on screen; our own refusal has already taken it.
            } else if constexpr (std::is_same_v<E, se::DeviceStateReceived>) {
                auto row = std::find_if(peers_.begin(), peers_.end(), [&](const PeerRow& r) {
                    return r.peer.deviceId == e.deviceId;
                });
                // State from a device without a row is dropped; it is not kept for a row created
                // later.
                if (row != peers_.end()) {
                    std::vector<PeerRow> rows = peers_;
                    rows[static_cast<std::size_t>(row - peers_.begin())].batteryLevel =
                        e.state.batteryLevel;
                    setPeers(std::move(rows));
                }
            } else if constexpr (std::is_same_v<E, se::ClipboardReceived>) {
                // The automatic path: not manual, not sensitive and without an id, so the
                // universal clipboard rules apply and no acknowledgement is sent.
                onClipboard(e.deviceId, e.displayName, e.text, e.truncated, false, false,
                            std::nullopt);
            } else if constexpr (std::is_same_v<E, se::ClipboardManualReceived>) {
                onClipboard(e.deviceId, e.displayName, e.text, e.truncated, true, e.sensitive,
                            e.clipboardId);
            } else if constexpr (std::is_same_v<E, se::ClipboardAck>) {
                registrarAck(e.ack, e.deviceId);
            } else if constexpr (std::is_same_v<E, se::ClipboardRequested>) {
                responderClipboard(e.deviceId, e.clipboardId);
            } else if constexpr (std::is_same_v<E, se::Drag>) {
                chegadas_->receber(e.message, e.deviceId, parts_.clock->uptime());
                ext_->receberArrasto(e.message, e.deviceId);
            } else if constexpr (std::is_same_v<E, se::DragArrange>) {
                organizacao_->receberEspelho(e.arrangement, e.deviceId);
            } else if constexpr (std::is_same_v<E, se::NotificationMirrored>) {
                // Read for each notification, so a device switched off in the settings is silenced
                // from the next one on. A missing list switches nobody off.
                const auto off = parts_.defaults->stringListValue(kChaveNotificacoes)
                                     .value_or(Defaults::StringList{});
                if (std::find(off.begin(), off.end(), e.deviceId) != off.end())
                    notif_->recusadaPorPreferencia(e.deviceId);
                else
                    notif_->mostrar(e.notification, e.deviceId, e.displayName);
            } else if constexpr (std::is_same_v<E, se::NotificationRemoved>) {
                notif_->retirar(e.deviceId, e.key);
            } else if constexpr (std::is_same_v<E, se::IncomingTransfer>) {
                onIncomingTransfer(e.offer);
            } else if constexpr (std::is_same_v<E, se::OutgoingTransfer>) {
                insertTransfer({e.transferId, TransferRow::titleFor(e.fileNames), 0, e.totalBytes,
                                TransferRow::Active{}, parts_.clock->now()});
            } else if constexpr (std::is_same_v<E, se::TransferProgress>) {
                updateTransfer(e.snapshot.transferId, [&](TransferRow& row) {
                    row.bytesTransferred = e.snapshot.bytesTransferred;
                    row.totalBytes = e.snapshot.totalBytes;
                });
            } else if constexpr (std::is_same_v<E, se::FileReceived>) {
                updateTransfer(e.transferId, [&](TransferRow& row) {
                    // Each file overwrites the last, so a transfer of three files ends up pointing
                    // at the third.
                    row.status = TransferRow::Completed{e.url.filename().string(), e.url};
                });
                // Files belonging to a drag go to whoever took the drag, asked in this order. Only
                // files claimed by neither are revealed, and only if the setting allows it.
                if (chegadas_->ehDoArrasto(e.transferId))
                    chegadas_->gravado(e.transferId, e.url.string());
                else if (ext_->ehDoArrasto(e.transferId))
                    ext_->arquivoDoArrastoGravado(e.transferId, e.url);
                else if (revelarAoReceber())
                    ext_->revelar(e.url);
            } else if constexpr (std::is_same_v<E, se::TransferFinished>) {
                updateTransfer(e.transferId, [](TransferRow& row) {
                    // The last progress report may have stopped short of the end, so the bar is
                    // filled here.
                    row.bytesTransferred = row.totalBytes;
                    // A row that FileReceived completed keeps its file name and path, and a failed
                    // one stays failed. Outgoing transfers receive no file, so they are completed
                    // here with empty details.
                    if (row.isActive())
                        row.status = TransferRow::Completed{};
                });
                envioAvulsoTerminou(e.transferId);
                chegadas_->terminou(e.transferId);
                ext_->arrastoTerminou(e.transferId);
            } else if constexpr (std::is_same_v<E, se::TransferFailed>) {
                onTransferFailed(e.transferId, e.reason);
            } else if constexpr (std::is_same_v<E, se::ScreenChannel>) {
                log("canal screen de " + textoDoPar(e.offer.peer.deviceId) + " (" +
                    textoDoPar(e.offer.authorization.description()) + ")");
                screen_->aceitar(e.offer);
            } else if constexpr (std::is_same_v<E, se::ScreenInviteResponse>) {
                screen_->respostaAoConvite(e.deviceId, e.response);
            } else if constexpr (std::is_same_v<E, se::ScreenCableHint>) {
                screen_->dicaDoCabo(e.deviceId);
            } else {
                // mirror and remote-control events
                ext_->eventoDoEspelho(ControlServerEvent(e));
            }
        },
        event);
}

void AppModel::onIncomingTransfer(const TransferCoordinator::IncomingOffer& offer) {
    // Offers that belong to a drag are taken first and never become a question or an ordinary row.
    // The second check runs only if the first declines.
    if (chegadas_->aceitarOferta(offer, parts_.clock->uptime()) ||
        ext_->aceitarOfertaDoArrasto(offer))
        return;
    // Goes through responder() like a click on accept, so the row and the cases of a vanished
    // device are handled in one place.
    if (aceitarSemPerguntar()) {
        responder(offer, true);
        return;
    }
    enfileirarOferta(offer);
}

void AppModel::onTransferFailed(const std::string& transferId, const std::string& reason) {
    // A withdrawn offer leaves the queue; the others stay where they are.
    tirarOfertas(
        [&](const TransferCoordinator::IncomingOffer& o) { return o.transferId == transferId; });
    // Without a row the failure is remembered, so that responder() can create the row already
    // failed instead of one that would stay active for ever.
    const bool hasRow =
        std::any_of(transfers_.begin(), transfers_.end(),
                    [&](const TransferRow& r) { return r.transferId == transferId; });
    if (hasRow)
        updateTransfer(transferId,
                       [&](TransferRow& row) { row.status = TransferRow::Failed{reason}; });
    else
        rememberEnded(transferId, reason);
    log("transferência " + textoDoPar(transferId) + " falhou: " +
        (ehCodigo(reason) ? textoDoPar(reason)
                          : std::string("frase do núcleo (inteira no log do sistema, "
                                        "dev.quorveline.core)")));
    envioAvulsoFalhou(transferId, reason);
    chegadas_->falhou(transferId);
    ext_->arrastoFalhou(transferId);
}

void AppModel::rememberEnded(const std::string& transferId, const std::string& reason) {
    terminadasSemLinha_.emplace_back(transferId, reason);
    // With 256 entries kept, the 257th pushes out the first.
    while (terminadasSemLinha_.size() > kTerminadasGuardadas)
        terminadasSemLinha_.pop_front();
}

void AppModel::onClipboard(const std::string& deviceId, const std::string& displayName,
                           const std::string& text, bool truncated, bool manual, bool sensitive,
                           const std::optional<std::string>& clipboardId) {
    if (!parts_.pasteboard)
        return;
    // Built afresh for each arrival, so a change in the settings applies from the next text on.
    const ClipboardUniversal regras{clipboardUniversal_, clipboardDesligado_};
    const auto chegada =
        clipboard_.receber(text, deviceId, manual, sensitive, regras, *parts_.pasteboard);
    // Sent for each outcome, including ignored and failed writes, so the sending device learns why
    // its text did not arrive. Automatic texts have no id and get no reply.
    if (manual && clipboardId && server_) {
        const auto ack = ClipboardDoMac::ack(chegada);
        server_->sendClipboardAck(deviceId, *clipboardId, ack.ok, ack.reason);
    }
    if (chegada.caso == ClipboardDoMac::Chegada::Caso::escrito) {
        ClipboardRecebido recebido{
            deviceId, displayName,
            manual && sensitive ? std::string("conteúdo oculto") : ClipboardText::preview(text, 80),
            truncated, parts_.clock->now()};
        if (ultimoClipboard_ != recebido) {
            ultimoClipboard_ = std::move(recebido);
            Q_EMIT ultimoClipboardChanged();
        }
    } else if (manual) {
        // Only manual sends are logged when not written. Automatic ones are skipped often in
        // normal use, for instance when the text is already here.
        log("envio avulso de " + textoDoPar(deviceId) + " não escrito: " + textoDaChegada(chegada));
    }
}

void AppModel::handle(const DiscoveryService::Event& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, DiscoveryService::DevicesChanged>) {
                // The signal is sent only for a list that differs, so repeated discovery reports
                // do not rebuild the view.
                if (discovered_ != e.devices) {
                    discovered_ = e.devices;
                    Q_EMIT discoveredChanged();
                } else {
                    discovered_ = e.devices;
                }
            } else if constexpr (std::is_same_v<E, DiscoveryService::BrowserStateChanged>) {
                log("busca na rede: " + textoDoEstado(e.state));
                // Shown as a startup error while the server status stays as it is: paired devices
                // can still connect when searching fails.
                if (e.state.kind == BonjourBrowser::State::Kind::failed) {
                    const QString texto = traduzir(
                        "Não foi possível procurar na rede: %1. Confira se o avahi-daemon está rodando.");
                    setStartupError(
                        texto.arg(QString::fromStdString(e.state.failure)).toStdString());
                }
            }
        },
        event);
}

}  // namespace quorveline::app

namespace quorveline::app {

// ---- outgoing pairing ---------------------------------------------------------

std::string AppModel::motivoDoPareamento(const std::optional<std::string>& reason) {
    // A missing reason counts as a method the other side does not support. Codes not listed here
    // are returned unchanged.
    if (!reason || *reason == "unsupported_method")
        return "esse computador ainda não aceita pareamento sem QR";
    if (*reason == "rejected_by_user")
        return "o outro computador recusou";
    if (*reason == "invalid_proof")
        return "a identidade não confere";
    return *reason;
}

void AppModel::setPareamentoSaindo(std::optional<PareamentoSaindo> value) {
    if (pareamentoSaindo_ == value)
        return;
    pareamentoSaindo_ = std::move(value);
    Q_EMIT pareamentoSaindoChanged();
}

void AppModel::pedirPareamento(const DiscoveredDevice& device) {
    if (!identity_)
        return;
    // Nothing to ask for when this certificate is already trusted, the same test podeParear()
    // makes.
    if (trustStore_ && trustStore_->trustedPeer(device.record.fingerprint))
        return;
    // One outgoing attempt at a time. Late events of the old link carry its own attempt id and are
    // ignored by onClienteEvent().
    if (clienteDePareamento_) {
        clienteDePareamento_->disconnect();
        clienteDePareamento_.reset();
    }
    const std::string name = device.record.displayName;
    std::shared_ptr<PairingClientPort> client;
    if (parts_.services.makePairingClient)
        client = parts_.services.makePairingClient(PairingClientSetup{
            *identity_, displayName_, parts_.appVersion, device.record.fingerprint, trustStore_});
    // A new id for each try, even towards the same device, so events of an earlier try cannot
    // change this one.
    const std::string attempt = newLowercaseUuid();
    // Published before a client is attached, because onClienteEvent() ignores events whose attempt
    // is not the current one.
    setPareamentoSaindo(PareamentoSaindo{attempt, device.record.deviceId, name, std::nullopt,
                                         "conectando…", false});
    if (!client) {
        log("FALHA em pedir pareamento a " + textoDoPar(name) +
            ": sem cliente de controle nesta versão");
        auto ended = *pareamentoSaindo_;
        ended.status = "a conexão falhou";
        ended.terminou = true;
        setPareamentoSaindo(std::move(ended));
        return;
    }
    // Stored before connecting, since the handshake handler asks this member for the pairing code.
    clienteDePareamento_ = client;

    QPointer<AppModel> self(this);
    const std::uint64_t run = run_->load();
    // Attached before connect(), so even a failure reported at once has a listener.
    client->events(
        [self](std::function<void()> work) {
            if (self)
                QMetaObject::invokeMethod(self.data(), std::move(work), Qt::QueuedConnection);
        },
        [self, run, attempt](const EventoDoCliente& event) {
            if (self && self->run_->load() == run)
                self->onClienteEvent(attempt, event);
        });
    try {
        client->connect(device.endpoint);
    } catch (const std::exception& error) {
        log("FALHA em pedir pareamento a " + textoDoPar(name) + ": " + textoDoPar(error.what()));
        auto ended = *pareamentoSaindo_;
        ended.status = "a conexão falhou";
        ended.terminou = true;
        setPareamentoSaindo(std::move(ended));
        client->disconnect();
        // Compared first, so that only this attempt's client is dropped and not another that may
        // have taken its place.
        if (clienteDePareamento_ == client)
            clienteDePareamento_.reset();
    }
}

void AppModel::endAttempt(const std::string& attempt) {
    // Marked as ended before the disconnect, so a closed event caused by it leaves the final
    // message alone.
    if (pareamentoSaindo_ && pareamentoSaindo_->id == attempt) {
        auto ended = *pareamentoSaindo_;
        ended.terminou = true;
        setPareamentoSaindo(std::move(ended));
    }
    if (clienteDePareamento_) {
        clienteDePareamento_->disconnect();
        clienteDePareamento_.reset();
    }
}

void AppModel::onClienteEvent(const std::string& attempt, const EventoDoCliente& event) {
    // Each link's events speak for its own attempt only: a late end of an
    // earlier link leaves a newer attempt alone.
    if (!pareamentoSaindo_ || pareamentoSaindo_->id != attempt)
        return;
    // Copied, because phrase() replaces pareamentoSaindo_ and a reference into it would not
    // survive.
    const std::string name = pareamentoSaindo_->displayName;
    auto phrase = [&](std::string status) {
        auto next = *pareamentoSaindo_;
        next.status = std::move(status);
        setPareamentoSaindo(std::move(next));
    };
    using Caso = EventoDoCliente::Caso;
    switch (event.caso) {
        case Caso::handshakeCompleted: {
            // A handshake that completes after the attempt ended must not show a code for a link
            // that is already gone.
            if (pareamentoSaindo_->terminou || !clienteDePareamento_)
                return;
            // The code exists only from this point. It is shown formatted next to the other
            // device's name, where the user is asked to confirm.
            const std::string code = clienteDePareamento_->invitePairing();
            auto next = *pareamentoSaindo_;
            next.code = PairingCode::format(code);
            next.status = "confirme em " + name;
            setPareamentoSaindo(std::move(next));
            return;
        }
        case Caso::pairingResult:
            if (pareamentoSaindo_->terminou)
                return;
            if (event.ok) {
                log("pareado com " + textoDoPar(name) + " (sem QR)");
                phrase("pareado");
                // The client was given trustStore_, so the list is rebuilt from it once the
                // pairing has succeeded.
                refreshPeers();
            } else {
                phrase(motivoDoPareamento(event.reason));
            }
            // The message is set first and the attempt ended after it, so the last state on screen
            // has both the result and the ended mark.
            endAttempt(attempt);
            return;
        case Caso::fingerprintMismatch:
            if (pareamentoSaindo_->terminou)
                return;
            phrase("o certificado não confere com o anunciado");
            endAttempt(attempt);
            return;
        case Caso::failed:
            if (pareamentoSaindo_->terminou)
                return;
            log("pareamento com " + textoDoPar(name) + " falhou: " + textoDoPar(event.text));
            phrase("a conexão falhou");
            endAttempt(attempt);
            return;
        case Caso::closed:
            // A close after a result keeps the earlier message: "o outro computador recusou" is
            // not replaced by the notice that the connection dropped.
            if (!pareamentoSaindo_->terminou)
                phrase("a conexão caiu");
            endAttempt(attempt);
            return;
        case Caso::outro:
            return;
    }
}

void AppModel::fecharPareamentoSaindo() {
    // Cleared before the disconnect, so events the closing link still sends find no attempt and
    // are ignored.
    setPareamentoSaindo(std::nullopt);
    if (clienteDePareamento_) {
        clienteDePareamento_->disconnect();
        clienteDePareamento_.reset();
    }
}

}  // namespace quorveline::app
