/*
 * Runs the sending side of a transfer from the connection request through the UKEY2 key exchange
 * to the paired-key steps and the receiver's consent. begin() sends the first two frames; from
 * then on processReceivedFrame() picks the handler by currentState_, and the handlers send the
 * next message before they move the state on. Frames are plain until the connection response has
 * been read, and go through the secure channel after it. Exceptions from the handlers end in
 * failWithCurrentException(), which closes the connection, and finalReported_ lets the delegate
 * hear one final outcome, success or failure.
 */
#include "NearbyShare/sender/outbound_nearby_connection.h"

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/engine/parse_message.h"
#include "NearbyShare/engine/ukey2_keys.h"
#include "NearbyShare/model/endpoint_info.h"
#include "NearbyShare/proto/offline_wire_formats.pb.h"
#include "NearbyShare/proto/securemessage.pb.h"
#include "NearbyShare/proto/ukey.pb.h"
#include "NearbyShare/proto/wire_format.pb.h"
#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/crypto/p256_signature.h"

namespace quorveline::nearby {

namespace nc = location::nearby::connections;
namespace sn = sharing::nearby;

const char* OutboundNearbyConnection::stateName(State state) {
    switch (state) {
        case State::initial:
            return "initial";
        case State::sentUkeyClientInit:
            return "sentUkeyClientInit";
        case State::sentUkeyClientFinish:
            return "sentUkeyClientFinish";
        case State::sentPairedKeyEncryption:
            return "sentPairedKeyEncryption";
        case State::sentPairedKeyResult:
            return "sentPairedKeyResult";
        case State::sentIntroduction:
            return "sentIntroduction";
        case State::sendingFiles:
            return "sendingFiles";
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new state is left out.
    return "?";
}

std::shared_ptr<OutboundNearbyConnection> OutboundNearbyConnection::create(
    std::shared_ptr<NearbyTransport> transport, std::string id, asio::any_io_executor strand,
    std::vector<ShareItem> items, Options options) {
    return std::shared_ptr<OutboundNearbyConnection>(
        new OutboundNearbyConnection(std::move(transport), std::move(id), std::move(strand),
                                     std::move(items), std::move(options)));
}

OutboundNearbyConnection::OutboundNearbyConnection(std::shared_ptr<NearbyTransport> transport,
                                                   std::string id, asio::any_io_executor strand,
                                                   std::vector<ShareItem> items, Options options)
    : NearbyConnection(std::move(transport), std::move(id), std::move(strand)),
      items_(std::move(items)),
      options_(std::move(options)) {
    // Only a link goes out as a text payload and needs this id.
    if (isLinkTransfer())
        textPayloadId_ = randomInt64();
}

// Handles close with the file descriptors; close errors are of no use here.
OutboundNearbyConnection::~OutboundNearbyConnection() = default;

bool OutboundNearbyConnection::isLinkTransfer() const {
    // A link counts only when it is the sole item; an empty list or a link among other items gives
    // false.
    return items_.size() == 1 && !items_.front().isFile();
}

void OutboundNearbyConnection::enterSecureStateForTesting(const SecureChannelKeys& keys,
                                                          State state) {
    // Stands in for the handshake: the channel gets its keys directly and the PIN is a fixed one.
    // With a state from sentPairedKeyEncryption on, received frames are then taken as encrypted
    // ones.
    channel_.emplace(keys);
    encryptionDone_ = true;
    pinCode_ = "0000";
    currentState_ = state;
}

// ---- reports --------------------------------------------------------------------

void OutboundNearbyConnection::report(
    const std::function<void(OutboundNearbyConnectionDelegate&)>& call) {
    // The delegate is held weakly: once it is gone the report is dropped, and while the call runs
    // the locked pointer keeps it alive.
    if (auto delegate = delegate_.lock())
        call(*delegate);
}

void OutboundNearbyConnection::reportFailure(const NearbyError& error) {
    if (finalReported_)
        return;
    // Set before the delegate is called, so that a close or cancel made from inside the callback
    // does not report a second time.
    finalReported_ = true;
    report([&](auto& d) { d.outboundConnectionFailed(*this, error); });
}

void OutboundNearbyConnection::reportFinished() {
    if (finalReported_)
        return;
    // Shares the flag with reportFailure(): the stream closing after a finished transfer is then
    // not reported as a failure.
    finalReported_ = true;
    report([&](auto& d) { d.outboundConnectionTransferFinished(*this); });
}

// Reports lastError_, so a caller that knows the cause records it with recordError() first.
void OutboundNearbyConnection::protocolError() {
    disconnect();
    // A failure that recorded nothing still has to be reported as one.
    reportFailure(lastError_.value_or(NearbyError::protocol("Unexpected frame")));
}

void OutboundNearbyConnection::handleConnectionClosure() {
    // The base class does its own closing first. The report after it has no effect when an outcome
    // was already given, as after cancel() or a finished transfer.
    NearbyConnection::handleConnectionClosure();
    // The receiver or the network ended the stream before the transfer was over.
    reportFailure(lastError_.value_or(NearbyError::transport("Connection closed by the receiver")));
}

void OutboundNearbyConnection::failWithCurrentException() {
    // Works only inside a catch block, since it reads the exception being handled. The error is
    // recorded before protocolError(), which takes it from lastError_ for the report.
    const NearbyError error = errorFromCurrentException();
    recordError(error);
    log().error(std::string("Outgoing transfer failed: ") + escapePeerText(error.what()) +
                " in state " + stateName(currentState_));
    protocolError();
}

// ---- handshake ------------------------------------------------------------------

void OutboundNearbyConnection::begin() {
    start();
    try {
        sendConnectionRequest();
        // The order matters: the receiver expects the connection request before the key exchange
        // starts. If either send throws, the connection is closed and the failure reported.
        sendUkey2ClientInit();
    } catch (...) {
        failWithCurrentException();
    }
}

void OutboundNearbyConnection::cancel() {
    // A second cancel, or one after the connection closed, does nothing.
    if (cancelled_ || isClosed())
        return;
    cancelled_ = true;
    try {
        // CANCEL is a secure message and needs the keys; before the exchange is done the receiver
        // only gets the disconnection.
        if (encryptionDone_) {
            sn::Frame frame;
            frame.set_version(sn::Frame::V1);
            frame.mutable_v1()->set_type(sn::V1Frame::CANCEL);
            sendTransferSetupFrame(frame);
        }
    } catch (const std::exception& e) {
        log().info(std::string("Could not send CANCEL: ") + e.what());
    }
    try {
        sendDisconnectionAndDisconnect();
    } catch (const std::exception& e) {
        log().info(std::string("Could not send the disconnection: ") + e.what());
        // Without this the connection would stay open when the farewell could not be sent.
        disconnect();
    }
    reportFailure(NearbyError::canceled(CancellationReason::userCanceled));
}

void OutboundNearbyConnection::sendConnectionRequest() {
    EndpointInfo info;
    info.name = options_.computerName;
    info.deviceType = DeviceType::computer;
    const Bytes infoBytes = info.serialize();

    nc::OfflineFrame frame;
    frame.set_version(nc::OfflineFrame::V1);
    auto* v1 = frame.mutable_v1();
    v1->set_type(nc::V1Frame::CONNECTION_REQUEST);
    auto* request = v1->mutable_connection_request();
    request->set_endpoint_id(options_.ownEndpointId);
    request->set_endpoint_name(options_.computerName);
    // The computer's name travels twice, as plain endpoint_name and inside the serialized endpoint
    // info together with the device type.
    request->set_endpoint_info(textOf(infoBytes));
    request->add_mediums(nc::ConnectionRequestFrame::WIFI_LAN);
    const std::string body = frame.SerializeAsString();
    sendFrame(Bytes(body.begin(), body.end()));
}

void OutboundNearbyConnection::sendUkey2ClientInit() {
    // The client finish is built before the client init, because the init carries a commitment to
    // it: the SHA-512 of the whole serialized finish message.
    privateKey_ = crypto::P256PrivateKey::generate(false);
    const Bytes point = privateKey_->publicKeyX963();
    securemessage::GenericPublicKey publicKey;
    publicKey.set_type(securemessage::EC_P256);
    auto* ec = publicKey.mutable_ec_p256_public_key();
    // The X9.63 point is 65 bytes: a format byte, x at 1 to 32 and y at 33 to 64. The message
    // holds them as signed big-endian numbers, where a first byte of 0x80 or more would read as
    // negative without a zero byte before it.
    ec->set_x(textOf(twosComplementCoordinate({point.data() + 1, 32})));
    ec->set_y(textOf(twosComplementCoordinate({point.data() + 33, 32})));

    securegcm::Ukey2ClientFinished finished;
    finished.set_public_key(publicKey.SerializeAsString());
    securegcm::Ukey2Message finishMessage;
    finishMessage.set_message_type(securegcm::Ukey2Message::CLIENT_FINISH);
    finishMessage.set_message_data(finished.SerializeAsString());
    const std::string finish = finishMessage.SerializeAsString();
    // Kept as bytes and sent unchanged in processUkey2ServerInit(). Serializing it anew could give
    // other bytes, and the receiver's check against the commitment would fail.
    ukeyClientFinishMsgData_.assign(finish.begin(), finish.end());

    securegcm::Ukey2ClientInit init;
    init.set_version(1);
    init.set_random(textOf(randomData(ukeyRandomBytes)));
    auto* commitment = init.add_cipher_commitments();
    commitment->set_handshake_cipher(securegcm::P256_SHA512);
    commitment->set_commitment(textOf(crypto::sha512(ukeyClientFinishMsgData_)));
    init.set_next_protocol(nextProtocol);
    securegcm::Ukey2Message initMessage;
    initMessage.set_message_type(securegcm::Ukey2Message::CLIENT_INIT);
    initMessage.set_message_data(init.SerializeAsString());
    const std::string serialized = initMessage.SerializeAsString();
    // UKEY2 derives its keys from the exact bytes of both init messages, so the one sent is kept
    // here and the one received in ukeyServerInitMsgData_.
    ukeyClientInitMsgData_.assign(serialized.begin(), serialized.end());
    sendFrame(ukeyClientInitMsgData_);
    currentState_ = State::sentUkeyClientInit;
}

void OutboundNearbyConnection::processReceivedFrame(std::span<std::uint8_t> frame) {
    // Frames that still arrive after a disconnect are dropped, so they cannot move the state on.
    if (connectionClosed_)
        return;
    try {
        switch (currentState_) {
            case State::initial:
                // Nothing is expected before the client init is out.
                recordError(NearbyError::protocol("Frame before the client init"));
                protocolError();
                return;
            case State::sentUkeyClientInit:
                ukeyServerInitMsgData_.assign(frame.begin(), frame.end());
                try {
                    processUkey2ServerInit(parseAs<securegcm::Ukey2Message>(frame, "Ukey2Message"),
                                           frame);
                } catch (const NearbyError& e) {
                    // An error of kind ukey2 comes from a check that has already sent its own,
                    // more exact alert. Others, such as a message that does not parse, get
                    // BAD_MESSAGE here. Both are thrown on to the outer catch, which closes the
                    // connection.
                    if (e.kind() != NearbyError::Kind::ukey2)
                        sendUkey2Alert(securegcm::Ukey2Alert::BAD_MESSAGE);
                    throw;
                } catch (...) {
                    sendUkey2Alert(securegcm::Ukey2Alert::BAD_MESSAGE);
                    throw;
                }
                return;
            case State::sentUkeyClientFinish:
                processConnectionResponse(parseAs<nc::OfflineFrame>(frame, "OfflineFrame"));
                return;
            default:
                // Covers the states from sentPairedKeyEncryption on, where both sides have the
                // keys.
                decryptAndProcessReceivedSecureMessage(frame);
                return;
        }
    } catch (...) {
        failWithCurrentException();
    }
}

void OutboundNearbyConnection::processUkey2ServerInit(const securegcm::Ukey2Message& message,
                                                      std::span<const std::uint8_t>) {
    // Throws after sending the alert, so a failed check ends the handling here and the checks
    // below may rely on those above.
    auto alert = [&](securegcm::Ukey2Alert::AlertType type) {
        sendUkey2Alert(type);
        throw NearbyError::ukey2();
    };
    if (message.message_type() != securegcm::Ukey2Message::SERVER_INIT)
        alert(securegcm::Ukey2Alert::BAD_MESSAGE_TYPE);
    const auto serverInit =
        parseAs<securegcm::Ukey2ServerInit>(bytesOf(message.message_data()), "Ukey2ServerInit");
    if (!serverInit.has_version() || serverInit.version() != 1)
        alert(securegcm::Ukey2Alert::BAD_VERSION);
    if (serverInit.random().size() != ukeyRandomBytes)
        alert(securegcm::Ukey2Alert::BAD_RANDOM);
    // The cipher has to be the one the client init offered, as the commitment was made for it
    // alone.
    if (serverInit.handshake_cipher() != securegcm::P256_SHA512)
        alert(securegcm::Ukey2Alert::BAD_HANDSHAKE_CIPHER);
    const auto peerKey = parseAs<securemessage::GenericPublicKey>(bytesOf(serverInit.public_key()),
                                                                  "GenericPublicKey");
    // Comes before the client finish is sent: a peer key that makes this throw stops the handshake
    // with the finish still unsent.
    finalizeKeyExchange(peerKey);

    sendFrame(ukeyClientFinishMsgData_);
    currentState_ = State::sentUkeyClientFinish;

    // The two sides swap their connection responses unencrypted, so ours goes out before
    // encryptionDone_ is set, and the receiver's is parsed as a plain OfflineFrame.
    sendConnectionAccepted();
    encryptionDone_ = true;
    log().info("Key exchange done; PIN " + pinCode_.value_or(""));
    // Established means that the keys are agreed and the PIN can be shown. The receiver's
    // connection response is still to come and may yet be a rejection.
    report([&](auto& d) { d.outboundConnectionWasEstablished(*this); });
}

void OutboundNearbyConnection::processConnectionResponse(const nc::OfflineFrame& frame) {
    // A missing version becomes UNKNOWN_VERSION and is refused by the same comparison as a wrong
    // one; the frame type below is treated alike.
    const auto version = frame.has_version() ? frame.version() : nc::OfflineFrame::UNKNOWN_VERSION;
    if (version != nc::OfflineFrame::V1)
        throw NearbyError::protocol("Unexpected offline frame version " +
                                    nc::OfflineFrame::Version_Name(version));
    const auto type = frame.v1().has_type() ? frame.v1().type() : nc::V1Frame::UNKNOWN_FRAME_TYPE;
    if (type != nc::V1Frame::CONNECTION_RESPONSE)
        throw NearbyError::protocol("Unexpected frame type " + nc::V1Frame::FrameType_Name(type));
    const auto& response = frame.v1().connection_response();
    // A response frame that does not state its answer counts as a rejection.
    if (!response.has_response() || response.response() != nc::ConnectionResponseFrame::ACCEPT)
        throw NearbyError::protocol("Connection was rejected by recipient");

    std::optional<Bytes> qrCodeHandshakeData;
    // The signature covers this connection's authKey_, which ties the QR code's key to this key
    // exchange. Without a QR code key the optional stays empty.
    if (options_.qrCodePrivateKey)
        qrCodeHandshakeData = crypto::p256SignRaw(*options_.qrCodePrivateKey, authKey_);
    sendPairedKeyEncryption(qrCodeHandshakeData);
    currentState_ = State::sentPairedKeyEncryption;
}

void OutboundNearbyConnection::processTransferSetupFrame(const sn::Frame& frame) {
    // Looked at before the state, so the receiver can cancel at any step, also while files are
    // being sent.
    if (frame.v1().type() == sn::V1Frame::CANCEL) {
        log().info("Transfer canceled");
        sendDisconnectionAndDisconnect();
        reportFailure(NearbyError::canceled(CancellationReason::userCanceled));
        return;
    }
    log().debug("Received " + sn::V1Frame::FrameType_Name(frame.v1().type()) + " in state " +
                stateName(currentState_));
    switch (currentState_) {
        case State::sentPairedKeyEncryption:
            processPairedKeyEncryption(frame);
            return;
        case State::sentPairedKeyResult:
            processPairedKeyResult(frame);
            return;
        case State::sentIntroduction:
            processConsent(frame);
            return;
        // In the other states, sendingFiles among them, a setup frame other than CANCEL is ignored
        // and does not end the transfer.
        default:
            return;
    }
}

void OutboundNearbyConnection::processPairedKeyEncryption(const sn::Frame& frame) {
    answerPairedKeyEncryption(frame);
    // Moves on only once the answer is out; if sending it throws, the state in the failure log is
    // still sentPairedKeyEncryption.
    currentState_ = State::sentPairedKeyResult;
}

}  // namespace quorveline::nearby
