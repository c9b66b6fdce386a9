/*
 * Drives the receiving side of one connection from its first frame to the transfer setup:
 * connection request, UKEY2 key exchange, connection response, then the encrypted paired key and
 * introduction frames. `processReceivedFrame` picks the handler by `currentState_`, and a handler
 * moves the state on only after its message passed its checks; a throw there ends the connection.
 * Each move starts a new step, while a timer on the strand has `HandshakeDeadline` judge the
 * progress from the byte counts, pauses and times collected here. `leaveHandshake` ends that
 * supervision, and the timer, byte and pause handlers then have no more effect.
 */
#include "NearbyShare/receiver/inbound_nearby_connection.h"

#include <algorithm>
#include <utility>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/engine/parse_message.h"
#include "NearbyShare/engine/ukey2_keys.h"
#include "NearbyShare/model/endpoint_info.h"
#include "NearbyShare/proto/offline_wire_formats.pb.h"
#include "NearbyShare/proto/securemessage.pb.h"
#include "NearbyShare/proto/ukey.pb.h"
#include "NearbyShare/proto/wire_format.pb.h"
#include "NearbyShare/receiver/download_folder.h"
#include "NearbyShare/receiver/handshake_deadline.h"
#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/crypto/digest.h"

namespace quorveline::nearby {

namespace nc = location::nearby::connections;
namespace sn = sharing::nearby;

// Kinds of the lines folded until the user accepted a transfer, as their
// summaries name them.
const std::string InboundNearbyConnection::closedLines =
    "conexões encerradas sem transferência aceita";
const std::string InboundNearbyConnection::deadlineLines = "prazos vencidos antes da oferta";
const std::string InboundNearbyConnection::errorLines =
    "erros de conexões sem transferência aceita";

// The switch has no default, so a compiler can warn when a new state is not named here; the "?" is
// only for a value outside the enum.
const char* InboundNearbyConnection::stateName(State state) {
    switch (state) {
        case State::initial:
            return "initial";
        case State::receivedConnectionRequest:
            return "receivedConnectionRequest";
        case State::sentUkeyServerInit:
            return "sentUkeyServerInit";
        case State::receivedUkeyClientFinish:
            return "receivedUkeyClientFinish";
        case State::sentConnectionResponse:
            return "sentConnectionResponse";
        case State::sentPairedKeyResult:
            return "sentPairedKeyResult";
        case State::receivedPairedKeyResult:
            return "receivedPairedKeyResult";
        case State::waitingForUserConsent:
            return "waitingForUserConsent";
        case State::receivingFiles:
            return "receivingFiles";
        case State::disconnected:
            return "disconnected";
    }
    return "?";
}

// Instances must be owned by a shared_ptr, because arming the deadline timer calls
// `shared_from_this()`.
std::shared_ptr<InboundNearbyConnection> InboundNearbyConnection::create(
    std::shared_ptr<NearbyTransport> transport, std::string id, asio::any_io_executor strand,
    Options options) {
    return std::shared_ptr<InboundNearbyConnection>(new InboundNearbyConnection(
        std::move(transport), std::move(id), std::move(strand), std::move(options)));
}

InboundNearbyConnection::InboundNearbyConnection(std::shared_ptr<NearbyTransport> transport,
                                                 std::string id, asio::any_io_executor strand,
                                                 Options options)
    : NearbyConnection(std::move(transport), std::move(id), std::move(strand)),
      options_(std::move(options)) {
    // The fallbacks are filled in once here, so that a caller may leave the clock and the poster
    // empty.
    if (!options_.clock)
        options_.clock = SystemClock::shared();
    if (!options_.appPoster)
        options_.appPoster = inlinePoster();
}

// Puts the connection straight into a later state, with the given keys and a made-up peer, without
// a handshake. In a state past the connection response, frames then go to the decrypting branch of
// `processReceivedFrame`.
void InboundNearbyConnection::enterSecureStateForTesting(const SecureChannelKeys& keys,
                                                         State state) {
    channel_.emplace(keys);
    encryptionDone_ = true;
    pinCode_ = "0000";
    remoteDeviceInfo_ = RemoteDeviceInfo{"fuzz", DeviceType::phone, std::nullopt, std::nullopt};
    currentState_ = state;
}

// ---- the deadlines of the handshake, up to the offer ---------------------------

void InboundNearbyConnection::start() {
    // Closed while its start waited its turn on the strand: nothing to begin.
    if (connectionClosed_)
        return;
    // The budget is set before the base class starts, so that it is in place from the beginning.
    if (options_.holdingBudget)
        holdWithin(options_.holdingBudget, options_.peerAddress);
    NearbyConnection::start();
    // Both clocks start at the same moment: the first step is the peer's first turn, its
    // connection request.
    handshakeStarted_ = stepStarted_ = std::chrono::steady_clock::now();
    const auto zero = std::chrono::nanoseconds::zero();
    auto first = options_.handshakeTimeout;
    // The earlier of the two deadlines that are set, zero meaning none: 30 s for the whole and 10
    // s for a step give 10 s, and so does no limit for the whole with 10 s for a step. With both
    // zero no timer is armed.
    if (options_.stepTimeout > zero && (first == zero || options_.stepTimeout < first))
        first = options_.stepTimeout;
    if (first > zero) {
        armHandshakeDeadline(
            handshakeStarted_ +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(first));
    }
}

// Each call makes a new timer and puts it in place of the previous one, so only the latest look is
// pending. The later looks are armed from `handshakeDeadlinePassed`, when the former timer has
// already fired.
void InboundNearbyConnection::armHandshakeDeadline(Time at) {
    auto timer = std::make_shared<asio::steady_timer>(strand());
    handshakeTimer_ = timer;
    timer->expires_at(at);
    // The handler holds the connection weakly: a pending deadline must not keep a dropped
    // connection alive.
    std::weak_ptr<NearbyConnection> weak = shared_from_this();
    timer->async_wait([weak](const asio::error_code& error) {
        // Cancelling a timer completes its wait with an error, which is no deadline.
        if (error)
            return;
        if (auto self = std::static_pointer_cast<InboundNearbyConnection>(weak.lock()))
            self->handshakeDeadlinePassed();
    });
}

// The options are in nanoseconds, the rule in the steady clock's own unit. A zero stays zero, so
// "none" keeps its meaning.
HandshakeDeadline::Limits InboundNearbyConnection::deadlineLimits() const {
    const auto cast = [](std::chrono::nanoseconds d) {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    };
    return {
        .handshake = cast(options_.handshakeTimeout),
        .step = cast(options_.stepTimeout),
        .progressGrace = cast(options_.progressGrace),
        .roundTripAllowance = cast(options_.roundTripAllowance),
        .roomCap = cast(options_.largeMessageRoom),
        .heldByUsCap = cast(options_.heldByUsAllowance),
        .ceiling = cast(options_.handshakeCeiling),
    };
}

HandshakeDeadline::Seen InboundNearbyConnection::seenAt(Time now) const {
    using Duration = std::chrono::steady_clock::duration;
    // The pauses of this message that are over, plus the one still running. It is also taken out
    // of `arrivingFor` below, so that a pause of ours does not make the sender look slow.
    const Duration heldNow = heldThisMessage_ + (heldSince_ ? now - *heldSince_ : Duration::zero());
    const bool unfinished = holdsUnfinished();
    // `stepSoFar` leaves out only the pauses within the step: begun 8 s ago, with 5 s paused in
    // all and 2 s of them before it, the step has used 8 - (5 - 2) = 5 s. `turns` is computed from
    // the state's number, so the values of `State` must follow the order of the peer's turns.
    // Unread bytes are added to `arrived` only while a message is unfinished.
    return {
        .sinceStart = now - handshakeStarted_,
        .stepSoFar = now - stepStarted_ - (pausedSoFar(now) - pausedBeforeStep_),
        .silence = silence(now),
        .roundTrip = roundTrip(),
        .turns = static_cast<std::size_t>(currentState_) + 1,
        .unfinished = unfinished,
        .announced = unfinishedAnnounced(),
        .stepLargest = stepRule(currentState_).owed.largest,
        .arrived = arrivedThisStep_ + (unfinished ? unreadBytes() : 0),
        .arrivingFor = messageSince_ ? now - *messageSince_ - heldNow : Duration::zero(),
        .heldByUs = heldByUs_,
        .heldNow = heldNow,
    };
}

// Runs when the timer fires. It either arms the next look or closes the connection, so supervision
// goes on only through the timer armed here.
void InboundNearbyConnection::handshakeDeadlinePassed() {
    using Duration = std::chrono::steady_clock::duration;
    // A handler that was already queued when its timer was cancelled still runs without an error.
    // The empty `handshakeTimer_` is what stops it then.
    if (connectionClosed_ || !handshakeTimer_)
        return;
    const auto now = std::chrono::steady_clock::now();
    const HandshakeDeadline::Limits limits = deadlineLimits();
    // The snapshot stays right even if the pause is ended below: its time moves from the running
    // part to `heldThisMessage_`, and the sum at `now` is the same.
    const HandshakeDeadline::Seen seen = seenAt(now);
    // Held with a message that no longer gets there at its pace: the wait is
    // its own from now on, for its place too.
    if (heldSince_ && !HandshakeDeadline::finishesInTime(limits, seen))
        readingHeldByUs(false);
    const auto verdict = HandshakeDeadline::judge(limits, seen);
    if (verdict.kind == HandshakeDeadline::Kind::onTime) {
        // Without a next moment no limit is left to run out, and no timer is armed.
        if (verdict.next != Duration::max())
            armHandshakeDeadline(now + verdict.next);
        return;
    }
    // Bytes of the peer wait unread while its reading goes on: they came in
    // time and wait for this side, busy with others. They are read before it
    // is judged again; the ceiling alone does not wait.
    if (verdict.passed != HandshakeDeadline::Passed::ceiling && unreadBytesWaiting()) {
        // A late step waits here too: its verdict leaves `passed` at its default, which is not the
        // ceiling.
        armHandshakeDeadline(now + unreadRecheck);
        return;
    }
    // Two outcomes are left: the whole handshake is late, or only the current step. The step's own
    // wording then says which message was missed.
    const bool late = verdict.kind == HandshakeDeadline::Kind::late;
    const auto millis = [](auto d) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    const std::string what = late ? "No offer made" : std::string(stepRule(currentState_).missed);
    recordError(NearbyError::protocol(what + " within " +
                                      millis(late ? verdict.limit : options_.stepTimeout) + " ms"));
    // The rule it passed, so that a phone closed in a crowd shows why.
    std::string rule;
    if (!late) {
        rule = "its step's " + millis(options_.stepTimeout) + " ms";
    } else if (verdict.passed == HandshakeDeadline::Passed::ceiling) {
        rule = "the ceiling of " + millis(options_.handshakeCeiling) + " ms";
    } else {
        rule = millis(options_.handshakeTimeout) + " ms and its turns' round trips";
        if (verdict.passed == HandshakeDeadline::Passed::room)
            rule += ", with room for a message arriving at its pace";
        else if (seen.unfinished)
            rule += ", its message too slow to earn room";
        else if (unreadBytes() > 0)
            rule += ", its message unread";
        // The limit shown is the one that was really passed, with round trips, room and held time
        // added, so it can be well above the configured timeout named before it.
        rule += " (" + millis(verdict.limit) + " ms)";
    }
    logUntilOffer(deadlineLines, LogLevel::info,
                  what + " in time in state " + stateName(currentState_) + " from " +
                      options_.peerAddress + ": past " + rule);
    // Supervision ends before the connection does, and whoever waits on `handshakeOver` hears that
    // no offer came.
    leaveHandshake(false);
    abort();
}

// Ends the connection for a reason given by the caller. The error is recorded before the abort,
// and a connection already closed keeps the error it has.
void InboundNearbyConnection::dropUnfinished(const std::string& reason) {
    if (connectionClosed_)
        return;
    recordError(NearbyError::protocol(reason));
    leaveHandshake(false);
    abort();
}

// Unlike `dropUnfinished` this does not return early on a closed connection, so `deleted` is still
// called for one.
void InboundNearbyConnection::closeNow(std::function<void()> deleted) {
    // Marked before the abort, so that the disk run is already known to be abandoned when the rest
    // is torn down.
    if (diskRun_)
        diskRun_->abandoned = true;
    leaveHandshake(false);
    abort();
    if (!deleted)
        return;
    if (diskQueue_)
        diskQueue_->post(std::move(deleted));  // behind the deletion abort() gave it
    else
        deleted();
}

// Gives the line to the folding log until files are being received, thus also while the user is
// still being asked. After that, or when no such log is set, it is written directly.
void InboundNearbyConnection::logUntilOffer(const std::string& kind, LogLevel level,
                                            std::string line) {
    if (options_.logBeforeOffer && currentState_ != State::receivingFiles)
        options_.logBeforeOffer(kind, level, std::move(line));
    else
        log().write(level, line);
}

// Can be called more than once: the timer is gone after the first call, and the callback is taken
// out before it runs, so it is told one outcome only, even if it leads back here.
void InboundNearbyConnection::leaveHandshake(bool offered) {
    // Cleared first: from here on a change of state starts no step, and bytes and pauses are no
    // longer counted.
    handshaking_ = false;
    if (auto timer = std::static_pointer_cast<asio::steady_timer>(handshakeTimer_)) {
        timer->cancel();
        handshakeTimer_.reset();
    }
    if (auto over = std::exchange(options_.handshakeOver, nullptr))
        over(offered);
}

// ---- frames by state ----------------------------------------------------------

void InboundNearbyConnection::processReceivedFrame(std::span<std::uint8_t> frame) {
    if (connectionClosed_)
        return;
    // Remembered to tell whether the frame moved the handshake on.
    const State before = currentState_;
    try {
        switch (currentState_) {
            case State::initial:
                processConnectionRequestFrame(parseAs<nc::OfflineFrame>(frame, "OfflineFrame"));
                break;
            case State::receivedConnectionRequest: {
                auto message = parseAs<securegcm::Ukey2Message>(frame, "Ukey2Message");
                // The bytes are kept as they came, since UKEY2 derives its keys from the exact
                // handshake messages and a message serialized again need not give the same bytes.
                ukeyClientInitMsgData_.assign(frame.begin(), frame.end());
                processUkey2ClientInit(message);
                break;
            }
            case State::sentUkeyServerInit:
                // The raw frame goes along because the commitment checked there is a hash over all
                // of it, not over the parsed fields.
                processUkey2ClientFinish(parseAs<securegcm::Ukey2Message>(frame, "Ukey2Message"),
                                         frame);
                break;
            case State::receivedUkeyClientFinish:
                processConnectionResponseFrame(parseAs<nc::OfflineFrame>(frame, "OfflineFrame"));
                break;
            // In the remaining states frames are encrypted.
            default:
                decryptAndProcessReceivedSecureMessage(frame);
                break;
        }
    } catch (...) {
        // Whatever a handler throws ends up here, so a bad message closes this connection and does
        // not reach the caller. The text can quote what the peer sent and is escaped before it is
        // logged.
        const NearbyError error = errorFromCurrentException();
        recordError(error);
        logUntilOffer(errorLines, LogLevel::error,
                      std::string("Deserialization error: ") + escapePeerText(error.what()) +
                          " in state " + stateName(currentState_));
        disconnect();
    }
    // A frame that left the state as it was starts no new step, so a peer cannot buy time with
    // frames that are merely ignored.
    if (currentState_ != before && handshaking_)
        stepBegins();
}

void InboundNearbyConnection::stepBegins() {
    // A whole message moved the handshake on: the peer's next turn, with a
    // deadline of its own.
    if (handshakeTimer_) {
        // The pauses so far are noted with the start, so that `seenAt` can take out only those
        // that fall within this step.
        stepStarted_ = std::chrono::steady_clock::now();
        pausedBeforeStep_ = pausedSoFar(stepStarted_);
    }
    // The next message is measured from nothing: its first byte sets `messageSince_` again.
    arrivedThisStep_ = 0;
    messageSince_.reset();
    // The message held was whole: the time we held it was ours.
    const auto now = std::chrono::steady_clock::now();
    // A pause still running is split at this moment: with 2 s of ended pauses and 1 s of a running
    // one, 3 s go to `heldByUs_`, and `heldSince_` becomes now rather than empty, so the rest
    // counts for the next message.
    heldByUs_ += heldThisMessage_ + (heldSince_ ? now - std::exchange(*heldSince_, now)
                                                : std::chrono::steady_clock::duration::zero());
    heldThisMessage_ = {};
    // Passes on the most that the new step's message may have.
    if (options_.progressed)
        options_.progressed(stepRule(currentState_).owed.largest);
}

// Counts bytes as they come in, before their message is whole; after the handshake it does
// nothing.
void InboundNearbyConnection::messageArriving(std::size_t bytes) {
    if (!handshaking_)
        return;
    // Only as many as the owed message may have.
    const std::size_t owed = stepRule(currentState_).owed.largest;
    // With 1000 bytes owed and 900 counted, 300 more count as 100. The inner minimum keeps the
    // unsigned subtraction from wrapping once the count has reached what is owed.
    const std::size_t counted = std::min(bytes, owed - std::min(owed, arrivedThisStep_));
    // The first counted byte of the step starts the clock that the pace is measured by.
    if (counted > 0 && arrivedThisStep_ == 0)
        messageSince_ = std::chrono::steady_clock::now();
    arrivedThisStep_ += counted;
    // Its announced size, once read, tells admission how much is still owed.
    const std::size_t announced = unfinishedAnnounced();
    // An announced size of 0 means that it is not known yet, and `anySize` is passed instead of a
    // size of nothing.
    if (counted > 0 && options_.arriving)
        options_.arriving(counted, announced == 0 ? AdmissionPolicy::anySize : announced);
}

// Called with true when a pause begins and with false when it ends. Repeated calls change nothing,
// so `options_.heldByUs` hears of actual changes only, and of no pause that was refused.
void InboundNearbyConnection::readingHeldByUs(bool held) {
    if (!handshaking_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (held) {
        // Only a message its step may owe that would be whole in time at the
        // pace its bytes came, for its deadline and its place alike: the rest
        // is held at its sender's cost.
        if (heldSince_ || !HandshakeDeadline::finishesInTime(deadlineLimits(), seenAt(now)))
            return;
        heldSince_ = now;
    } else {
        if (!heldSince_)
            return;
        // Only a pause that was accepted has a start, so one refused above adds no time here.
        heldThisMessage_ += now - *heldSince_;
        heldSince_.reset();
    }
    if (options_.heldByUs)
        options_.heldByUs(held);
}

// During the handshake the limit is that of the message the current step owes; afterwards the base
// class decides.
std::size_t InboundNearbyConnection::owedAtMost() const {
    return handshaking_ ? stepRule(currentState_).owed.largest : NearbyConnection::owedAtMost();
}

void InboundNearbyConnection::madeWayForOthers() {
    if (connectionClosed_)
        return;
    const std::string reason = "Frame not finished while others waited for room";
    // Logged before the drop, so that the line names the state the connection was in when it had
    // to give way.
    logUntilOffer(
        deadlineLines, LogLevel::info,
        reason + " in state " + stateName(currentState_) + " from " + options_.peerAddress);
    dropUnfinished(reason);
}

// Reads the peer's name and device type from its first message. Nothing is stored until all the
// checks have passed.
void InboundNearbyConnection::processConnectionRequestFrame(const nc::OfflineFrame& frame) {
    if (!frame.has_v1() || !frame.v1().has_connection_request() ||
        !frame.v1().connection_request().has_endpoint_info()) {
        throw NearbyError::requiredFieldMissing("connectionRequest.endpointInfo");
    }
    if (frame.v1().type() != nc::V1Frame::CONNECTION_REQUEST)
        throw NearbyError::protocol("Unexpected frame type " +
                                    nc::V1Frame::FrameType_Name(frame.v1().type()));
    const std::string& info = frame.v1().connection_request().endpoint_info();
    // Byte 17 holds the length of the name, which starts at byte 18, so 18 bytes are the least
    // that can be read. A length of 5 then needs 23 bytes; what follows the name is ignored.
    if (info.size() < 18)
        throw NearbyError::protocol("Endpoint info too short");
    // The cast matters where char is signed: a length byte of 200 would otherwise be negative and
    // turn into a huge size.
    const std::size_t nameLength = static_cast<std::uint8_t>(info[17]);
    if (info.size() < 18 + nameLength)
        throw NearbyError::protocol("Endpoint info too short to contain the device name");
    std::string name = info.substr(18, nameLength);
    if (!unicode::isValidUtf8(name))
        throw NearbyError::protocol("Device name is not valid UTF-8");
    // The device type is in bits 1 and 2 of the first byte: 0x06 gives (6 >> 1) & 3 = 3. The mask
    // limits the value to 0 to 3.
    const auto kind = static_cast<DeviceType>((static_cast<std::uint8_t>(info[0]) >> 1) & 3);
    remoteDeviceInfo_ = RemoteDeviceInfo{std::move(name), kind, std::nullopt, std::nullopt};
    currentState_ = State::receivedConnectionRequest;
}

// Checks the client's UKEY2 opening, keeps its commitment and answers with a fresh public key of
// ours.
void InboundNearbyConnection::processUkey2ClientInit(const securegcm::Ukey2Message& message) {
    if (!message.has_message_type() || !message.has_message_data())
        throw NearbyError::requiredFieldMissing("clientInit ukey2message.type|data");
    // Sends the alert and then throws, so the code after a failed check does not run and
    // `processReceivedFrame` disconnects. The checks below rely on it not returning.
    auto alert = [&](securegcm::Ukey2Alert::AlertType type) {
        sendUkey2Alert(type);
        throw NearbyError::ukey2();
    };
    if (message.message_type() != securegcm::Ukey2Message::CLIENT_INIT)
        alert(securegcm::Ukey2Alert::BAD_MESSAGE_TYPE);
    securegcm::Ukey2ClientInit clientInit;
    if (!clientInit.ParseFromString(message.message_data()))
        alert(securegcm::Ukey2Alert::BAD_MESSAGE_DATA);
    if (clientInit.version() != 1)
        alert(securegcm::Ukey2Alert::BAD_VERSION);
    if (clientInit.random().size() != ukeyRandomBytes)
        alert(securegcm::Ukey2Alert::BAD_RANDOM);
    const auto& commitments = clientInit.cipher_commitments();
    // The client may offer several ciphers; only the commitment for P256_SHA512 is of use,
    // wherever it is in the list.
    const auto p256 = std::find_if(commitments.begin(), commitments.end(), [](const auto& c) {
        return c.handshake_cipher() == securegcm::P256_SHA512;
    });
    if (p256 == commitments.end())
        alert(securegcm::Ukey2Alert::BAD_HANDSHAKE_CIPHER);
    // Kept for the next message, whose hash must match it.
    cipherCommitment_.assign(p256->commitment().begin(), p256->commitment().end());
    hasCipherCommitment_ = true;
    if (clientInit.next_protocol() != nextProtocol)
        alert(securegcm::Ukey2Alert::BAD_NEXT_PROTOCOL);

    privateKey_ = crypto::P256PrivateKey::generate(false);
    const Bytes point = privateKey_->publicKeyX963();
    securemessage::GenericPublicKey publicKey;
    publicKey.set_type(securemessage::EC_P256);
    auto* ec = publicKey.mutable_ec_p256_public_key();
    // An uncompressed X9.63 point is one format byte, 32 bytes of X and 32 bytes of Y, hence the
    // offsets 1 and 33.
    const std::span<const std::uint8_t> x(point.data() + 1, 32);
    const std::span<const std::uint8_t> y(point.data() + 33, 32);
    // The key message carries its coordinates as signed big-endian numbers: one whose top bit is
    // set needs a zero byte in front, or it would read as negative.
    ec->set_x(textOf(twosComplementCoordinate(x)));
    ec->set_y(textOf(twosComplementCoordinate(y)));

    securegcm::Ukey2ServerInit serverInit;
    serverInit.set_version(1);
    serverInit.set_random(textOf(randomData(ukeyRandomBytes)));
    serverInit.set_handshake_cipher(securegcm::P256_SHA512);
    serverInit.set_public_key(publicKey.SerializeAsString());

    securegcm::Ukey2Message reply;
    reply.set_message_type(securegcm::Ukey2Message::SERVER_INIT);
    reply.set_message_data(serverInit.SerializeAsString());
    const std::string serialized = reply.SerializeAsString();
    // Serialized once, and the same bytes are kept and sent, so that both sides work from an
    // identical message in the key exchange.
    ukeyServerInitMsgData_.assign(serialized.begin(), serialized.end());
    sendFrame(ukeyServerInitMsgData_);
    currentState_ = State::sentUkeyServerInit;
}

void InboundNearbyConnection::processUkey2ClientFinish(const securegcm::Ukey2Message& message,
                                                       std::span<const std::uint8_t> raw) {
    if (!message.has_message_type() || !message.has_message_data())
        throw NearbyError::requiredFieldMissing("clientFinish ukey2message.type|data");
    if (message.message_type() != securegcm::Ukey2Message::CLIENT_FINISH)
        throw NearbyError::ukey2();
    // The client committed to this message before it saw our key, so it cannot choose its own key
    // to suit ours. The comparison comes before the key inside is parsed or used.
    if (!hasCipherCommitment_ || !crypto::constantTimeEqual(crypto::sha512(raw), cipherCommitment_))
        throw NearbyError::ukey2();
    securegcm::Ukey2ClientFinished finish;
    if (!finish.ParseFromString(message.message_data()))
        throw NearbyError::parse("Ukey2ClientFinished");
    if (!finish.has_public_key())
        throw NearbyError::requiredFieldMissing("ukey2clientFinish.publicKey");
    securemessage::GenericPublicKey peerKey;
    if (!peerKey.ParseFromString(finish.public_key()))
        throw NearbyError::parse("GenericPublicKey");
    // The state moves on only after the keys are agreed; a throw leaves it as it was.
    finalizeKeyExchange(peerKey);
    currentState_ = State::receivedUkeyClientFinish;
}

void InboundNearbyConnection::processConnectionResponseFrame(const nc::OfflineFrame& frame) {
    if (!frame.has_v1() || !frame.v1().has_type())
        throw NearbyError::requiredFieldMissing("offlineFrame.v1.type");
    // Other plaintext frames are skipped rather than refused. The state stays, so the step's
    // deadline keeps running meanwhile.
    if (frame.v1().type() != nc::V1Frame::CONNECTION_RESPONSE) {
        // A stranger sends such frames as fast as it likes: one line for many.
        logFolded(
            log(), "quickshare.quadro-não-tratado.claro",
            "Unhandled offline frame plaintext: " + nc::V1Frame::FrameType_Name(frame.v1().type()),
            LogLevel::info, "quadros em claro não tratados");
        return;
    }
    // The order counts: our acceptance still belongs to the plaintext part, and `encryptionDone_`
    // is set before the paired key frame, the first of the encrypted part. The new state then
    // sends the peer's next frames to the decrypting branch.
    sendConnectionAccepted();
    encryptionDone_ = true;
    sendPairedKeyEncryption(std::nullopt);
    currentState_ = State::sentConnectionResponse;
}

// Handles the sharing frames that lead up to the offer, one expected kind for each state.
void InboundNearbyConnection::processTransferSetupFrame(const sn::Frame& frame) {
    // Looked at before the state, so that the peer can cancel at any point of the setup.
    if (frame.has_v1() && frame.v1().type() == sn::V1Frame::CANCEL) {
        logFolded(log(), "quickshare.cancelada", "Transfer canceled", LogLevel::info,
                  "transferências canceladas");
        sendDisconnectionAndDisconnect();
        return;
    }
    switch (currentState_) {
        case State::sentConnectionResponse:
            processPairedKeyEncryptionFrame(frame);
            return;
        case State::sentPairedKeyResult:
            // An unset `v1` reads as an empty message in protobuf, so a frame without it fails
            // this check as well.
            if (!frame.v1().has_paired_key_result())
                throw NearbyError::requiredFieldMissing("shareNearbyFrame.v1.pairedKeyResult");
            currentState_ = State::receivedPairedKeyResult;
            return;
        case State::receivedPairedKeyResult:
            processIntroductionFrame(frame);
            return;
        default:
            // A frame out of turn is logged and dropped; it neither changes the state nor ends the
            // connection.
            logFolded(log(), "quickshare.estado-inesperado",
                      std::string("Unexpected connection state in processTransferSetupFrame: ") +
                          stateName(currentState_),
                      LogLevel::info, "quadros fora de hora");
            return;
    }
}

void InboundNearbyConnection::processPairedKeyEncryptionFrame(const sn::Frame& frame) {
    // Answered first: if that throws, the state still says that the peer's paired key frame is
    // awaited.
    answerPairedKeyEncryption(frame);
    currentState_ = State::sentPairedKeyResult;
}

}  // namespace quorveline::nearby
