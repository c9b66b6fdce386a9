/*
 * Runs the client side of a control link: it connects to an endpoint over TLS, accepts only the
 * pinned certificate, says hello and turns what the server answers into events. Control passes
 * from connect() through openChannel() to a ControlChannel, whose events reach handle() on the
 * strand and fan out from there by message type. Sends go the other way, through whatever channel
 * is current, and are dropped when there is none. The channel, the pending socket and the
 * disconnect flag are shared with callers' threads under channelMutex_, while the end-of-stream
 * flag belongs to the strand. Consumers must attach to events() before connect().
 */
#include "QuorvelineCore/session/control_client.h"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/pairing_code.h"
#include "QuorvelineCore/identity/pairing_proof.h"
#include "QuorvelineCore/identity/tls_configuration.h"
#include "QuorvelineCore/protocol/capability.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/session/tls_connection.h"

namespace quorveline {

std::shared_ptr<ControlClient> ControlClient::create(
    asio::any_io_executor executor, CertificateIdentity identity, std::string displayName,
    std::string appVersion, Bytes expectedServerFingerprint, std::shared_ptr<TrustStore> trustStore,
    std::shared_ptr<const Clock> clock) {
    // The constructor is private, so std::make_shared cannot reach it. The object must be owned by
    // a shared_ptr because connect() and openChannel() rely on weak_from_this().
    return std::shared_ptr<ControlClient>(new ControlClient(
        std::move(executor), std::move(identity), std::move(displayName), std::move(appVersion),
        std::move(expectedServerFingerprint), std::move(trustStore), std::move(clock)));
}

// The executor is copied, not moved, because both ioExecutor_ and strand_ are built from it. A
// null clock falls back to the system clock, so clock_ can be used without a check.
ControlClient::ControlClient(asio::any_io_executor executor, CertificateIdentity identity,
                             std::string displayName, std::string appVersion,
                             Bytes expectedServerFingerprint,
                             std::shared_ptr<TrustStore> trustStore,
                             std::shared_ptr<const Clock> clock)
    : ioExecutor_(executor),
      strand_(asio::make_strand(executor)),
      identity_(std::move(identity)),
      displayName_(std::move(displayName)),
      appVersion_(std::move(appVersion)),
      expectedServerFingerprint_(std::move(expectedServerFingerprint)),
      trustStore_(std::move(trustStore)),
      clock_(clock ? std::move(clock) : SystemClock::shared()) {}

// The handlers of a connection attempt hold only weak references, so the client can be destroyed
// while one is under way. Closing the socket here cuts a pending connect short; its handler then
// fails to lock the client and returns without reporting.
ControlClient::~ControlClient() {
    std::lock_guard lock(channelMutex_);
    if (channel_)
        channel_->close();
    if (pendingSocket_) {
        std::error_code ignored;
        pendingSocket_->close(ignored);
    }
}

std::string ControlClient::expectedDeviceId() const {
    try {
        return DeviceIdentifier::deviceId(expectedServerFingerprint_);
    } catch (const std::exception&) {
        return {};  // a pin of the wrong length matches no device id
    }
}

std::shared_ptr<ControlChannel> ControlClient::currentChannel() const {
    std::lock_guard lock(channelMutex_);
    return channel_;
}

// ---- opening a link --------------------------------------------------------------

void ControlClient::openChannel(const Endpoint& endpoint, std::shared_ptr<MismatchBox> box,
                                ChannelReady ready, ChannelFailed failed) {
    // The credential error is the caller's: build it before anything starts.
    auto credential = SecIdentityFactory::makeIdentity(identity_);
    // The callback captures a copy of the pin and the shared box, never the client, so it does not
    // depend on the client's lifetime. A refusal only tells TLS "no"; the box carries the refused
    // fingerprint to handle(), which can then name the mismatch. With a null box the refusal is
    // the same but nothing is recorded.
    auto verify = [expected = expectedServerFingerprint_, box](std::span<const std::uint8_t> fp) {
        if (DeviceIdentifier::fingerprintsEqual(fp, expected))
            return true;
        if (box) {
            std::lock_guard lock(box->mutex);
            box->fingerprint = Bytes(fp.begin(), fp.end());
        }
        return false;
    };
    auto parameters = std::make_shared<TlsParameters>(
        TLSConfiguration::clientParameters(credential.identity, std::move(verify)));
    // The handler below captures the resolver because destroying it would cancel the lookup.
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(strand_);
    auto socket = std::make_shared<asio::ip::tcp::socket>(strand_);
    {
        // Publishing the socket lets disconnect() and the destructor reach an attempt that has not
        // finished. An occupied slot is left alone, so a later link does not displace the first
        // one's socket.
        std::lock_guard lock(channelMutex_);
        if (!pendingSocket_)
            pendingSocket_ = socket;
    }
    resolver->async_resolve(
        endpoint.host, std::to_string(endpoint.port),
        asio::bind_executor(strand_, [weak = weak_from_this(), resolver, socket, parameters, ready,
                                      failed](std::error_code error,
                                              asio::ip::tcp::resolver::results_type results) {
            auto self = weak.lock();
            if (!self)
                return;
            // An empty result with no error code needs its own text, since error.message() would
            // then describe success.
            if (error || results.empty()) {
                failed(error ? error.message() : "endereço não encontrado");
                return;
            }
            // The first resolved address is the one used: for a host that resolves to A and B, the
            // link goes to A.
            const auto target = results.begin()->endpoint();
            // Opened by hand instead of by async_connect, so that configureSocket() can act on the
            // socket before the connection starts. The error variable is reused: open() clears it
            // on success, and on failure both the configuration and the connect are skipped.
            socket->open(target.protocol(), error);
            if (!error)
                parameters->configureSocket(*socket);
            if (error) {
                failed(error.message());
                return;
            }
            socket->async_connect(
                target, asio::bind_executor(self->strand_, [weak, socket, parameters, ready,
                                                            failed](std::error_code error) {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    if (error) {
                        failed(error.message());
                        return;
                    }
                    // The move empties the socket that pendingSocket_ still points to. From here a
                    // disconnect() can no longer stop the link by closing that socket; the
                    // disconnected_ flag, read in connect()'s callback, does it instead.
                    auto connection = TlsConnection::create(self->strand_, std::move(*socket),
                                                            parameters->sharedContext(),
                                                            TlsConnection::Role::client);
                    ready(ControlChannel::create(std::move(connection), heartbeat, self->clock_));
                }));
        }));
}

void ControlClient::connect(const Endpoint& endpoint) {
    std::weak_ptr<ControlClient> weak = weak_from_this();
    openChannel(
        endpoint, mismatchBox_,
        [weak](std::shared_ptr<ControlChannel> channel) {
            auto self = weak.lock();
            if (!self)
                return;
            bool disconnected = false;
            {
                // Clearing the pending socket, reading the flag and publishing the channel happen
                // under one lock, so a concurrent disconnect() cannot fall between them. Either it
                // came first and the flag is seen here, or it comes later and finds channel_ to
                // close.
                std::lock_guard lock(self->channelMutex_);
                self->pendingSocket_.reset();
                disconnected = self->disconnected_;
                if (!disconnected)
                    self->channel_ = channel;
            }
            // The channel was neither published nor started, so it would report nothing by itself;
            // the closing event has to be emitted here.
            if (disconnected) {
                self->finish(Closed{});
                return;
            }
            // The channel reports on this strand: its events run here, in order.
            channel->events().attach(inlinePoster(), [weak](const ControlChannel::Event& event) {
                if (auto self = weak.lock())
                    self->handle(event);
            });
            // Started last, once the handler is attached and channel_ is set: on Ready, handle()
            // looks the channel up through currentChannel() to send the hello.
            channel->start();
        },
        [weak](const std::string& reason) {
            auto self = weak.lock();
            if (!self)
                return;
            // A socket closed by disconnect() also ends up here, as an error. The flag tells the
            // two cases apart: a cancelled connect is reported as Closed, a refused one as Failed
            // with its reason.
            bool disconnected = false;
            {
                std::lock_guard lock(self->channelMutex_);
                self->pendingSocket_.reset();
                disconnected = self->disconnected_;
            }
            if (disconnected)
                self->finish(Closed{});
            else
                self->finish(Failed{reason});
        });
}

// Moving channel_ out makes currentChannel() return null at once, so later sends are dropped, and
// a second call finds no channel to close. The flag stays set for good. During name lookup the
// socket is not open yet and closing it stops nothing; the attempt then runs on until connect()'s
// callback sees the flag.
void ControlClient::disconnect() {
    std::shared_ptr<ControlChannel> channel;
    {
        std::lock_guard lock(channelMutex_);
        disconnected_ = true;
        channel = std::move(channel_);
        if (pendingSocket_) {
            // Still connecting: the socket's close makes the attempt end as closed.
            asio::post(strand_, [socket = pendingSocket_] {
                std::error_code ignored;
                socket->close(ignored);
            });
        }
    }
    if (channel) {
        channel->close();
        // Nothing else owns the channel: keep it until its close has run (the
        // close is already queued on the same strand).
        asio::post(strand_, [channel] {});
    }
}

// ---- events ------------------------------------------------------------------------

void ControlClient::yield(Event event) {
    // Frames may still arrive after the stream has ended, for instance after failLink(); their
    // events are dropped here.
    if (!ended_)
        events_.emit(std::move(event));
}

// The first ending wins and later ones are ignored, so a consumer gets one final event. Call it on
// the strand, as ended_ has no lock.
void ControlClient::finish(Event last) {
    if (ended_)
        return;
    events_.emit(std::move(last));
    ended_ = true;
}

void ControlClient::failLink(const std::string& reason) {
    // The order matters: finishing first makes our reason the final event, and the Closed that
    // follows from closing the channel is then ignored by finish().
    finish(Failed{reason});
    if (auto channel = currentChannel())
        channel->close();
}

// Called on the strand for each channel event. Frames of a type other than control are ignored,
// and whatever is not Ready, a frame or Failed counts as closed.
void ControlClient::handle(const ControlChannel::Event& event) {
    if (const auto* ready = std::get_if<ControlChannel::Ready>(&event)) {
        yield(Connected{ready->peerFingerprint});
        if (auto channel = currentChannel())
            sendHello(*channel, ChannelRole::control, std::nullopt, std::nullopt);
    } else if (const auto* frame = std::get_if<Frame>(&event)) {
        if (frame->type == FrameType::control)
            handleControl(frame->payload);
    } else if (const auto* failed = std::get_if<ControlChannel::Failed>(&event)) {
        std::optional<Bytes> presented;
        {
            std::lock_guard lock(mismatchBox_->mutex);
            // Takes the fingerprint and empties the box. If verification refused a certificate,
            // the channel's general failure is reported as FingerprintMismatch with both
            // fingerprints; otherwise the box is empty and the channel's own reason is passed on.
            presented = std::exchange(mismatchBox_->fingerprint, std::nullopt);
        }
        if (presented)
            finish(FingerprintMismatch{expectedServerFingerprint_, *presented});
        else
            finish(Failed{failed->reason});
    } else {
        finish(Closed{});
    }
}

void ControlClient::sendHello(ControlChannel& channel, ChannelRole role,
                              std::optional<std::string> bulkToken,
                              std::optional<BulkDirection> direction) {
    HelloPayload hello;
    hello.versions = {QuorvelineProtocol::version};
    hello.role = role;
    hello.deviceId = identity_.deviceId();
    hello.displayName = displayName_;
    hello.platform = Platform::macos;
    hello.appVersion = appVersion_;
    // A bulk link announces nothing.
    if (role == ChannelRole::control)
        hello.capabilities = supportedCapabilities();
    hello.bulkToken = std::move(bulkToken);
    hello.direction = direction;
    // An exception from encoding or sending stops here instead of escaping into the channel's
    // event callback.
    try {
        channel.sendControl(
            ControlMessage::encode(MessageType::hello, hello, std::nullopt, clock_->now()));
    } catch (const std::exception&) {
    }
}

// Decoding takes two steps: peek() reads the envelope, then the type decides which payload to
// decode. An unreadable envelope is logged and the link stays up. A known type whose payload does
// not decode produces no event.
void ControlClient::handleControl(const Bytes& payload) {
    ControlMessage::DecodedEnvelope decoded;
    try {
        decoded = ControlMessage::peek(payload);
    } catch (const std::exception&) {
        logFolded(logger_, "cliente.resposta-ilegível", "resposta ilegível do servidor",
                  LogLevel::error, "respostas ilegíveis");
        return;
    }
    const std::string& type = decoded.envelope.type;
    if (type == MessageType::helloAck) {
        handleHelloAck(decoded);
    } else if (type == MessageType::pairResult) {
        handlePairResult(decoded);
    } else if (type == MessageType::deviceState) {
        if (auto p = ControlMessage::tryPayload<DeviceStatePayload>(decoded))
            yield(DeviceState{*p});
    } else if (type == MessageType::transferOffer) {
        if (auto p = ControlMessage::tryPayload<TransferOfferPayload>(decoded))
            yield(TransferOffer{*p});
    } else if (type == MessageType::transferResponse) {
        // The envelope's re travels along as replyTo, so the consumer can tell which message is
        // being answered.
        if (auto p = ControlMessage::tryPayload<TransferResponsePayload>(decoded))
            yield(TransferResponse{*p, decoded.envelope.re});
    } else if (type == MessageType::error) {
        if (auto p = ControlMessage::tryPayload<ErrorPayload>(decoded))
            yield(ProtocolError{*p});
    } else {
        // The type is text chosen by the peer, so it is escaped, with a length limit, before it
        // reaches the log. All unknown types share one folding key.
        logFolded(logger_, "cliente.tipo-ignorado",
                  "tipo ignorado: " + escapePeerText(type, peerTextLogLimit), LogLevel::debug,
                  "tipos ignorados");
    }
}

void ControlClient::handleHelloAck(const ControlMessage::DecodedEnvelope& decoded) {
    auto ack = ControlMessage::tryPayload<HelloAckPayload>(decoded);
    if (!ack)
        return;
    // The pin proves who answers; a device id that is not that certificate's
    // would make us record or show someone else.
    if (ack->deviceId != expectedDeviceId()) {
        logger_.error("hello_ack com deviceId que não confere com o certificado");
        failLink("deviceId do hello_ack não confere com o certificado");
        return;
    }
    yield(HandshakeCompleted{*ack});
}

void ControlClient::handlePairResult(const ControlMessage::DecodedEnvelope& decoded) {
    auto result = ControlMessage::tryPayload<PairResultPayload>(decoded);
    if (!result)
        return;
    // The id is compared only for a success that carries one. A refusal goes straight to the
    // consumer, and a success without an id is reported too, but persist() stores nothing for it.
    if (result->ok && result->deviceId && *result->deviceId != expectedDeviceId()) {
        logger_.error("pair.result com deviceId que não confere com o certificado");
        failLink("deviceId do pair.result não confere com o certificado");
        return;
    }
    // Storing comes before the event, so when the consumer sees PairingResult the attempt to
    // record the peer has already been made.
    if (result->ok)
        persist(*result);
    yield(PairingResult{*result});
}

void ControlClient::persist(const PairResultPayload& result) {
    if (!trustStore_ || !result.deviceId)
        return;
    TrustedPeer peer;
    peer.deviceId = *result.deviceId;
    // The pinned fingerprint is the one the TLS handshake proved.
    peer.fingerprint = DeviceIdentifier::base64URLEncode(expectedServerFingerprint_);
    // The name and platform are optional in the result: without a name the peer is listed under
    // its device id, and without a platform as unknown.
    peer.displayName = result.displayName.value_or(*result.deviceId);
    peer.platform = result.platform.value_or(Platform::unknown);
    peer.pairedAt = epochMillis(clock_->now());
    // A failed write is only logged. The pairing is still reported as successful, though the peer
    // has not been recorded.
    try {
        trustStore_->add(peer);
    } catch (const std::exception& error) {
        logger_.error(std::string("pareou e não gravou: ") + error.what());
    }
}

// ---- sends ------------------------------------------------------------------------

void ControlClient::sendBytes(const Bytes& message) {
    if (auto channel = currentChannel())
        channel->sendControl(message);
}

// The code is computed locally from the two fingerprints, so it is returned even when there is no
// channel and the invitation was dropped. Our own fingerprint goes first here, while the proof in
// requestPairing() takes the server's first; keep each order.
std::string ControlClient::invitePairing() {
    PairInvitePayload invite;
    invite.deviceId = identity_.deviceId();
    invite.displayName = displayName_;
    invite.platform = Platform::macos;
    invite.appVersion = appVersion_;
    invite.capabilities = supportedCapabilities();
    invite.fingerprint = DeviceIdentifier::base64URLEncode(identity_.fingerprint());
    send(MessageType::pairInvite, invite);
    return PairingCode::compute(identity_.fingerprint(), expectedServerFingerprint_);
}

// Only the proof derived from the token goes into the request, not the token itself. The outcome
// arrives later as a pair result, handled by handlePairResult().
void ControlClient::requestPairing(const Bytes& token) {
    const Bytes proof =
        PairingProof::compute(token, expectedServerFingerprint_, identity_.fingerprint());
    PairRequestPayload request;
    request.deviceId = identity_.deviceId();
    request.displayName = displayName_;
    request.platform = Platform::macos;
    request.appVersion = appVersion_;
    request.capabilities = supportedCapabilities();
    request.fingerprint = DeviceIdentifier::base64URLEncode(identity_.fingerprint());
    request.proof = DeviceIdentifier::base64URLEncode(proof);
    send(MessageType::pairRequest, request);
}

void ControlClient::sendDeviceState(const DeviceStatePayload& state) {
    send(MessageType::deviceState, state);
}

// Returns without waiting for an answer; a response from the server surfaces as a TransferResponse
// event.
void ControlClient::offerTransfer(const TransferOfferPayload& offer) {
    send(MessageType::transferOffer, offer);
}

void ControlClient::completeFile(const std::string& transferId, std::int64_t fileIndex,
                                 const std::string& sha256) {
    send(MessageType::transferComplete, TransferCompletePayload{transferId, fileIndex, sha256});
}

}  // namespace quorveline
