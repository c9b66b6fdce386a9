#pragma once

#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvelineCore/admission/admission_gate.h"
#include "QuorvelineCore/discovery/service_endpoint.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/protocol/capability.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"
#include "QuorvelineCore/protocol/platform.h"
#include "QuorvelineCore/protocol/session_messages.h"
#include "QuorvelineCore/screen/screen_handoff.h"
#include "QuorvelineCore/session/caixa_da_discagem.h"
#include "QuorvelineCore/session/control_channel.h"
#include "QuorvelineCore/session/pending_pairing.h"
#include "QuorvelineCore/session/receiving_backlog.h"
#include "QuorvelineCore/session/step_deadline.h"

namespace quorveline {

class OutgoingTlsConnection;

// Where an accepted link is in its handshake, and with it what it owes
// (ControlServer::handshakeSteps).
enum class HandshakeStep { clientHello, tls, hello, pairing, answer };

// The control server's record of one accepted or dialled connection. Created, read and
// changed only on the server's strand.
class ControlServerSession {
  public:
    explicit ControlServerSession(std::shared_ptr<ControlChannel> channel)
        : channel(std::move(channel)) {}

    // A dial still waiting on this session learns that the session is gone.
    ~ControlServerSession() { retomarDiscagem("sessão descartada"); }

    ControlServerSession(const ControlServerSession&) = delete;
    ControlServerSession& operator=(const ControlServerSession&) = delete;

    const std::shared_ptr<ControlChannel> channel;
    std::optional<Bytes> peerFingerprint;
    bool isTrusted = false;
    std::optional<std::string> deviceId;
    std::optional<std::string> displayName;
    std::optional<Platform> platform;
    std::vector<Capability> capabilities;
    std::optional<std::string> appVersion;
    std::uint64_t abertura = 0;  // opening rank; the newest control session of a device wins
    std::optional<CorDaBorda> corEnviada;        // the edge colour last pushed to the peer
    CorDaBorda corRecebida = CorDaBorda::white;  // the edge colour the peer last reported
    std::optional<PendingPairing> pending;
    std::optional<std::string> pairRequestId;
    // The QR invitation a phone's pending request proved (PairingWindow::Open):
    // the request waits only while that invitation is open.
    std::optional<std::uint64_t> provedInvitation;
    // An accepted pairing whose record is on its way to the disk: the phone
    // hears "ok" once it is there, or the failure once the wait is over.
    // While it waits the request stays pending and cannot be answered again.
    // Dropped unanswered (the link ended, the server stopped), it takes the
    // record back, so that no file keeps a pairing its phone never heard of.
    struct PairingRecord {
        PairingRecord(std::shared_ptr<TrustStore> store, TrustStore::RecordId id, TrustedPeer peer,
                      std::optional<std::string> replyTo)
            : store(std::move(store)), id(id), peer(std::move(peer)), replyTo(std::move(replyTo)) {}
        ~PairingRecord() {
            if (store)
                store->withdraw(id);
        }
        PairingRecord(const PairingRecord&) = delete;
        PairingRecord& operator=(const PairingRecord&) = delete;

        std::shared_ptr<TrustStore> store;  // reset once the outcome is known
        TrustStore::RecordId id;
        TrustedPeer peer;
        std::optional<std::string> replyTo;  // the request's reference
        std::unique_ptr<asio::steady_timer> deadline;
    };
    std::unique_ptr<PairingRecord> recording;
    std::set<std::string> pendingTransferIds;
    std::map<std::string, std::string> offerEnvelopeIds;
    ChannelRole channelRole = ChannelRole::control;
    std::optional<std::string> bulkTransferId;
    // The token that bound this bulk link: its chunks and its end belong to
    // that attempt of the transfer only.
    std::optional<std::string> bulkToken;
    BulkDirection bulkDirection = BulkDirection::upload;
    std::optional<std::string> origin;
    ConnectionOrigin listenerOrigin = ConnectionOrigin::network();

    // Admission bookkeeping: an accepted link holds a place of its listener's
    // admission from the moment it got one until it is known to be paired;
    // each step of its handshake (ControlServer::handshakeSteps) has its
    // deadline until the link is paired or waits on the person.
    std::optional<AdmissionTicket> admission;
    // The address the network's admission counted it under.
    std::string admittedFrom;
    HandshakeStep step = HandshakeStep::clientHello;
    std::uint64_t acceptOrder = 0;
    std::unique_ptr<StepDeadline> helloDeadline;
    // Why the server itself ended the link, overriding the channel's reason.
    std::optional<std::string> endReason;

    // Dialled links. `saida` marks a link this computer dialled.
    using AoAbrir = std::function<void(const std::string& deviceId,
                                       const std::optional<ServiceEndpoint>& endpoint)>;
    std::optional<ServiceEndpoint> saida;                   // the endpoint dialled
    std::shared_ptr<OutgoingTlsConnection> conexaoDeSaida;  // to read the end actually reached
    std::optional<ServiceEndpoint> enderecoResolvido;       // that end, when the hello went out
    std::optional<std::string> tokenDeSaida;                // the bulk token a bulk dial presents
    bool abriu = false;                                     // the peer's hello_ack was accepted
    std::optional<FimDaLigacao> fimDaLigacao;               // why it did not open, recorded first
    std::shared_ptr<CaixaDaDiscagem> fimDaDiscagem;         // the waiting dial, if any
    AoAbrir aoAbrir;                                        // called once the control link opened
    std::shared_ptr<asio::steady_timer> prazoDoHelloAck;    // the hello_ack deadline

    // Resumes the waiting dial once: caiu when the link had opened, else the
    // recorded ending, else naoConectou with the given reason.
    void retomarDiscagem(const std::string& motivo) {
        if (!fimDaDiscagem)
            return;
        if (abriu)
            fimDaDiscagem->retomar(FimDaLigacao::caiu(motivo));
        else
            fimDaDiscagem->retomar(fimDaLigacao.value_or(FimDaLigacao::naoConectou(motivo)));
    }

    // A receiving bulk link's chunks are written off the strand; `share`
    // counts the bytes handed over and not yet written, in the server's
    // ReceivingBacklog, which holds reading until the disk catches up. Made
    // with the first chunk.
    struct BulkBacklog {
        std::shared_ptr<ReceivingBacklog::Link> share;
        std::atomic<bool> failed{false};
    };
    std::shared_ptr<BulkBacklog> bulkBacklog = std::make_shared<BulkBacklog>();
    // Chunks without bytes that moved nothing on, since the last one with
    // bytes or the last message.
    std::size_t emptyChunksInARow = 0;
    // Files whose closing chunk without bytes came on this link; a file has
    // one, so a second counts as moving nothing on.
    std::set<std::int64_t> filesEndedWithoutBytes;

    // Paired: the link is trusted and a device id is known.
    bool isPaired() const { return isTrusted && deviceId.has_value(); }
};

}  // namespace quorveline
