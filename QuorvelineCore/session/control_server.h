#pragma once

#include <array>
#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/admission/admission_listener.h"
#include "QuorvelineCore/admission/owed_message.h"
#include "QuorvelineCore/admission/recent_addresses.h"
#include "QuorvelineCore/clipboard/clipboard_sending.h"
#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/common/free_memory_release.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/discovery/discovery_record.h"
#include "QuorvelineCore/discovery/service_advertiser.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/pairing_window.h"
#include "QuorvelineCore/identity/tls_configuration.h"
#include "QuorvelineCore/identity/tls_credential.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/protocol/capability.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/drag_arrange_messages.h"
#include "QuorvelineCore/protocol/drag_messages.h"
#include "QuorvelineCore/protocol/error_code.h"
#include "QuorvelineCore/protocol/mirror_messages.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/protocol/remote_control_messages.h"
#include "QuorvelineCore/protocol/session_messages.h"
#include "QuorvelineCore/screen/screen_invite_tokens.h"
#include "QuorvelineCore/screen/screen_mode.h"
#include "QuorvelineCore/session/caixa_da_discagem.h"
#include "QuorvelineCore/session/control_server_session.h"
#include "QuorvelineCore/session/device_frame_budgets.h"
#include "QuorvelineCore/session/fim_da_ligacao.h"
#include "QuorvelineCore/session/server_events.h"
#include "QuorvelineCore/session/transfer_coordinating.h"
#include "QuorvelineCore/session/transfer_work.h"

namespace quorveline {

class ReceivingBacklog;

// This computer's end of the control protocol: a mutually authenticated TLS
// listener, advertised on the local network, that turns every connection into a
// session and publishes what happens as server events.
//
// All state lives on the server's strand. The io_context that runs it belongs
// to whoever creates the server.
class ControlServer : public std::enable_shared_from_this<ControlServer>, public ClipboardSending {
  public:
    using Event = ControlServerEvent;
    using Session = ControlServerSession;

    // Longest part of a peer's unknown message type echoed in the refusal, in
    // bytes before escaping; real types are a few dozen.
    static constexpr std::size_t maxEchoedTypeBytes = 64;
    // Longest envelope id taken, in bytes; senders write a 36-character UUID.
    static constexpr std::size_t maxEnvelopeIdBytes = 128;
    // Largest control message read from a link whose certificate is not
    // paired; its hello or pairing message takes a few hundred bytes.
    static constexpr std::size_t maxUntrustedMessageBytes = 16 * 1024;
    // Links one paired certificate may hold at once. An honest phone has its
    // control link (two for a moment while it reconnects), a bulk link per
    // transfer in flight (up to TransferCoordinator's 32 incoming, plus the
    // ones this computer offers) and a screen channel until its hello; twice
    // that leaves room. A phone whose old links died unseen (a change of
    // network) still reaches it while it reconnects, so past it the newest
    // link is served and an older one makes way, the one longest without a
    // sign of life among: first the control links a newer hello of the
    // device replaced and the dead links (see deadAfter()); then the links
    // still owing their hello past helloGrace. A link within a normal
    // handshake time is never closed for it. Only when every other link is
    // live and in use is the new one refused, told so in a "session.error".
    static constexpr std::size_t maxLinksPerDevice = 64;
    // A link that gave no sign of life over this many heartbeat intervals has
    // let a ping go unanswered: its peer is likely gone.
    static constexpr int silentHeartbeatIntervals = 2;
    // Between the TLS handshake and the hello a phone takes a round trip at
    // most; a link of a paired device still owing its hello after this long
    // is stale.
    static constexpr std::chrono::seconds helloGrace{2};
    // What a newcomer refused at maxLinksPerDevice reads.
    static constexpr std::string_view deviceLinksInUse =
        "todas as conexões do aparelho estão em uso; tente de novo";
    // Bytes of large frames the links of one device may have begun and not
    // finished. An honest phone's worst: a 256 KiB chunk under way on each of
    // 32 bulk links and a 1 MiB message on its control link, about 9 MiB. A
    // link whose next frame does not fit is closed.
    static constexpr std::size_t maxUnfinishedFrameBytesPerDevice = 16 * 1024 * 1024;
    // Why an outgoing transfer fails whose offer, the list of its files, is
    // larger than a frame.
    static constexpr std::string_view offerTooLargeReason =
        "a lista de arquivos não cabe numa oferta";
    // Once links end, the allocator's free pages go back to the system at
    // most this often: a burst of links otherwise leaves its peak resident.
    static constexpr std::chrono::seconds memoryReleaseInterval{1};

    // The network listener's admission: a line of 8,192, twice the system's
    // accept queue (a crowd waits where a paired phone coming back from an
    // address it used is seen and served before it, not in the system's
    // queue behind it), 16 places for one address (a phone's burst of bulk
    // links, its control link and a screen channel, with room), and as many
    // places as admissionMemoryBudget holds beside the line.
    // A place whose peer owes it a message costs a descriptor and at most
    // placeBytes, by the costliest state it can reach (bench_admission_places,
    // the allocator's bytes per place with 500 in each state): 7.5 KB silent,
    // 52 KB once its ClientHello is answered (the costliest: the TLS
    // handshake's own state), 28 KB with TLS complete and 29 KB with its
    // hello answered (a link in admission keeps no buffer between messages),
    // 45 KB holding a first frame of 16 KiB one byte short.
    // A waiter costs a descriptor and waiterBytes: beside 10,000 renewed
    // ClientHellos, with every place taken, the allocator held 1.9 to 2.2 KiB
    // more for each waiter in line (its admission records, its socket's and
    // its wait's). Such a crowd also leaves some 7 to 14 MiB of the
    // allocator's free blocks resident between those in use, on a busy
    // computer; its peaks were 39 to 59 MiB over idle, once 66.5. A shorter
    // line saves little of it (6,144: about 3 MiB) and keeps a paired phone
    // in the system's queue behind the crowd that much longer (1.7 s).
    static constexpr std::size_t placeBytes = 56 * 1024;
    static constexpr std::size_t waiterBytes = 2 * 1024;
    static constexpr std::size_t networkWaitingLine = 8192;
    static constexpr std::size_t admissionMemoryBudget = 51 * 1024 * 1024;
    // Once our answer to its ClientHello went out, a link that sends nothing
    // back keeps its place for its measured round trip and answerGrace (a
    // phone's own work on its reply, up to some 300 ms on a busy computer,
    // and room): a flood of strangers that are answered and go silent turns
    // over up to twice as fast as with a flat second, and the phone waiting
    // behind them in line gets its place that much sooner. A reply that is
    // already here unread keeps the place besides (makeWayAfter, once a
    // turn), so a server too busy to read it closes nobody for it.
    // While others wait, a stranger answered and silent keeps its place
    // 2 s past our answer at most (the grace and the longest round trip
    // allowed).
    static constexpr std::chrono::milliseconds answerGrace{500};
    static constexpr AdmissionPolicy::Limits networkAdmission{
        .places = (admissionMemoryBudget - networkWaitingLine * waiterBytes) / placeBytes,
        .placesPerAddress = 16,
        .waitingLine = networkWaitingLine,
        .answerGrace = answerGrace};
    // The cable's: every link comes from the relay on 127.0.0.1 and carries
    // one device's traffic, a control link and a burst of bulk links.
    static constexpr AdmissionPolicy::Limits cableLinkAdmission{
        .places = 128, .placesPerAddress = 128, .waitingLine = 256};

    struct Config {
        std::string displayName;
        std::string appVersion;
        std::vector<Capability> extraCapabilities;
        Heartbeat channelHeartbeat{};
        // Who of the links that have not said hello yet (and are not known
        // to be paired) holds a place and who waits unread for one
        // (AdmissionPolicy, as every listener of this program). A link's
        // progress is the whole message its step owes (handshakeSteps); the
        // bytes of that message on their way count at an honest link's pace,
        // nothing else's does. The network's
        // links and the cable's are admitted apart: no crowd on the network
        // delays a phone on the cable. Both are fitted to the descriptors
        // the process has (fitToDescriptors).
        AdmissionPolicy::Limits admission = networkAdmission;
        AdmissionPolicy::Limits cableAdmission = cableLinkAdmission;
        // Each step of the handshake has its own deadline: the peer's whole
        // ClientHello once it has its place, the end of TLS after it (a round
        // trip or two and the crypto of both ends, on a busy computer too),
        // the hello after TLS and, for a link that is not paired, its request
        // to pair after the hello_ack (a phone sends it as soon as it reads
        // the answer: a round trip and slack).
        std::chrono::milliseconds clientHelloDeadline{std::chrono::seconds{2}};
        std::chrono::milliseconds tlsDeadline{std::chrono::seconds{8}};
        std::chrono::milliseconds helloDeadline{std::chrono::seconds{10}};
        std::chrono::milliseconds pairingDeadline{std::chrono::seconds{5}};
        // How long a pairing waits on the person at most: the invitation's
        // life. A phone's request waits no longer than the QR invitation it
        // proved, which closes sooner when it was opened earlier.
        std::chrono::milliseconds answerDeadline{
            std::chrono::seconds{static_cast<int>(PairingWindow::ttlSeconds)}};
        // How long an accepted pairing waits for its record to reach the disk
        // before its phone hears that it could not be kept (and it is not).
        std::chrono::milliseconds pairingRecordWait{std::chrono::seconds{5}};
        // How long a link this computer dialled may wait for the peer's hello_ack.
        std::chrono::milliseconds prazoDoHelloAck{std::chrono::seconds{10}};
        // How often accepted transfers whose bulk link never came are swept.
        std::chrono::milliseconds transferSweepInterval{std::chrono::seconds{5}};
        // How long stop() waits for the transfers' part files to be synced and
        // recorded for a resume; a disk slower than that finishes the work on
        // its own.
        std::chrono::milliseconds stopDiskWait{std::chrono::seconds{5}};
    };

    // What an accepted link owes at each step of its handshake, and the
    // deadline of the step: its ClientHello (the gate counts its bytes while
    // it waits for a place), its last TLS flight, its hello and, unless it
    // is paired, a request to pair (pair.request, or another computer's
    // pair.invite). Only bytes of those messages move its stall clock: a
    // ping, a pong, a frame of any other kind never does, and a control
    // frame counts as the one owed until it is whole. Once its request is
    // verified the person owes the answer and the link does not age, so that
    // state has its own count and deadline (pairingsAwaitingPerson). A
    // paired link leaves admission as soon as TLS says who it is, and still
    // owes its hello by the deadline.
    struct HandshakeStepRule {
        OwedMessage owed;
        std::chrono::milliseconds Config::*deadline = nullptr;
        // How the log line and the end reason say it was missed.
        std::string_view missed;
    };
    // The most bytes of a message that count for it: a phone's last TLS
    // flight (its self-signed certificate, the signature over the handshake
    // and its Finished) is some 0.5 KB with a P-256 key and under 2 KB with
    // RSA-4096; its hello, request to pair or invitation a few hundred bytes.
    // A stranger pacing a 14-KB certificate or a 16-KiB first frame just
    // above the honest pace stalls once past these.
    static constexpr std::size_t largestLastTlsFlight = 4 * 1024;
    static constexpr std::size_t largestHandshakeFrame = 4 * 1024;
    static constexpr std::array<HandshakeStepRule, 5> handshakeSteps{{
        {{"ClientHello", "o ClientHello", OwedMessage::Bytes::handshakeFlight},
         &Config::clientHelloDeadline,
         "sem ClientHello"},
        {{"TLS", "o último voo do TLS", OwedMessage::Bytes::handshakeFlight, false,
          largestLastTlsFlight},
         &Config::tlsDeadline,
         "sem TLS"},
        {{"hello", "session.hello", OwedMessage::Bytes::frame, false, largestHandshakeFrame},
         &Config::helloDeadline,
         "sem hello"},
        {{"pareamento", "pair.request ou pair.invite", OwedMessage::Bytes::frame, false,
          largestHandshakeFrame},
         &Config::pairingDeadline,
         "sem pedido de pareamento"},
        {{"resposta", "a resposta da pessoa", OwedMessage::Bytes::none, true},
         &Config::answerDeadline,
         "sem resposta da pessoa"},
    }};
    // Links waiting on the person's answer to a pairing, in all: as many as
    // the person is asked at once (the application's queue of requests).
    // Waiting on the person never ages nor makes way, so it is bounded here
    // instead: one link for each certificate (a device id is its
    // certificate's), a newer request of it taking the older one's place and
    // closing that link; past this many, a request is refused as the person
    // refuses one ("rejected_by_user"); each for answerDeadline at most, and
    // a phone's request only while the invitation it proved is open: at its
    // expiry or as soon as it closes sooner, it is answered "window_closed"
    // and closes.
    static constexpr std::size_t pairingsAwaitingPerson = 8;
    // Addresses the paired devices finished handshakes from that the
    // network's admission remembers: a household's phones and tablets, each
    // on a few networks.
    static constexpr std::size_t knownAddressCount = 64;
    static constexpr const HandshakeStepRule& stepRule(HandshakeStep step) {
        return handshakeSteps[static_cast<std::size_t>(step)];
    }

    struct Dependencies {
        CertificateIdentity identity;
        std::shared_ptr<TrustStore> trustStore;
        std::shared_ptr<ServiceAdvertiser> advertiser;
        std::shared_ptr<TransferCoordinating> transfers;    // optional
        std::shared_ptr<ScreenInviteTokens> screenInvites;  // optional: a store of 60 s
        // Optional: the system clock. With another clock no timer ticks the
        // links' heartbeats, which read it: its owner moves the clock and
        // calls heartbeatTick(), so ticks and the time they measure agree.
        std::shared_ptr<const Clock> clock;
        // The QR invitation's window; without one every "pair.request" finds it
        // closed.
        std::shared_ptr<PairingWindow> pairingWindow;
    };

    static std::shared_ptr<ControlServer> create(asio::any_io_executor executor,
                                                 Dependencies dependencies, Config config);
    ~ControlServer();

    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Attach the consumer before start(): nothing emitted earlier is lost.
    EventStream<Event>& events() { return events_; }

    // Builds the TLS credential and starts listening: on the forced port (no
    // fallback), else on the preferred port with one fallback to an ephemeral
    // port, else on an ephemeral port. Throws when the credential or the
    // advertisement record cannot be built; a port that cannot be bound is
    // reported as `listenFailed`.
    void start(const std::optional<DiscoveryRecord>& record,
               std::optional<std::uint16_t> forcedPort, std::optional<std::uint16_t> preferredPort);
    // Closes every session and the listener; safe to call twice. Running
    // transfers are suspended on their disk queues, their part files kept for a
    // resume; returns once that is done, or after Config::stopDiskWait. Never
    // on the strand.
    void stop();
    // Closes every session of that device.
    void disconnectDevice(const std::string& deviceId);
    // Re-publishes the advertisement; throws the record's encoding error and
    // then keeps the previous one. Does nothing before start.
    void updateDiscoveryRecord(const DiscoveryRecord& record);

    std::optional<std::uint16_t> port() const;
    std::optional<SecIdentityFactory::Source> credentialSource() const;
    std::vector<Capability> advertisedCapabilities() const;

    // Takes one incoming connection (from the listener, the cable's loopback
    // listener, or a test).
    void accept(std::shared_ptr<Connection> connection, ConnectionOrigin origin);

    // The bonjour instance name: "Name [ABCDEF]".
    static std::string serviceName(const DiscoveryRecord& record);

    // The device's trusted control session opened last, or null. Strand only.
    std::shared_ptr<Session> sessaoDeControle(const std::string& deviceId) const;
    // Copies what that session announced where the main thread reads it
    // without waiting for the strand. Strand only, whenever it may change.
    void lembrarCapacidades(const std::string& deviceId);

    // Runs `probe` on the strand and waits for it (tests and diagnostics only;
    // never call from the strand).
    template <typename F>
    auto inspect(F probe);

    // ---- file transfers (transfer_handling.cpp, outgoing_transfers.cpp) ----
    // Offers the files to the device over its control link and answers the new
    // transfer id at once; everything after that is reported as events. Never
    // throws. Any thread.
    std::string sendFiles(const std::string& to, std::vector<std::filesystem::path> paths,
                          std::optional<TransferPurpose> purpose = std::nullopt,
                          std::optional<std::string> dragId = std::nullopt);
    // The user's answer to an incoming offer. Any thread.
    void respondToTransfer(const std::string& transferId, bool accept);
    std::size_t sessionCount();
    // Links holding a place of the admission, and links waiting unread for one.
    std::size_t pendingLinkCount();
    std::size_t waitingLinkCount();
    // The longest a link held a place of either admission, of those that
    // left it; for figures.
    std::chrono::steady_clock::duration longestAdmissionPlace();
    // Links whose pairing waits on the person's answer.
    std::size_t awaitingPersonCount();
    // Bytes of received chunks handed to the disk and not written yet, every
    // receiving link's together; for tests and figures.
    std::int64_t receivingBacklogBytes();
    // Runs one heartbeat tick on every link now; for an owner that injected
    // its own clock (see Dependencies::clock). Any thread.
    void heartbeatTick();

    // --- Outgoing dials ---------------------------------------------------
    using FimDaLigacao = quorveline::FimDaLigacao;
    using CaixaDaDiscagem = quorveline::CaixaDaDiscagem;
    using AoAbrir = Session::AoAbrir;

    // Dials a paired computer at `endpoint`, accepting only the certificate
    // with `fingerprint`, says hello from the dialling side and waits until the
    // link has ended (or was never made). `aoAbrir` runs on the server's strand
    // once the link opened. A stop request on `cancel` ends the dial. Blocks the
    // calling thread: never call it on the server's strand or from a thread of
    // its io_context.
    FimDaLigacao discar(const ServiceEndpoint& endpoint, const Bytes& fingerprint,
                        AoAbrir aoAbrir = nullptr, std::stop_token cancel = {});
    // The same without blocking: `aoTerminar` receives the ending (on whichever
    // thread produced it); the box returned cancels the dial with cancelar().
    std::shared_ptr<CaixaDaDiscagem> iniciarDiscagem(
        const ServiceEndpoint& endpoint, const Bytes& fingerprint, AoAbrir aoAbrir,
        std::function<void(const FimDaLigacao&)> aoTerminar);

    // "host:port" of an endpoint, for logs and events.
    static std::string describe(const ServiceEndpoint& endpoint);
    // ---- dispatch: pairing answers, sends, drag colours, screen invitations ----

    // Why a screen invitation could not be sent.
    class ScreenInviteError : public Error {
      public:
        enum class Kind { noSession, peerNotScreenClient, notScreenHost };
        static ScreenInviteError noSession(const std::string& deviceId);
        static ScreenInviteError peerNotScreenClient(const std::string& deviceId);
        static ScreenInviteError notScreenHost();
        Kind kind;
        std::optional<std::string> deviceId;
        bool operator==(const ScreenInviteError& other) const {
            return kind == other.kind && deviceId == other.deviceId;
        }

      private:
        ScreenInviteError(Kind kind, std::optional<std::string> deviceId,
                          const std::string& message)
            : Error(message), kind(kind), deviceId(std::move(deviceId)) {}
    };

    // The user's answer to the pairing that waits on that device's link. Any
    // thread; runs on the strand.
    void respondToPairing(const std::string& deviceId, bool accept);

    // Sends to a paired device's newest trusted control session. Any thread;
    // they return at once and a message that cannot leave is dropped with a log
    // line.
    void requestMirror(const std::string& from, const std::string& mirrorId, MirrorQuality quality,
                       MirrorSource source, std::optional<MirrorFacing> facing);
    void sendMirrorAnswer(const std::string& to, const std::string& mirrorId,
                          const std::string& sdp);
    void sendMirrorIce(const std::string& to, const MirrorIcePayload& candidate);
    void stopMirror(const std::string& on, const std::string& mirrorId, MirrorStopReason reason);
    std::string sendClipboard(const std::string& to, const std::string& text, bool manual,
                              bool sensitive) override;
    void sendClipboardAck(const std::string& to, const std::string& clipboardId, bool ok,
                          std::optional<ClipboardAckReason> reason) override;
    void requestClipboard(const std::string& from, const std::string& clipboardId);
    void respondToClipboard(const std::string& to, const std::string& clipboardId,
                            std::optional<std::string> text,
                            std::optional<ClipboardUnavailableReason> reason) override;
    void requestControl(const std::string& from, const std::string& controlId,
                        const std::string& mirrorId);
    void sendControlInput(const std::string& to, const std::string& controlId,
                          const std::vector<ControlEvent>& events);
    void stopControl(const std::string& on, const std::string& controlId, ControlStopReason reason);
    // Queries that wait for the strand: never call them from it.
    std::set<Capability> capabilities(const std::string& of) override;
    std::optional<std::string> appVersion(const std::string& of);
    CorDaBorda corDaBorda(const std::string& de);

    // Drag messages. With `exigindoAnuncio` a side-edge, start, cancel or refuse
    // message needs the peer to announce "drag" or "drag.computer"; a top or
    // bottom edge always needs "drag.edges".
    void sendDrag(const std::string& to, const DragMessage& message, bool exigindoAnuncio = true);
    // "drag.arrange" to a computer, without colour unless both sides mirror it.
    void sendDrag(const std::string& to, const DragArrangePayload& arrangement);
    // Replaces the device -> edge colour table and pushes the colours.
    void definirCoresDoArrasto(std::map<std::string, CorDaBorda> cores);

    // Issues a one-shot screen invitation and sends it to the device; the
    // future holds the payload sent, or a ScreenInviteError.
    std::future<ScreenInvitePayload> sendScreenInvite(const std::string& to, ScreenMode mode);
    // The same for a caller that must not block: `done` runs on the strand with
    // nothing on success, else the error.
    void sendScreenInvite(const std::string& to, ScreenMode mode,
                          std::function<void(std::exception_ptr)> done);

    // ---- cable loopback listener (loopback_listener.cpp) ----
    // Given to waiters when the listener closes before or after it was ready.
    class LoopbackListenerError : public Error {
      public:
        using Error::Error;
    };
    // Opens the TLS listener on 127.0.0.1 that the cable relay dials, on first
    // use, and gives its port to every caller; connections from any address
    // but 127.0.0.1 are closed unheard. Any thread. The future fails with the
    // credential's or the socket's error, or a LoopbackListenerError.
    std::future<std::uint16_t> startLoopbackListener();
    // The same for a caller that must not block: `done` runs on the strand with
    // the port and no error, or 0 and the error.
    using LoopbackPortDone = std::function<void(std::uint16_t port, std::exception_ptr error)>;
    void startLoopbackListener(LoopbackPortDone done);

  private:
    void openLoopbackListenerLocked();
    void stopLoopbackListenerLocked(const std::string& reason);
    ControlServer(asio::any_io_executor executor, Dependencies dependencies, Config config);

    // life cycle
    void listenOn(std::optional<std::uint16_t> port, bool fallback);
    std::unique_ptr<asio::ip::tcp::acceptor> bindAcceptor(std::uint16_t port,
                                                          std::error_code& error);
    // The listeners and their admissions, built once the server is shared:
    // their hooks hold it weakly.
    void makeListeners();
    std::shared_ptr<AdmissionListener> makeListener(AdmissionPolicy::Limits limits, bool cable);
    // The link has its place in `gate`: its connection and session start.
    void placeLink(std::unique_ptr<AdmissionGate::Newcomer> link, AdmissionTicket ticket);
    std::shared_ptr<Session> startSession(std::shared_ptr<Connection> connection,
                                          ConnectionOrigin origin, AdmissionTicket admission);
    // The link placed as `id` in `gate` closes: its place went to a waiter.
    void makeWayFor(const AdmissionGate* gate, AdmissionGate::Id id,
                    AdmissionPolicy::Duration stalled);
    // The admission took a link's whole message: its handshake moved on to
    // `next`, whose owed message counts up to its largest.
    void progressed(Session& session, HandshakeStep next);
    // The link is at `step` now: (re)starts the step's deadline, or stops
    // the last one for a step without.
    // `within`, when given, shortens the step's deadline.
    void enterHandshakeStep(const std::shared_ptr<Session>& session, HandshakeStep step,
                            std::optional<std::chrono::milliseconds> within = std::nullopt);
    // The link's verified pairing waits on the person from now, within
    // `within`; false when it was refused instead (pairingsAwaitingPerson).
    bool awaitPerson(const std::shared_ptr<Session>& session, const PendingPairing& pending,
                     const ControlMessage::DecodedEnvelope& decoded,
                     std::optional<std::chrono::milliseconds> within);
    // The link waited on the person for an invitation that is closed now: its
    // phone hears "window_closed" and the link ends, taking the question off
    // the screen.
    void endForClosedInvitation(Session& session, std::string reason);
    // Strand: the QR invitation closed early (used by a pairing, closed by the
    // user, its last failed proof, a new one shown), so whoever waits on the
    // person with its proof ends now rather than at its expiry.
    void invitationClosed();
    void leaveAdmission(Session& session);
    // The session placed as `id` in `gate`, while it holds that place: found
    // at once, as a crowd of thousands makes way and is asked after.
    std::shared_ptr<Session> admittedSession(const AdmissionGate* gate, AdmissionGate::Id id) const;
    // Takes the session's ticket, and its entry among the admitted.
    std::optional<AdmissionTicket> takeAdmission(Session& session);
    // Strand only: keeps the links of a paired session's device within
    // maxLinksPerDevice, closing one of its older links that may make way
    // (see maxLinksPerDevice), or refusing this one.
    void boundDeviceLinks(Session& session);
    // How long a link may give no sign of life before it counts as dead: a
    // link the heartbeat pings has let a ping go unanswered after
    // silentHeartbeatIntervals; one it never pings (a bulk link that only
    // uploads to us) only at the heartbeat's own timeout.
    std::chrono::nanoseconds deadAfter(const Session& session) const;
    void scheduleMemoryRelease();
    // Takes the event's payload: each event reaches its consumer once.
    void handle(ControlChannel::Event& event, const std::shared_ptr<Session>& session);
    void handleReady(const Bytes& fingerprint, Session& session);
    void handleScreenDetach(ControlChannel::ScreenDetach detach,
                            const std::shared_ptr<Session>& session);
    void publishAdvertisement(const DiscoveryRecord& record, std::uint16_t port);
    void forwardTransferEvents();

    // messages
    void handleControl(const Bytes& payload, const std::shared_ptr<Session>& session);
    void handleHello(const ControlMessage::DecodedEnvelope& decoded,
                     const std::shared_ptr<Session>& session);
    void attachBulkChannel(const HelloPayload& hello,
                           const ControlMessage::DecodedEnvelope& decoded,
                           const std::shared_ptr<Session>& session, bool mayWait = true);
    bool parkEarlyBulkHello(const HelloPayload& hello,
                            const ControlMessage::DecodedEnvelope& decoded,
                            const std::shared_ptr<Session>& session);
    void handleBulk(Bytes&& payload, const std::shared_ptr<Session>& session);
    void handleRouted(const ControlMessage::DecodedEnvelope& decoded,
                      const std::shared_ptr<Session>& session);
    // ---- dispatch: per-type handlers ----
    // "transfer.offer", "transfer.response", "transfer.complete" and
    // "transfer.cancel", once their gate passed.
    void handleTransferMessage(const ControlMessage::DecodedEnvelope& decoded,
                               const std::shared_ptr<Session>& session);
    void handlePairRequest(const ControlMessage::DecodedEnvelope& decoded,
                           const std::shared_ptr<Session>& session);
    void handlePairInvite(const ControlMessage::DecodedEnvelope& decoded,
                          const std::shared_ptr<Session>& session);
    // Whether the peer's claimed fingerprint text and device id are its certificate's.
    bool claimMatchesCertificate(const std::string& fingerprint, const std::string& deviceId,
                                 const Bytes& peerFingerprint) const;
    void refusePairing(Session& session, const ControlMessage::DecodedEnvelope& decoded,
                       PairingWindow::Rejection reason);
    // An accepted pairing's record reached the disk (no failure) or not:
    // the phone hears which. Strand.
    void pairingRecorded(const std::shared_ptr<Session>& session, TrustStore::RecordId id,
                         std::optional<std::string> failure);
    void handleClipboardPush(const ControlMessage::DecodedEnvelope& decoded, Session& session);
    // The payload-to-event types; false when the type is none of them.
    bool handleSimple(const ControlMessage::DecodedEnvelope& decoded, Session& session);
    void handleDrag(const ControlMessage::DecodedEnvelope& decoded, Session& session);
    void handleDragArrange(const ControlMessage::DecodedEnvelope& decoded, Session& session);
    void handleDragColor(const ControlMessage::DecodedEnvelope& decoded, Session& session);
    void handleScreenControl(const ControlMessage::DecodedEnvelope& decoded, Session& session);
    void replyMalformed(Session& session, const ControlMessage::DecodedEnvelope& decoded,
                        const std::string& what);
    void empurrarCor(Session& session);
    bool hasExtra(Capability capability) const;
    // Strand only: issues and sends a screen invitation, or throws ScreenInviteError.
    ScreenInvitePayload inviteToScreen(const std::string& to, ScreenMode mode);
    // Strand only: the device's control session when it announces one of the
    // required capabilities (none required: any); else null, logged.
    std::shared_ptr<Session> destinoDoEnvio(const std::string& deviceId, std::string_view type,
                                            const std::vector<Capability>& exigindoUmaDe);
    // Strand only: the device's control session, then one control frame on it.
    template <typename Payload>
    void sendToTrusted(const std::string& deviceId, std::string_view type, const Payload& payload,
                       const std::vector<Capability>& exigindoUmaDe = {});
    // Hops onto the strand, then sendToTrusted.
    template <typename Payload>
    void postToTrusted(const std::string& deviceId, std::string_view type, Payload payload,
                       std::vector<Capability> exigindoUmaDe = {});
    void endSession(const std::shared_ptr<Session>& session, const std::string& reason);

    // answers
    template <typename Payload>
    void sendMessage(Session& session, std::string_view type, const Payload& payload,
                     const std::optional<std::string>& replyTo, bool thenClose = false,
                     std::chrono::nanoseconds drain = {});
    HelloAckPayload helloAck(std::string sessionId, bool trusted) const;
    // Answers a "session.error" and ends the link (draining it for `drain`,
    // ControlChannel::sendControl).
    void refuse(Session& session, ErrorCode code, const std::string& message, bool retryable,
                std::chrono::nanoseconds drain = {});
    void refuseNotPaired(Session& session);
    void replyUnsupportedType(Session& session, const ControlMessage::DecodedEnvelope& decoded);
    void emit(Event event) { events_.emit(std::move(event)); }

    // outgoing dials (strand only, but for agendarDiscagem)
    void agendarDiscagem(const ServiceEndpoint& endpoint, const Bytes& fingerprint,
                         const std::shared_ptr<CaixaDaDiscagem>& caixa, AoAbrir aoAbrir);
    void abrirLigacaoDeSaida(const ServiceEndpoint& endpoint, const Bytes& fingerprint,
                             const std::shared_ptr<CaixaDaDiscagem>& caixa, AoAbrir aoAbrir);
    // Builds and registers an unstarted outgoing session; throws
    // TlsCredentialError when no TLS credential can be built.
    std::shared_ptr<Session> sessaoDeSaida(const ServiceEndpoint& endpoint,
                                           const Bytes& fingerprint);
    void iniciarSaida(const std::shared_ptr<Session>& session);
    // Dials the bulk link of a transfer over a control link this computer dialled.
    void discarBulk(const std::shared_ptr<Session>& controlSession, const std::string& transferId,
                    const std::string& token, BulkDirection direcao);
    void enviarHelloDeSaida(Session& session);
    // Messages that only dialled links read differently; true when handled.
    bool handleDialledControl(const ControlMessage::DecodedEnvelope& decoded,
                              const std::shared_ptr<Session>& session);
    void handleHelloAckDeSaida(const ControlMessage::DecodedEnvelope& decoded,
                               const std::shared_ptr<Session>& session);
    // ---- file transfers ----------------------------------------------------
    void handleTransferOffer(const ControlMessage::DecodedEnvelope& decoded,
                             const std::shared_ptr<Session>& session);
    void handleTransferResponse(const ControlMessage::DecodedEnvelope& decoded,
                                const std::shared_ptr<Session>& session);
    // Whether the link's certificate is that of the device the transfer
    // belongs to; logs the refusal otherwise.
    bool sentByOwner(const Session& session, const std::string& transferId, std::string_view type);
    // A received file did not match its digest: the device hears it as a
    // "transfer.cancel" on its control links, and the transfer's bulk links
    // close with it.
    void tellChecksumMismatch(const std::string& deviceId, const std::string& transferId);
    void answerOffer(const std::string& transferId, bool accept);
    void sendFilesOnStrand(const std::string& transferId, const std::string& to,
                           const std::vector<std::filesystem::path>& paths,
                           const std::optional<TransferPurpose>& purpose,
                           const std::optional<std::string>& dragId);
    struct PumpStep;
    struct DownloadPump;
    void pumpDownload(const std::shared_ptr<Session>& session, const std::string& transferId,
                      std::int64_t fileIndex);
    void fillPump(const std::shared_ptr<DownloadPump>& pump);
    // Asks the file work for the pump's next chunk; false once the transfer is gone.
    bool askForChunk(const std::shared_ptr<DownloadPump>& pump);
    void continuePump(const std::shared_ptr<DownloadPump>& pump, PumpStep step);
    void chunkWritten(const std::shared_ptr<DownloadPump>& pump, std::size_t size,
                      const std::optional<std::string>& error);
    void finishPumpedFile(const std::shared_ptr<DownloadPump>& pump);
    void receiveChunk(Bytes&& payload, const std::shared_ptr<Session>& session);
    void transferEnded(const std::string& transferId);
    // What ending a transfer leaves for the disk runs on that transfer's disk
    // queue, never where the caller serves the network.
    TransferCoordinator::FileWork onTransferQueue() const;
    void scheduleTransferSweep();

    const Log logger_ = Log::core("server");
    asio::any_io_executor ioExecutor_;
    asio::strand<asio::any_io_executor> strand_;
    Dependencies deps_;
    Config config_;
    // Whether the links' heartbeats tick on a timer: only on the system clock.
    bool heartbeatOnTimer_ = true;
    EventStream<Event> events_;

    // strand state
    std::optional<TlsParameters> tls_;
    // The network's listener and the cable's, each with its admission.
    std::shared_ptr<AdmissionListener> network_;
    std::shared_ptr<AdmissionListener> cable_;
    std::optional<DiscoveryRecord> record_;
    std::map<Uuid, std::shared_ptr<Session>> sessions_;
    // The sessions holding a place of an admission, by gate and place.
    std::map<std::pair<const AdmissionGate*, AdmissionGate::Id>, std::weak_ptr<Session>> admitted_;
    std::uint64_t aberturas_ = 0;
    std::uint64_t acceptCounter_ = 0;
    bool parado_ = false;
    bool warnedDeviceBound_ = false;
    std::shared_ptr<DeviceFrameBudgets> frameBudgets_ =
        std::make_shared<DeviceFrameBudgets>(maxUnfinishedFrameBytesPerDevice);
    std::unique_ptr<FreeMemoryRelease> memoryRelease_;  // strand only
    // Where paired devices finished their handshakes from lately: their
    // newcomers wait before strangers.
    RecentAddresses knownAddresses_{knownAddressCount};
    // Whether links waited for a place when the last release was asked for.
    std::shared_ptr<std::atomic<bool>> admissionCrowded_ = std::make_shared<std::atomic<bool>>();
    // Told by the QR invitation's window when it closes early.
    PairingWindow::Listening invitationClosing_;
    bool repassandoTransferencias_ = false;
    std::optional<TlsCredential> credentialIdentity_;   // built on first need, kept for life
    std::map<std::string, CorDaBorda> coresDoArrasto_;  // dispatch: device id -> edge colour
    // file transfers: where their file work runs; bulk hellos waiting for the
    // acceptance that records their token; the sweep of unclaimed transfers
    std::shared_ptr<TransferWork> transferWork_ = std::make_shared<TransferWork>();
    // What receiving bulk links handed to the disk and it has not written:
    // made with the first chunk; strand only, its count any thread.
    std::shared_ptr<ReceivingBacklog> receivingBacklog_;
    std::map<std::string, std::vector<std::function<void()>>> acceptancesInFlight_;
    // bulk hellos that came before the answer carrying their token (the two
    // travel on separate links); each waits at most earlyBulkHelloWait
    struct EarlyBulkHello {
        std::uint64_t id = 0;
        std::function<void()> resume;
        std::unique_ptr<asio::steady_timer> deadline;
    };
    static constexpr std::chrono::seconds earlyBulkHelloWait{10};
    std::multimap<std::string, EarlyBulkHello> earlyBulkHellos_;
    std::uint64_t earlyBulkHelloCounter_ = 0;
    std::unique_ptr<asio::steady_timer> transferSweep_;

    // cable loopback listener (strand)
    std::optional<TlsParameters> loopbackTls_;
    std::optional<std::uint16_t> loopbackPort_;
    std::vector<LoopbackPortDone> loopbackWaiters_;
    std::uint64_t loopbackGeneration_ = 0;

    mutable std::mutex capacidadesMutex_;
    std::map<std::string, std::set<Capability>> capacidades_;

    mutable std::mutex portMutex_;
    std::optional<std::uint16_t> port_;
    std::optional<SecIdentityFactory::Source> credentialSource_;
};

}  // namespace quorveline

#include <future>

#include <asio/post.hpp>

namespace quorveline {

template <typename Payload>
inline void ControlServer::sendMessage(Session& session, std::string_view type,
                                       const Payload& payload,
                                       const std::optional<std::string>& replyTo, bool thenClose,
                                       std::chrono::nanoseconds drain) {
    Bytes bytes;
    try {
        bytes = ControlMessage::encode(type, payload, replyTo, deps_.clock->now());
    } catch (const std::exception&) {
        return;  // a message that cannot be written is not sent
    }
    // Nor one larger than a frame: the link would end over it.
    if (bytes.size() > QuorvelineProtocol::maxFramePayload) {
        logger_.error("mensagem " + std::string(type) + " de " + std::to_string(bytes.size()) +
                      " bytes não cabe num frame; não enviada");
        return;
    }
    session.channel->sendControl(bytes, thenClose, drain);
}

template <typename Payload>
inline void ControlServer::sendToTrusted(const std::string& deviceId, std::string_view type,
                                         const Payload& payload,
                                         const std::vector<Capability>& exigindoUmaDe) {
    if (auto session = destinoDoEnvio(deviceId, type, exigindoUmaDe))
        sendMessage(*session, type, payload, std::nullopt);
}

template <typename Payload>
inline void ControlServer::postToTrusted(const std::string& deviceId, std::string_view type,
                                         Payload payload, std::vector<Capability> exigindoUmaDe) {
    asio::post(strand_, [weak = weak_from_this(), deviceId, type = std::string(type),
                         payload = std::move(payload), exigindoUmaDe = std::move(exigindoUmaDe)] {
        if (auto self = weak.lock())
            self->sendToTrusted(deviceId, type, payload, exigindoUmaDe);
    });
}

template <typename F>
auto ControlServer::inspect(F probe) {
    using R = decltype(probe());
    std::promise<R> promise;
    auto future = promise.get_future();
    asio::post(strand_, [&] {
        if constexpr (std::is_void_v<R>) {
            probe();
            promise.set_value();
        } else {
            promise.set_value(probe());
        }
    });
    return future.get();
}

}  // namespace quorveline
