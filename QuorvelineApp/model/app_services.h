#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/discovery/discovery_record.h"
#include "QuorvelineCore/discovery/discovery_service.h"
#include "QuorvelineCore/discovery/service_endpoint.h"
#include "QuorvelineCore/identity/identity_store.h"
#include "QuorvelineCore/identity/pairing_window.h"
#include "QuorvelineCore/identity/tls_credential.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/session/server_events.h"

namespace quorveline::app {

// What the app model uses of one run's control server. Every call returns at
// once except start(), which may block and runs off the main thread.
class ServerPort {
  public:
    virtual ~ServerPort() = default;

    // Attach before start(): nothing emitted earlier is lost.
    virtual EventStream<ControlServerEvent>& events() = 0;
    // Throws when the server cannot start (credential, advertisement record).
    virtual void start(const DiscoveryRecord& record,
                       std::optional<std::uint16_t> preferredPort) = 0;
    virtual void stop() = 0;
    virtual std::optional<SecIdentityFactory::Source> credentialSource() const = 0;
    // Throws the record's encoding error.
    virtual void updateDiscoveryRecord(const DiscoveryRecord& record) = 0;
    virtual void disconnectDevice(const std::string& deviceId) = 0;
    virtual void respondToPairing(const std::string& deviceId, bool accept) = 0;
    // False when no session holds the offer any more (its device went away).
    virtual bool respondToTransfer(const std::string& transferId, bool accept) = 0;
    virtual void sendClipboardAck(const std::string& to, const std::string& clipboardId, bool ok,
                                  std::optional<ClipboardAckReason> reason) = 0;
    // Offers the files to the device; the new transfer's id, whose row arrives
    // with its event. Nothing when this server cannot send files.
    virtual std::optional<std::string> sendFiles(const std::string& to,
                                                 std::vector<std::filesystem::path> paths,
                                                 std::optional<TransferPurpose> purpose,
                                                 std::optional<std::string> dragId) = 0;
    // "clipboard.push" to the device; the new clipboard id.
    virtual std::string sendClipboard(const std::string& to, const std::string& text, bool manual,
                                      bool sensitive) = 0;
    // The answer to a device's clipboard request: the text or a reason.
    virtual void respondToClipboard(const std::string& to, const std::string& clipboardId,
                                    std::optional<std::string> text,
                                    std::optional<ClipboardUnavailableReason> reason) = 0;
    // What the device's newest trusted session announced; waits for the server.
    virtual std::set<Capability> capabilities(const std::string& of) = 0;
    // "drag.arrange" to a computer; sent on the server's own strand.
    virtual void sendDrag(const std::string& to, const DragArrangePayload& arrangement) = 0;
    // A per-drag message; with `exigindoAnuncio` only to a device that
    // announces what the message needs.
    virtual void sendDrag(const std::string& to, const DragMessage& message,
                          bool exigindoAnuncio) = 0;
    // The colour each placed device shows; devices that show one are told
    // when theirs changes.
    virtual void definirCoresDoArrasto(const std::map<std::string, CorDaBorda>& cores) = 0;
    // A one-shot screen invitation to the device; `done` gets null once it is
    // sent, or the error why it could not be (a ScreenInviteError), on any thread.
    virtual void sendScreenInvite(const std::string& to, ::quorveline::ScreenMode mode,
                                  std::function<void(std::exception_ptr)> done);
    // The loopback listener the cable relay dials; opened on the first call,
    // the same port after. `done` gets the port, or 0 and the error why there
    // is none, on any thread; it must not block there.
    virtual void startLoopbackListener(
        std::function<void(std::uint16_t port, std::exception_ptr error)> done);

    // Mirror signalling and remote control, to the device's newest trusted
    // session; a message that cannot leave is dropped with a log line.
    virtual void requestMirror(const std::string& from, const std::string& mirrorId,
                               MirrorQuality quality, MirrorSource source,
                               std::optional<MirrorFacing> facing) = 0;
    virtual void sendMirrorAnswer(const std::string& to, const std::string& mirrorId,
                                  const std::string& sdp) = 0;
    virtual void sendMirrorIce(const std::string& to, const MirrorIcePayload& candidate) = 0;
    virtual void stopMirror(const std::string& on, const std::string& mirrorId,
                            MirrorStopReason reason) = 0;
    virtual void requestControl(const std::string& from, const std::string& controlId,
                                const std::string& mirrorId) = 0;
    virtual void sendControlInput(const std::string& to, const std::string& controlId,
                                  const std::vector<ControlEvent>& events) = 0;
    virtual void stopControl(const std::string& on, const std::string& controlId,
                             ControlStopReason reason) = 0;
};

// What the app model uses of one run's discovery service.
class DiscoveryPort {
  public:
    virtual ~DiscoveryPort() = default;
    virtual void events(Poster poster, DiscoveryService::Handler handler) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// What the model reads of an outgoing pairing link's events.
struct EventoDoCliente {
    enum class Caso {
        handshakeCompleted,
        pairingResult,
        fingerprintMismatch,
        failed,
        closed,
        outro
    };
    Caso caso = Caso::outro;
    bool ok = false;                    // pairingResult
    std::optional<std::string> reason;  // pairingResult
    std::string text;                   // failed

    static EventoDoCliente de(Caso caso) { return {caso, false, std::nullopt, {}}; }
    static EventoDoCliente resultado(bool ok, std::optional<std::string> reason = std::nullopt) {
        return {Caso::pairingResult, ok, std::move(reason), {}};
    }
    static EventoDoCliente falha(std::string text) {
        return {Caso::failed, false, std::nullopt, std::move(text)};
    }
    bool operator==(const EventoDoCliente&) const = default;
};

// A control link this computer dials to invite another computer to pair.
class PairingClientPort {
  public:
    virtual ~PairingClientPort() = default;
    // The one consumer, attached before connect().
    virtual void events(Poster poster, std::function<void(const EventoDoCliente&)> handler) = 0;
    // Throws when the link cannot be set up; every later outcome is an event.
    virtual void connect(const ServiceEndpoint& endpoint) = 0;
    // Sends "pair.invite"; the six-digit code both sides show.
    virtual std::string invitePairing() = 0;
    virtual void disconnect() = 0;
};

struct PairingClientSetup {
    CertificateIdentity identity;
    std::string displayName;
    std::string appVersion;
    Bytes expectedFingerprint;
    std::shared_ptr<TrustStore> trustStore;
};

// Everything one run of the services needs, handed to the server's factory.
struct ServerSetup {
    CertificateIdentity identity;
    std::shared_ptr<TrustStore> trustStore;
    std::shared_ptr<PairingWindow> pairingWindow;
    std::string displayName;
    std::string appVersion;
    std::optional<std::filesystem::path> downloadDirectory;
    std::vector<Capability> extraCapabilities;
};

// How the app model makes its services at every start. The two loaders run off
// the main thread and may throw; the factories run on the main thread.
struct AppServices {
    std::function<IdentityStore::Loaded()> loadIdentity;
    std::function<std::shared_ptr<TrustStore>()> openTrustStore;
    std::function<std::shared_ptr<ServerPort>(const ServerSetup&)> makeServer;
    std::function<std::shared_ptr<DiscoveryPort>(const CertificateIdentity&)> makeDiscovery;
    // A link to invite a computer to pair; empty or null: this build cannot.
    std::function<std::shared_ptr<PairingClientPort>(const PairingClientSetup&)> makePairingClient;
    // This computer's IPv4 address for pairing invitations.
    std::function<std::optional<std::string>()> primaryIPv4;
};

}  // namespace quorveline::app
