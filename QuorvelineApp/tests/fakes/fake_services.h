/*
 * Fakes that let a test run an AppModel without a network, and the rig that wires them together.
 * ModelRig::parts opens the trust store and hands the model factories; the server and client
 * factories copy the rig's failure switches into what they make and keep a shared pointer to it,
 * so the test holds the same object as the model. Calls from the model become text lines that
 * tests compare, while events go the other way through emit. A test therefore sets its switches,
 * calls parts, starts the model, and pumps the Qt loop after an emit before it looks at the
 * outcome.
 */
#pragma once

// Services for the app model that write what they are asked into one journal
// and let a test emit the events the real ones would.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/app_services.h"
#include "QuorvelineApp/ports/notificacoes_port.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "fakes/fake_quick_share_engine.h"
#include "fakes/monitor_sem_motor.h"
#include "support/temp_dir.h"

namespace quorveline::app::testing {

// Thread-safe: the model's start-up steps write from other threads.
class SharedJournal {
  public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Returns a copy taken under the lock, so a test can walk it while other threads go on adding
    // lines.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Matches a whole line, not a part of one: "server0.start" does not find "server0.start(-)".
    bool contains(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

  private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Every journal line starts with "server" and the number given at construction. The rig numbers
// servers from 0 in the order they are made, so a model that makes a second one writes
// "server1.start(-)" and the two cannot be confused. An absent optional is written as "-".
class FakeServer final : public ServerPort {
  public:
    explicit FakeServer(std::shared_ptr<SharedJournal> journal, int number)
        : journal_(std::move(journal)), number_(number) {}

    // Asking for the stream is journaled as well, so a test can check where it falls relative to
    // start. The reference points into this object and is good only while the server lives.
    EventStream<ControlServerEvent>& events() override {
        journal_->add("server" + std::to_string(number_) + ".events");
        return events_;
    }
    // The record and the journal line are written before the throw, so a refused start still
    // leaves its trace. A preferred port of 8443 gives "server0.start(8443)".
    void start(const DiscoveryRecord& record, std::optional<std::uint16_t> preferred) override {
        startedRecord = record;
        journal_->add("server" + std::to_string(number_) + ".start(" +
                      (preferred ? std::to_string(*preferred) : std::string("-")) + ")");
        if (failStart)
            throw Error("porta recusada");
    }
    void stop() override { journal_->add("server" + std::to_string(number_) + ".stop"); }
    // The diagnostics line that startRunning waits for ends in this same name.
    std::optional<SecIdentityFactory::Source> credentialSource() const override {
        return SecIdentityFactory::Source::inMemory;
    }
    void updateDiscoveryRecord(const DiscoveryRecord& record) override {
        journal_->add("server" + std::to_string(number_) + ".update(" + record.displayName + ")");
    }
    void disconnectDevice(const std::string& deviceId) override {
        journal_->add("server" + std::to_string(number_) + ".disconnect(" + deviceId + ")");
    }
    void respondToPairing(const std::string& deviceId, bool accept) override {
        journal_->add("server" + std::to_string(number_) + ".pairing(" + deviceId + "," +
                      (accept ? "yes" : "no") + ")");
    }
    // The answer is journaled even when holdsOffers is false; the flag only decides what the model
    // is told.
    bool respondToTransfer(const std::string& transferId, bool accept) override {
        journal_->add("server" + std::to_string(number_) + ".transfer(" + transferId + "," +
                      (accept ? "yes" : "no") + ")");
        return holdsOffers;
    }

    void sendClipboardAck(const std::string& to, const std::string& clipboardId, bool ok,
                          std::optional<ClipboardAckReason> reason) override {
        journal_->add("server" + std::to_string(number_) + ".ack(" + to + "," + clipboardId + "," +
                      (ok ? "ok" : "no") + "," +
                      (reason ? std::string(json::enumToString(*reason)) : std::string("-")) + ")");
    }

    // Writes two lines: "send" with the number of files, then "files" with the new id and the
    // purpose. The first call on server 0 for one file to TEL without a purpose gives
    // "server0.send(TEL,1)" and "server0.files(TEL,sent-1,-)". It always returns an id, and the
    // unnamed last argument leaves no trace.
    std::optional<std::string> sendFiles(const std::string& to,
                                         std::vector<std::filesystem::path> paths,
                                         std::optional<TransferPurpose> purpose,
                                         std::optional<std::string>) override {
        journal_->add("server" + std::to_string(number_) + ".send(" + to + "," +
                      std::to_string(paths.size()) + ")");
        // The journal has only the count, so the paths themselves are kept here for tests that
        // check which files went out.
        sentPaths.push_back(paths);
        const std::string id = "sent-" + std::to_string(++sends_);
        journal_->add("server" + std::to_string(number_) + ".files(" + to + "," + id + "," +
                      (purpose ? std::string(json::enumToString(*purpose)) : std::string("-")) +
                      ")");
        return id;
    }
    // The id is returned but not journaled. The sensitive mark appears only when set, so a plain
    // automatic send of "oi" reads "server0.clipboard(TEL,oi,auto)".
    std::string sendClipboard(const std::string& to, const std::string& text, bool manual,
                              bool sensitive) override {
        const std::string id = "clip-" + std::to_string(++clips_);
        journal_->add("server" + std::to_string(number_) + ".clipboard(" + to + "," + text + "," +
                      (manual ? "manual" : "auto") + (sensitive ? ",sensitive" : "") + ")");
        return id;
    }
    // Shares the word "answer" with sendMirrorAnswer. This one has four fields, the other three.
    void respondToClipboard(const std::string& to, const std::string& clipboardId,
                            std::optional<std::string> text,
                            std::optional<ClipboardUnavailableReason> reason) override {
        journal_->add("server" + std::to_string(number_) + ".answer(" + to + "," + clipboardId +
                      "," + text.value_or("-") + "," +
                      (reason ? std::string(json::enumToString(*reason)) : std::string("-")) + ")");
    }
    std::set<Capability> capabilities(const std::string& of) override {
        // Looked up with find, so asking about an unknown device gives an empty set without adding
        // an entry. The map is read at each call: a test fills it before the event that makes the
        // model ask.
        auto found = capabilitiesOf.find(of);
        return found == capabilitiesOf.end() ? std::set<Capability>{} : found->second;
    }
    void sendDrag(const std::string& to, const DragArrangePayload& arrangement) override {
        journal_->add("server" + std::to_string(number_) + ".arrange(" + to + "," +
                      json::write(arrangement.toJson()) + ")");
    }
    // The message's own type becomes the verb of the line, unlike the overload above, which always
    // writes "arrange". The unnamed flag is not recorded.
    void sendDrag(const std::string& to, const DragMessage& message, bool) override {
        journal_->add("server" + std::to_string(number_) + "." + std::string(message.type()) + "(" +
                      to + "," + json::write(message.payloadJson()) + ")");
    }
    void definirCoresDoArrasto(const std::map<std::string, CorDaBorda>& cores) override {
        std::string text;
        // The map is ordered by device id, so the text is the same whatever order the model
        // inserted the colors in. An empty map gives "colors()".
        for (const auto& [id, cor] : cores)
            text += (text.empty() ? "" : ",") + id + "=" + std::string(json::enumToString(cor));
        journal_->add("server" + std::to_string(number_) + ".colors(" + text + ")");
    }

    void requestMirror(const std::string& from, const std::string& mirrorId, MirrorQuality quality,
                       MirrorSource source, std::optional<MirrorFacing> facing) override {
        journal_->add(name() + ".mirror(" + from + "," + mirrorId + "," +
                      std::string(json::enumToString(quality)) + "," +
                      std::string(json::enumToString(source)) + "," +
                      (facing ? std::string(json::enumToString(*facing)) : std::string("-")) + ")");
    }
    void sendMirrorAnswer(const std::string& to, const std::string& mirrorId,
                          const std::string& sdp) override {
        journal_->add(name() + ".answer(" + to + "," + mirrorId + "," + sdp + ")");
    }
    // The line index is tested for presence, not for value, so index 0 is written as "0" and only
    // a missing one as "-".
    void sendMirrorIce(const std::string& to, const MirrorIcePayload& c) override {
        journal_->add(name() + ".ice(" + to + "," + c.mirrorId + "," + c.candidate + "," +
                      c.sdpMid.value_or("-") + "," +
                      (c.sdpMLineIndex ? std::to_string(*c.sdpMLineIndex) : std::string("-")) +
                      ")");
    }
    void stopMirror(const std::string& on, const std::string& mirrorId,
                    MirrorStopReason reason) override {
        journal_->add(name() + ".stopMirror(" + on + "," + mirrorId + "," +
                      std::string(json::enumToString(reason)) + ")");
    }
    void requestControl(const std::string& from, const std::string& controlId,
                        const std::string& mirrorId) override {
        journal_->add(name() + ".control(" + from + "," + controlId + "," + mirrorId + ")");
    }
    // A batch makes one line with its events joined by commas in their order, so tests can tell
    // one call with two events from two calls.
    void sendControlInput(const std::string& to, const std::string& controlId,
                          const std::vector<ControlEvent>& events) override {
        std::string text;
        for (const ControlEvent& e : events)
            text += (text.empty() ? "" : ",") + json::write(controlEventToJson(e));
        journal_->add(name() + ".input(" + to + "," + controlId + "," + text + ")");
    }
    void stopControl(const std::string& on, const std::string& controlId,
                     ControlStopReason reason) override {
        journal_->add(name() + ".stopControl(" + on + "," + controlId + "," +
                      std::string(json::enumToString(reason)) + ")");
    }

    // Feeds the same stream that events() handed to the model.
    void emit(ControlServerEvent event) { events_.emit(std::move(event)); }

    // Read when start runs. The rig copies its own failServerStart here as it makes the server, so
    // changing the rig's switch later affects only servers made afterwards.
    bool failStart = false;
    // The files of every send, in order.
    std::vector<std::vector<std::filesystem::path>> sentPaths;
    bool holdsOffers = true;
    std::map<std::string, std::set<Capability>> capabilitiesOf;
    // Empty until start is called, and set even if that start throws. Later updates go to the
    // journal only and do not change it.
    std::optional<DiscoveryRecord> startedRecord;

  private:
    std::string name() const { return "server" + std::to_string(number_); }

    std::shared_ptr<SharedJournal> journal_;
    int number_;
    // The counters belong to one server, so ids begin again at sent-1 and clip-1 on the next one.
    int sends_ = 0;
    int clips_ = 0;
    EventStream<ControlServerEvent> events_;
};

// The model must have called events before a test emits, since emit uses the poster and handler
// stored there.
class FakeDiscovery final : public DiscoveryPort {
  public:
    explicit FakeDiscovery(std::shared_ptr<SharedJournal> journal) : journal_(std::move(journal)) {}
    void events(Poster poster, DiscoveryService::Handler handler) override {
        journal_->add("discovery.events");
        poster_ = std::move(poster);
        handler_ = std::move(handler);
    }
    void start() override { journal_->add("discovery.start"); }
    void stop() override { journal_->add("discovery.stop"); }

    void emit(DiscoveryService::Event event) {
        // The posted closure owns copies of the handler and the event, so it does not touch this
        // object when it finally runs, even if the handler was replaced meanwhile.
        auto handler = handler_;
        poster_([handler, event] { handler(event); });
    }

  private:
    std::shared_ptr<SharedJournal> journal_;
    Poster poster_;
    DiscoveryService::Handler handler_;
};

class FakePairingClient final : public PairingClientPort {
  public:
    explicit FakePairingClient(std::shared_ptr<SharedJournal> journal)
        : journal_(std::move(journal)) {}
    // Unlike the discovery fake, subscribing here leaves no journal line.
    void events(Poster poster, std::function<void(const EventoDoCliente&)> handler) override {
        poster_ = std::move(poster);
        handler_ = std::move(handler);
    }
    void connect(const ServiceEndpoint& endpoint) override {
        // Journaled before the failure, so tests can see which address was tried even when
        // connecting throws.
        journal_->add("client.connect(" + endpoint.address + ")");
        if (failConnect)
            throw Error("sem rota");
    }
    std::string invitePairing() override {
        journal_->add("client.invite");
        return "123456";
    }
    void disconnect() override { journal_->add("client.disconnect"); }

    void emit(EventoDoCliente event) {
        // Copied for the same reason as in FakeDiscovery: the posted call must not depend on this
        // object still being there.
        auto handler = handler_;
        poster_([handler, event] { handler(event); });
    }

    bool failConnect = false;

  private:
    std::shared_ptr<SharedJournal> journal_;
    Poster poster_;
    std::function<void(const EventoDoCliente&)> handler_;
};

// Records what the model hands to the mirrored-notification service.
class RecordingNotificacoes final : public NotificacoesPort {
  public:
    void prepararNoInicio() override {}
    void setAoResponderMonitor(RespostaDoMonitor) override {}
    void mostrar(const NotificationMirrorPayload& n, const std::string& deviceId,
                 const std::string&) override {
        // Entries are the device id and the key joined by a colon, as in "TEL:k1". These lists
        // stand apart from the shared journal, so they give no order relative to server calls.
        // Retiring a notification adds to removed and leaves shown as it was.
        shown.push_back(deviceId + ":" + n.key);
    }
    void retirar(const std::string& deviceId, const std::string& key) override {
        removed.push_back(deviceId + ":" + key);
    }
    void recusadaPorPreferencia(const std::string& deviceId) override {
        refused.push_back(deviceId);
    }
    void avisarEnvioAvulso(const std::string& frase) override { notices.push_back(frase); }
    std::vector<std::string> shown;
    std::vector<std::string> removed;
    std::vector<std::string> refused;
    std::vector<std::string> notices;
};

// Pumps the Qt loop until `done` holds. The thirty seconds are only a safety
// net against a hang: helpers started by a test (python, xdotool, GTK) can take
// many seconds to come up on a loaded machine.
template <typename Pred>
bool waitUntil(Pred done) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock and before any event is handled, so one that
    // already holds returns true without running the loop.
    while (!done()) {
        if (timer.elapsed() > 30000)
            return false;
        // The 20 ms are an upper bound: the call returns early when nothing is pending, and the
        // condition is then tested again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Several passes, because handling one event may post another. It does not wait for work still
// under way on other threads; use waitUntil for that.
inline void pumpEvents() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One model over fake services, a trust store in a private folder and an
// in-memory defaults store.
struct ModelRig {
    // Declared first and so destroyed last: the folder is still there while the members below, the
    // trust store among them, are released.
    quorveline::testing::TempDir dir;
    std::shared_ptr<SharedJournal> journal = std::make_shared<SharedJournal>();
    std::shared_ptr<SharedJournal> diagnostics = std::make_shared<SharedJournal>();
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::shared_ptr<RecordingNotificacoes> notificacoes = std::make_shared<RecordingNotificacoes>();
    // Generated once per rig, so every loadIdentity call hands the model the same certificate.
    CertificateIdentity identity =
        CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());
    // Null until parts is called, so addPeer and any direct use of the store must come after it.
    std::shared_ptr<TrustStore> trustStore;
    // How the trust store syncs its file (a disk that hangs, say); fsync when empty.
    std::function<int(int fd)> syncTrustFile;
    // Everything the factories made, oldest first. Holding it here keeps a fake alive and readable
    // after the model has let go of it.
    std::vector<std::shared_ptr<FakeServer>> servers;
    std::vector<std::shared_ptr<FakeDiscovery>> discoveries;
    std::vector<std::shared_ptr<FakePairingClient>> clients;
    bool failClientConnect = false;
    bool failIdentity = false;
    bool failServerStart = false;
    bool holdsOffers = true;
    std::shared_ptr<FakeQuickShareEngine> quickShare = std::make_shared<FakeQuickShareEngine>();

    // The factories capture this rig by pointer, so it must outlive the model and stay where it
    // is; declare it before the model. Each call opens a new trust store over the same folder,
    // with syncTrustFile as it is at that moment, so set that function first.
    AppModel::Parts parts(std::shared_ptr<ModelExtensions> extensions = nullptr) {
        trustStore = std::make_shared<TrustStore>(dir.path() / "data", syncTrustFile);
        AppModel::Parts p;
        p.services.loadIdentity = [this] {
            journal->add("loadIdentity");
            // Read at each load rather than copied, so a test can let one load fail and the next
            // one succeed.
            if (failIdentity)
                throw Error("identidade ilegível");
            return IdentityStore::Loaded{identity, IdentityStore::StorageMode::file, false};
        };
        p.services.openTrustStore = [this] {
            journal->add("openTrustStore");
            return trustStore;
        };
        p.services.makeServer = [this](const ServerSetup& setup) -> std::shared_ptr<ServerPort> {
            journal->add("makeServer(" + setup.displayName + ")");
            // The size before the push is the server's index, so the journal prefix "server1"
            // belongs to servers[1].
            auto server = std::make_shared<FakeServer>(journal, static_cast<int>(servers.size()));
            server->failStart = failServerStart;
            server->holdsOffers = holdsOffers;
            servers.push_back(server);
            return server;
        };
        p.services.makeDiscovery =
            [this](const CertificateIdentity&) -> std::shared_ptr<DiscoveryPort> {
            journal->add("makeDiscovery");
            auto discovery = std::make_shared<FakeDiscovery>(journal);
            discoveries.push_back(discovery);
            return discovery;
        };
        p.services.makePairingClient =
            [this](const PairingClientSetup&) -> std::shared_ptr<PairingClientPort> {
            // Making a client is not journaled, unlike a server or a discovery; a test looks at
            // the size of clients instead.
            auto client = std::make_shared<FakePairingClient>(journal);
            client->failConnect = failClientConnect;
            clients.push_back(client);
            return client;
        };
        p.services.primaryIPv4 = [] { return std::optional<std::string>("192.168.0.7"); };
        p.defaults = defaults;
        // Built on the same defaults store the model gets, so both see one set of preferences.
        p.screen = monitorSemMotor(defaults);
        p.quickShareEngine = quickShare;
        p.extensions = std::move(extensions);
        // Captures the journal itself rather than the rig, so this callback does not rely on the
        // rig's address.
        p.diagnostico = [d = diagnostics](std::string_view text) { d->add(std::string(text)); };
        p.iniciarDiagnostico = [d = diagnostics] { d->add("<begin>"); };
        p.hostName = "estacao";
        p.defaultDownloads = [this] {
            return std::optional<std::filesystem::path>(dir.path() / "Downloads" / "Quorveline");
        };
        p.reconexaoDura = std::chrono::milliseconds(200);
        p.notificacoes = notificacoes;
        p.pastaDasImagens = dir.path() / "imagens";
        return p;
    }

    // The newest server. There is none until the model has called makeServer, and taking the back
    // of an empty vector is undefined, so wait for the start-up first, as startRunning does.
    FakeServer& server() { return *servers.back(); }

    // Starts the model and brings its fake server to listening; false when
    // either step does not come.
    bool startRunning(AppModel& model) {
        model.start();
        // Start-up steps run on other threads, so this waits for the credential line before
        // server() is touched. With failServerStart or failIdentity set, a test follows the
        // start-up itself instead of using this helper.
        if (!waitUntil([&] { return diagnostics->contains("credencial TLS via inMemory"); }))
            return false;
        pumpEvents();
        // The fake never listens on its own, so the test side has to report the port; only then
        // can the status turn to running.
        server().emit(server_event::Listening{8443});
        return waitUntil([&] { return model.status().kind == ServerStatus::Kind::running; });
    }

    // Writes straight into the trust store and emits nothing. A test that needs the model to react
    // sends the event itself, for example PairingCompleted. The random fingerprint keeps peers
    // distinct, and the returned peer is the one the store gives back.
    TrustedPeer addPeer(const std::string& deviceId, const std::string& name,
                        Platform platform = Platform::android) {
        TrustedPeer peer;
        peer.deviceId = deviceId;
        peer.fingerprint = DeviceIdentifier::base64URLEncode(secureRandomBytes(32));
        peer.displayName = name;
        peer.platform = platform;
        return trustStore->add(peer);
    }
};

}  // namespace quorveline::app::testing
