#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/discovery/service_endpoint.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/device_state_message.h"
#include "QuorvelineCore/protocol/pairing_messages.h"
#include "QuorvelineCore/protocol/session_messages.h"
#include "QuorvelineCore/protocol/transfer_messages.h"
#include "QuorvelineCore/session/control_channel.h"
#include "QuorvelineCore/transfer/bulk_chunk.h"
#include "QuorvelineCore/transfer/file_receiver.h"

namespace quorveline {

// This computer's outgoing control link to another device's control server,
// pinned to the certificate fingerprint that device advertised. The application
// uses it to invite a computer to pair; the other operations are the client
// half of the protocol.
//
// Everything the link does runs on the client's strand, which the link's
// connection shares; the public operations may be called from any one thread.
class ControlClient : public std::enable_shared_from_this<ControlClient> {
  public:
    struct Endpoint {
        std::string host;  // a name or a numeric address
        std::uint16_t port = 0;
        static Endpoint of(const ServiceEndpoint& service) {
            return {service.address.empty() ? service.host : service.address, service.port};
        }
        friend bool operator==(const Endpoint&, const Endpoint&) = default;
    };

    struct Connected {
        Bytes serverFingerprint;
        friend bool operator==(const Connected&, const Connected&) = default;
    };
    struct HandshakeCompleted {
        HelloAckPayload ack;
        friend bool operator==(const HandshakeCompleted&, const HandshakeCompleted&) = default;
    };
    struct PairingResult {
        PairResultPayload result;
        friend bool operator==(const PairingResult&, const PairingResult&) = default;
    };
    struct DeviceState {
        DeviceStatePayload state;
        friend bool operator==(const DeviceState&, const DeviceState&) = default;
    };
    struct ProtocolError {
        ErrorPayload error;
        friend bool operator==(const ProtocolError&, const ProtocolError&) = default;
    };
    struct TransferResponse {
        TransferResponsePayload response;
        std::optional<std::string> replyTo;
        friend bool operator==(const TransferResponse&, const TransferResponse&) = default;
    };
    struct TransferOffer {
        TransferOfferPayload offer;
        friend bool operator==(const TransferOffer&, const TransferOffer&) = default;
    };
    // The last three end the stream.
    struct FingerprintMismatch {
        Bytes expected;
        Bytes actual;
        friend bool operator==(const FingerprintMismatch&, const FingerprintMismatch&) = default;
    };
    struct Failed {
        std::string reason;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Closed {
        friend bool operator==(const Closed&, const Closed&) = default;
    };
    using Event =
        std::variant<Connected, HandshakeCompleted, PairingResult, DeviceState, ProtocolError,
                     TransferResponse, TransferOffer, FingerprintMismatch, Failed, Closed>;

    // The end report of a bulk link: empty on success.
    using BulkCompletion = std::function<void(const std::optional<std::string>& error)>;
    // The next chunk to upload; none when every byte is sent. May throw.
    using Produce = std::function<std::optional<BulkChunk>()>;
    // The payload of a last control message, or none. May throw.
    using Finalize = std::function<std::optional<Bytes>()>;

    static constexpr Heartbeat heartbeat{std::chrono::seconds{5}, std::chrono::seconds{30}};

    static std::shared_ptr<ControlClient> create(asio::any_io_executor executor,
                                                 CertificateIdentity identity,
                                                 std::string displayName, std::string appVersion,
                                                 Bytes expectedServerFingerprint,
                                                 std::shared_ptr<TrustStore> trustStore,
                                                 std::shared_ptr<const Clock> clock = nullptr);
    ~ControlClient();

    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // One consumer; attach it before connect().
    EventStream<Event>& events() { return events_; }

    // Opens the link; every outcome arrives as an event. Throws the credential's
    // TlsCredentialError, and then nothing else happens. One call per client.
    void connect(const Endpoint& endpoint);
    // Sends "pair.invite" (when linked) and returns the six-digit code both
    // sides show.
    std::string invitePairing();
    // "pair.request" with the proof of the 32-byte invitation token.
    void requestPairing(const Bytes& token);
    void sendDeviceState(const DeviceStatePayload& state);
    void offerTransfer(const TransferOfferPayload& offer);
    void completeFile(const std::string& transferId, std::int64_t fileIndex,
                      const std::string& sha256);
    template <json::Record Payload>
    void send(std::string_view type, const Payload& payload);
    void disconnect();

    // Bulk links to the server (each with its own connection). `sendBulk`
    // uploads with a token the server minted; `acceptTransfer` accepts the
    // server's offer, mints the token and downloads into `receiver`. Both throw
    // the credential's error; the completion runs once, on the strand.
    void sendBulk(const Endpoint& endpoint, const std::string& bulkToken, Produce produce,
                  Finalize finalize, BulkCompletion completion);
    void acceptTransfer(const Endpoint& endpoint, const std::string& transferId,
                        std::shared_ptr<FileReceiver> receiver, std::int64_t fileCount,
                        BulkCompletion completion);

  private:
    struct MismatchBox {
        std::mutex mutex;
        std::optional<Bytes> fingerprint;
    };
    struct BulkSendState;
    struct BulkDownloadState;
    using ChannelReady = std::function<void(std::shared_ptr<ControlChannel>)>;
    using ChannelFailed = std::function<void(const std::string&)>;

    ControlClient(asio::any_io_executor executor, CertificateIdentity identity,
                  std::string displayName, std::string appVersion, Bytes expectedServerFingerprint,
                  std::shared_ptr<TrustStore> trustStore, std::shared_ptr<const Clock> clock);

    // Resolves and connects TCP, then wraps the socket in a pinned TLS channel
    // (not started); `failed` gets the reason when no channel can be made.
    void openChannel(const Endpoint& endpoint, std::shared_ptr<MismatchBox> box, ChannelReady ready,
                     ChannelFailed failed);
    void openBulkLink(const Endpoint& endpoint, ChannelReady keep,
                      std::function<void(ControlChannel::Event&)> onEvent, ChannelFailed failed);
    void handle(const ControlChannel::Event& event);
    void handleControl(const Bytes& payload);
    void handleHelloAck(const ControlMessage::DecodedEnvelope& decoded);
    void handlePairResult(const ControlMessage::DecodedEnvelope& decoded);
    void persist(const PairResultPayload& result);
    // Ends the link with a failure of our own.
    void failLink(const std::string& reason);
    void finish(Event last);
    void yield(Event event);
    void sendHello(ControlChannel& channel, ChannelRole role, std::optional<std::string> bulkToken,
                   std::optional<BulkDirection> direction);
    void sendBytes(const Bytes& message);
    std::shared_ptr<ControlChannel> currentChannel() const;
    // The id the pinned certificate stands for.
    std::string expectedDeviceId() const;

    void bulkSendEvent(const std::shared_ptr<BulkSendState>& state,
                       const ControlChannel::Event& event);
    void pullChunk(const std::shared_ptr<BulkSendState>& state);
    void sendFinalAndClose(const std::shared_ptr<BulkSendState>& state);
    void bulkDownloadEvent(const std::shared_ptr<BulkDownloadState>& state,
                           ControlChannel::Event& event);
    void bulkDownloadFrame(const std::shared_ptr<BulkDownloadState>& state, Frame& frame);
    // Runs `then` on the strand once the file work queued so far has run.
    void afterFileWork(const std::shared_ptr<BulkDownloadState>& state, std::function<void()> then);

    const Log logger_ = Log::core("client");
    asio::any_io_executor ioExecutor_;
    asio::strand<asio::any_io_executor> strand_;
    const CertificateIdentity identity_;
    const std::string displayName_;
    const std::string appVersion_;
    const Bytes expectedServerFingerprint_;
    const std::shared_ptr<TrustStore> trustStore_;
    const std::shared_ptr<const Clock> clock_;
    EventStream<Event> events_;
    const std::shared_ptr<MismatchBox> mismatchBox_ = std::make_shared<MismatchBox>();

    mutable std::mutex channelMutex_;
    std::shared_ptr<ControlChannel> channel_;
    bool disconnected_ = false;
    std::shared_ptr<asio::ip::tcp::socket> pendingSocket_;
    // Strand only.
    bool ended_ = false;
};

template <json::Record Payload>
void ControlClient::send(std::string_view type, const Payload& payload) {
    Bytes message;
    try {
        message = ControlMessage::encode(type, payload, std::nullopt, clock_->now());
    } catch (const std::exception&) {
        return;  // a message that cannot be written is not sent
    }
    sendBytes(message);
}

}  // namespace quorveline
