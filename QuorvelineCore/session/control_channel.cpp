/*
 * Runs one framed link on its connection's strand. start() brings the link up and handleReady()
 * records the peer's certificate; from then on receiveLoop(), handleRead() and deliverHeld() form
 * a cycle that reads bytes, cuts frames and passes them to dispatch(). Callers on other threads
 * reach the strand's state by post or dispatch, and callbacks hold weak pointers so that a pending
 * operation does not keep the channel alive. Three things stop the cycle: a full write queue, a
 * consumer that is behind and a hold by the owner; resumeReading() restarts it once none is left.
 * A link ends through finish() with one final event, or through detachForScreen(), which leaves
 * the connection open.
 */
#include "QuorvelineCore/session/control_channel.h"

#include <algorithm>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <cstring>

#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/payload_buffers.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/protocol/session_messages.h"

namespace quorveline {

namespace {

std::string describeError(const std::error_code& error) {
    return error.message();
}

// The peer closed its side: a clean end of the stream, with or without the
// TLS close_notify.
bool isEndOfStream(const std::error_code& error) {
    return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

// Big-endian, and needs at least four bytes in the buffer: 00 00 01 2C gives 1 * 256 + 44 = 300.
std::uint32_t readLength(const Bytes& buffer) {
    return (std::uint32_t{buffer[0]} << 24) | (std::uint32_t{buffer[1]} << 16) |
           (std::uint32_t{buffer[2]} << 8) | std::uint32_t{buffer[3]};
}

}  // namespace

std::shared_ptr<ControlChannel> ControlChannel::create(std::shared_ptr<Connection> connection,
                                                       Heartbeat heartbeat,
                                                       std::shared_ptr<const Clock> clock,
                                                       bool runTimer) {
    if (!clock)
        clock = SystemClock::shared();
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership is
    // required: the callbacks rely on weak_from_this().
    return std::shared_ptr<ControlChannel>(
        new ControlChannel(std::move(connection), heartbeat, std::move(clock), runTimer));
}

// connection_ and clock_ are declared before watch_ and timer_, so they are set first. The later
// initialisers must read these members, since the parameters have been moved from.
ControlChannel::ControlChannel(std::shared_ptr<Connection> connection, Heartbeat heartbeat,
                               std::shared_ptr<const Clock> clock, bool runTimer)
    : connection_(std::move(connection)),
      clock_(std::move(clock)),
      id_(Uuid::random()),
      watch_(heartbeat, clock_->uptime()),
      timer_(connection_->executor()),
      runTimer_(runTimer) {
    // Gives silence() a starting point: without it, a call before the first sign of life would
    // count from uptime zero.
    publishWatch();
}

std::optional<Bytes> ControlChannel::peerFingerprint() const {
    return peerFingerprint_;
}

// A second call, or one after the channel ended, does nothing. Both handshake hooks go in before
// the connection starts, as Connection asks; hooks set later could miss the peer's first bytes.
void ControlChannel::start() {
    asio::post(executor(), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->started_ || self->finished_)
            return;
        self->started_ = true;
        self->connection_->whenClientHello([weak] {
            if (auto self = weak.lock())
                self->handleHeard();
        });
        self->connection_->whenHandshakeBytes([weak](std::size_t bytes) {
            if (auto self = weak.lock(); self && self->reportArriving_ && !self->finished_)
                self->tell(Arriving{bytes, Arriving::Of::handshakeFlight});
        });
        self->connection_->start([weak](std::error_code error) {
            auto self = weak.lock();
            if (!self || self->finished_ || self->detached_)
                return;
            if (error) {
                logFolded(self->logger_, "canal.falhou." + describeError(error),
                          "conexão falhou: " + describeError(error), LogLevel::error,
                          "conexões que falharam");
                self->finish(Failed{describeError(error)});
                return;
            }
            self->handleReady();
        });
    });
}

// The handler must be in place before the first read completes. Without one, handleRead() gives
// the bytes straight to the decoder and the chance to take the first frame raw is gone.
void ControlChannel::enableScreenDetach(ScreenDetachHandler handler) {
    asio::post(executor(), [weak = weak_from_this(), handler = std::move(handler)]() mutable {
        // A channel that already ended never detaches, and the handler may
        // hold its owner: kept, it would keep both alive.
        if (auto self = weak.lock(); self && !self->finished_ && !self->detached_)
            self->screenDetachHandler_ = std::move(handler);
    });
}

// handleReady() looks the budget up once, so a value set after that has no effect. Calling this
// before start() is enough, as the strand runs the two posts in order.
void ControlChannel::shareFrameBudgets(std::shared_ptr<DeviceFrameBudgets> budgets) {
    asio::post(executor(), [weak = weak_from_this(), budgets = std::move(budgets)]() mutable {
        if (auto self = weak.lock())
            self->frameBudgets_ = std::move(budgets);
    });
}

void ControlChannel::handleHeard() {
    if (finished_ || detached_)
        return;
    // Set before the event goes out, so a consumer that reacts to Heard by asking stage() does not
    // read an older step.
    stage_ = Stage::heard;
    markSign();
    tell(Heard{});
}

// Order matters here: the fingerprint and the device's budget are set before Ready is emitted, and
// Ready is emitted before the first read is asked for, so no frame can come ahead of it.
void ControlChannel::handleReady() {
    auto fingerprint = connection_->peerFingerprint();
    if (!fingerprint) {
        logFolded(logger_, "canal.sem-certificado",
                  "conexão pronta sem certificado do par; encerrando", LogLevel::error,
                  "conexões sem certificado");
        finish(Failed{"identidade do par indisponível"});
        return;
    }
    peerFingerprint_ = *fingerprint;
    // With no shared budgets frameBudget_ stays null, and reserveLargeFrame() then lets every
    // frame through.
    if (frameBudgets_)
        frameBudget_ = frameBudgets_->forDevice(*fingerprint);
    logFolded(logger_, "canal.pronto",
              "canal pronto com " + DeviceIdentifier::shortFingerprint(*fingerprint),
              LogLevel::notice, "canais prontos");
    stage_ = Stage::secured;
    startHeartbeat();
    tell(Ready{*fingerprint});
    receiveLoop();
}

void ControlChannel::receiveLoop() {
    // The network writes into the decoder's memory (straight into a large
    // frame's payload once its header is in); the decoder lives as long as the
    // read, even when the channel goes first.
    auto decoder = decoder_;
    // Read once, because reportArriving() may change it from another thread: the shrinking and the
    // read size must agree within one round.
    const bool lean = lean_;
    if (lean)
        decoder->shrinkIfEmpty(leanReadBytes);
    const auto room = decoder->prepare(lean ? leanReadBytes : maxReadBytes);
    const std::size_t lacking = room.size();
    // With 1 MiB lacking, 1024 - 64 = 960 KiB is capped to 128 KiB; with 100 KiB lacking the hint
    // is 36 KiB; with the ordinary 32 KiB room it is 1, which also withdraws the hint left by an
    // earlier large read.
    connection_->awaitAtLeast(lacking > readWakeMargin
                                  ? std::min(lacking - readWakeMargin, readWakeBytes)
                                  : std::size_t{1});
    connection_->readSome(
        room, [weak = weak_from_this(), decoder, room](std::error_code error, std::size_t count) {
            if (auto self = weak.lock())
                self->handleRead(error, count, room);
        });
}

void ControlChannel::handleRead(std::error_code error, std::size_t count,
                                std::span<std::uint8_t> room) {
    // A read may complete after the channel ended or gave its connection away; its bytes and its
    // error then no longer concern this object.
    if (finished_ || detached_)
        return;
    if (error) {
        if (isEndOfStream(error))
            finish(Closed{});
        else
            finish(Failed{describeError(error)});
        return;
    }
    if (screenDetachHandler_ && !firstFrameSeen_) {
        // Until the first frame is known, the bytes are kept raw: a screen
        // channel takes them over undecoded.
        firstFrameBuffer_.insert(firstFrameBuffer_.end(), room.begin(),
                                 room.begin() + static_cast<std::ptrdiff_t>(count));
        switch (takeFirstFrame()) {
            case FirstFrameOutcome::detached:
            case FirstFrameOutcome::failed:
                return;
            case FirstFrameOutcome::needMore:
                receiveLoop();
                return;
            case FirstFrameOutcome::handled:
                break;
        }
    } else {
        decoder_->commit(count);
    }
    deliverHeld();
}

// Entered after a read and again from resumeReading(), with no read pending in either case. Each
// way out either asks for one new read, sets readParked_ so that a later resume can, or leaves a
// channel that has ended.
void ControlChannel::deliverHeld() {
    try {
        while (!finished_ && !detached_) {
            if (writeQueueFull()) {
                // The peer's own answers would pile up: read nothing more of
                // it until the queue drains.
                if (!blockedByWrites_) {
                    blockedByWrites_ = true;
                    // Starts the span that tick() measures against the heartbeat's timeout;
                    // wrote() moves it forward whenever a write completes.
                    queueStuckSince_ = now();
                    logLimit("fila de envio", maxQueuedBytes);
                }
                // Whole frames may still sit in the decoder. They stay there, and resumeReading()
                // delivers them before it reads anything new.
                readParked_ = true;
                return;
            }
            if (consumerBehind()) {
                // Frames already taken still owe their answers: none more
                // until the consumer has handled them. Checked again once
                // marked, as handled() reads the mark after its count.
                if (!blockedByConsumer_.exchange(true))
                    logLimit("mensagens por tratar", maxUnhandledBytes);
                // handled() lowers the count and then reads the mark; this side sets the mark and
                // then reads the count. Whichever comes second sees the other, so a consumer that
                // finishes in between cannot leave the link stopped for good.
                if (consumerBehind()) {
                    readParked_ = true;
                    return;
                }
                blockedByConsumer_ = false;
            }
            // Nothing is parked on failure, because reserveLargeFrame() has already finished the
            // channel.
            if (!reserveLargeFrame())
                return;
            auto frame = decoder_->next();
            if (!frame)
                break;
            // The frame is whole and out of the decoder, so it no longer counts as an incomplete
            // one against the device's budget. From here dispatch() counts it as unhandled
            // instead.
            releaseFrameBytes();
            arrivingReported_ = 0;
            dispatch(std::move(*frame));
        }
        reportFrameArriving();
    } catch (const FramingError& framing) {
        logFolded(logger_, "canal.enquadramento",
                  std::string("enquadramento inválido: ") + framing.what(), LogLevel::error,
                  "enquadramentos inválidos");
        finish(Failed{"enquadramento inválido"});
        return;
    }
    if (finished_ || detached_)
        return;
    // Tested after the loop, so a hold stops further reads but not the delivery of frames that had
    // already arrived.
    if (readHeld_) {
        readParked_ = true;
        return;
    }
    receiveLoop();
}

void ControlChannel::reportFrameArriving() {
    // The bytes of the control frame still on its way, each reported once;
    // nothing until its header says it is one.
    const std::size_t buffered = decoder_->bufferedBytes();
    if (buffered <= arrivingReported_ || !reportArriving_ || finished_ || detached_ ||
        decoder_->typeAhead() != static_cast<std::uint8_t>(FrameType::control))
        return;
    // If 2000 bytes are buffered at the first report and 5000 at the next, the events carry 2000
    // and 3000. deliverHeld() sets the mark back to zero whenever a frame is taken.
    const std::size_t fresh = buffered - arrivingReported_;
    arrivingReported_ = buffered;
    tell(Arriving{fresh, Arriving::Of::controlFrame});
}

void ControlChannel::tell(Event event, std::function<void()> afterHandled) {
    // Raised before the event is emitted: the consumer may handle it on another thread at once,
    // and its decrement must not come first.
    unhandledNews_.fetch_add(1);
    events_.emit(std::move(event),
                 [weak = weak_from_this(), afterHandled = std::move(afterHandled)] {
                     if (auto self = weak.lock())
                         self->unhandledNews_.fetch_sub(1);
                     // Runs even when the channel is already gone, so whatever it captures must
                     // not assume a live channel; dispatch() passes a weak pointer for that
                     // reason.
                     if (afterHandled)
                         afterHandled();
                 });
}

// Whoever lifts one obstacle calls this, and it does nothing while another remains. readParked_ is
// cleared before delivery, which keeps a second resume from starting a second read beside the
// first.
void ControlChannel::resumeReading() {
    if (!readParked_ || readHeld_ || blockedByWrites_ || blockedByConsumer_ || finished_ ||
        detached_)
        return;
    readParked_ = false;
    deliverHeld();
}

// fetch_sub returns the old count, hence the second subtraction. Three frames of 1,000,000 bytes
// cost 1,000,256 each: the third brings the count to 3,000,768, over 2,097,152, and reading stops.
// One handled leaves 2,000,512, still above half; two leave 1,000,256, below 1,048,576, and
// reading may resume.
void ControlChannel::handled(std::size_t cost) {
    const std::size_t left = unhandledBytes_.fetch_sub(cost) - cost;
    if (left > maxUnhandledBytes / 2 || !blockedByConsumer_.load())
        return;
    // The consumer may run anywhere: the decision to read on is the strand's.
    asio::post(executor(), [weak = weak_from_this()] {
        auto self = weak.lock();
        // Checked again because the count may have changed before the strand got here. Several
        // calls may have posted this step; the exchange lets one of them resume.
        if (!self || self->unhandledBytes_.load() > maxUnhandledBytes / 2 ||
            !self->blockedByConsumer_.exchange(false))
            return;
        self->resumeReading();
    });
}

bool ControlChannel::reserveLargeFrame() {
    // A non-zero reservation belongs to the large frame still being read. deliverHeld() comes by
    // here after every partial read, and the same frame must be charged once.
    if (!frameBudget_ || reservedFrameBytes_ != 0)
        return true;
    const std::size_t size = decoder_->largePayloadAhead();
    if (size == 0)
        return true;
    if (!frameBudget_->reserve(size)) {
        const auto remote = connection_->remoteDescription();
        logFolded(logger_, "canal.limite.quadros-do-aparelho",
                  "limite de " + std::to_string(frameBudget_->limit()) +
                      " bytes em quadros incompletos do aparelho atingido com " +
                      (remote.empty() ? std::string("?") : remote) + "; encerrando o canal");
        finish(Failed{"limite de quadros incompletos do aparelho"});
        return false;
    }
    reservedFrameBytes_ = size;
    return true;
}

void ControlChannel::releaseFrameBytes() {
    // Zero means nothing is reserved, so finish() can call this at any point, and repeatedly,
    // without giving bytes back twice.
    if (reservedFrameBytes_ == 0)
        return;
    frameBudget_->release(reservedFrameBytes_);
    reservedFrameBytes_ = 0;
}

void ControlChannel::logLimit(const std::string& what, std::size_t limit) {
    const auto remote = connection_->remoteDescription();
    logFolded(logger_, "canal.limite." + what,
              "limite de " + std::to_string(limit) + " bytes em " + what + " atingido com " +
                  (remote.empty() ? std::string("?") : remote) + "; o canal deixa de ler o par");
}

// A read already pending is not withdrawn when a hold begins: its bytes are still taken and their
// frames delivered, and the cycle parks afterwards.
void ControlChannel::holdReading(bool hold) {
    asio::post(executor(), [weak = weak_from_this(), hold] {
        auto self = weak.lock();
        if (!self)
            return;
        self->readHeld_ = hold;
        if (hold || !self->readParked_)
            return;
        // The pause was ours, so the peer's silence is counted afresh from the moment reading may
        // go on.
        self->markSign();
        self->resumeReading();
    });
}

void ControlChannel::dispatch(Frame frame) {
    // Any frame proves the peer is alive, which is why a pong needs no handling of its own below.
    // Pings and pongs do not move the stage to spoke.
    markSign();
    switch (frame.type) {
        case FrameType::control:
        case FrameType::bulk: {
            stage_ = Stage::spoke;
            // Taken before the payload is moved into the event. The same figure travels with the
            // completion, so handled() subtracts exactly what was added.
            const std::size_t cost = frame.payload.size() + queuedWriteCost;
            unhandledBytes_.fetch_add(cost);
            tell(Event{std::move(frame)}, [weak = weak_from_this(), cost] {
                if (auto self = weak.lock())
                    self->handled(cost);
            });
            break;
        }
        case FrameType::ping:
            // The answer goes through the write queue and counts there, so a peer that sends pings
            // without reading the answers ends up stopping its own reading in deliverHeld().
            send(Frame{FrameType::pong, {}});
            break;
        case FrameType::pong:
            break;
    }
}

// Decides from the raw bytes: a four-byte length, then the type. A length of 300 waits for the
// header plus 300 bytes; 20,000 exceeds 16,384 and ends the link, with a refusal sent first when
// the header is otherwise valid. A short frame of unknown type is not judged here but passed to
// the decoder.
ControlChannel::FirstFrameOutcome ControlChannel::takeFirstFrame() {
    if (firstFrameBuffer_.size() < frameHeaderSize)
        return FirstFrameOutcome::needMore;
    const std::uint32_t length = readLength(firstFrameBuffer_);
    const auto type = frameTypeFromByte(firstFrameBuffer_[4]);
    const bool broken = !type || length > QuorvelineProtocol::maxFramePayload;
    if (length > maxFirstFrameBytes) {
        const auto remote = connection_->remoteDescription();
        logFolded(logger_, "canal.limite.primeiro-frame",
                  "primeiro frame de " + (remote.empty() ? std::string("?") : remote) +
                      " anuncia " + std::to_string(length) + " bytes, acima do máximo de " +
                      std::to_string(maxFirstFrameBytes) + "; encerrando");
        // A header that no frame can have (too long, or of no known type)
        // ends the link as a framing error does anywhere else.
        if (broken)
            finish(Failed{"enquadramento inválido"});
        else
            refuseFirstFrame();
        return FirstFrameOutcome::failed;
    }
    if (!broken && firstFrameBuffer_.size() < frameHeaderSize + length) {
        // Held until whole: room for it once, not twice its size as the
        // buffer grows.
        firstFrameBuffer_.reserve(frameHeaderSize + length);
        return FirstFrameOutcome::needMore;
    }
    if (!broken && type == FrameType::control && peerFingerprint_) {
        const auto payloadBegin = firstFrameBuffer_.begin() + frameHeaderSize;
        Frame first{*type, Bytes(payloadBegin, payloadBegin + length)};
        if (isScreenHello(first.payload)) {
            firstFrameSeen_ = true;
            // What remains after the erase arrived behind the hello; detachForScreen() hands it
            // over as the leftover.
            firstFrameBuffer_.erase(firstFrameBuffer_.begin(), payloadBegin + length);
            detachForScreen(std::move(first));
            return FirstFrameOutcome::detached;
        }
    }
    // No later frame can ask for the screen role: everything held, the first
    // frame included, goes through the decoder like any later read.
    firstFrameSeen_ = true;
    screenDetachHandler_ = nullptr;
    const auto room = decoder_->prepare(firstFrameBuffer_.size());
    std::memcpy(room.data(), firstFrameBuffer_.data(), firstFrameBuffer_.size());
    decoder_->commit(firstFrameBuffer_.size());
    Bytes().swap(firstFrameBuffer_);
    return FirstFrameOutcome::handled;
}

void ControlChannel::refuseFirstFrame() {
    // Nothing more is read: the refusal goes out, then the link ends.
    firstFrameSeen_ = true;
    // tick() sends no ping once this is set, so the refusal stays the last thing written.
    lastFrameQueued_ = true;
    screenDetachHandler_ = nullptr;
    Bytes().swap(firstFrameBuffer_);
    const std::string reason(firstFrameRefusal);
    std::shared_ptr<const Bytes> wire;
    try {
        wire = std::make_shared<const Bytes>(
            Frame::encode(FrameType::control,
                          ControlMessage::encode(MessageType::error,
                                                 ErrorPayload{ErrorCode::malformed, reason, false},
                                                 std::nullopt, clock_->now())));
    } catch (const std::exception&) {
        finish(Failed{reason});
        return;
    }
    // The link ends whether or not the refusal could be written. Finishing earlier would cancel
    // the write still pending.
    write(std::move(wire), [weak = weak_from_this(), reason](std::error_code) {
        if (auto self = weak.lock())
            self->finish(Failed{reason});
    });
}

// The payload is decoded as a hello only after the envelope says it is one. A payload that cannot
// be decoded counts as not a screen hello and takes the ordinary path through the decoder.
bool ControlChannel::isScreenHello(const Bytes& payload) {
    try {
        const auto decoded = ControlMessage::peek(payload);
        if (decoded.envelope.type != MessageType::hello)
            return false;
        return ControlMessage::payload<HelloPayload>(decoded).role == ChannelRole::screen;
    } catch (const std::exception&) {
        return false;
    }
}

void ControlChannel::detachForScreen(Frame hello) {
    markSign();
    // From here finish() leaves the connection alone, so a late close() or failed write cannot cut
    // the link under its new owner. No read is pending: the last one has completed and
    // takeFirstFrame()'s caller starts no other.
    detached_ = true;
    timer_.cancel();
    timerRunning_ = false;
    auto handler = std::move(screenDetachHandler_);
    screenDetachHandler_ = nullptr;
    ScreenDetach record{connection_, executor(), *peerFingerprint_, std::move(hello), {}};
    record.leftover.swap(firstFrameBuffer_);
    // The consumer's stream ends without Failed or Closed, since the link itself lives on.
    events_.finish();
    // Called last, through a local copy: the handler takes over the connection, and nothing of
    // this channel is touched after it.
    handler(std::move(record));
}

void ControlChannel::finish(Event finalEvent) {
    releaseFrameBytes();
    if (detached_)
        return;
    timer_.cancel();
    timerRunning_ = false;
    screenDetachHandler_ = nullptr;  // it may hold this channel's owner
    // The first ending is the one reported. A later call, such as a write failing because of the
    // cancel below, emits nothing and merely cancels again, which Connection allows.
    if (!finished_) {
        finished_ = true;
        events_.emit(std::move(finalEvent));
        // The buffers kept for this link's large frames are not needed now.
        PayloadBuffers::trim();
    }
    if (drainOnClose_ > std::chrono::nanoseconds{0})
        connection_->cancelDraining(drainOnClose_);
    else
        connection_->cancel();
}

// The watch starts anew here so that time spent in the handshake is not held against the peer.
// timerRunning_ is set even without a timer, as heartbeatTick() depends on it.
void ControlChannel::startHeartbeat() {
    watch_.restart(now());
    publishWatch();
    timerRunning_ = true;
    if (runTimer_)
        scheduleTick();
}

void ControlChannel::scheduleTick() {
    timer_.expires_after(watch_.heartbeat().interval);
    timer_.async_wait([weak = weak_from_this()](std::error_code error) {
        auto self = weak.lock();
        // Cancelling the timer does not recall a completion that is already queued, and that one
        // carries no error; timerRunning_ catches it.
        if (!self || error || !self->timerRunning_)
            return;
        self->tick();
        // The tick may have finished the channel, and a finished channel must not arm the timer
        // again.
        if (self->timerRunning_)
            self->scheduleTick();
    });
}

void ControlChannel::heartbeatTick() {
    asio::post(executor(), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && self->timerRunning_)
            self->tick();
    });
}

void ControlChannel::tick() {
    // This check has to stand apart from the silence check: a full queue parks reading, and parked
    // reading marks the peer alive just below, so silence alone would not end such a link.
    if (blockedByWrites_ && now() - queueStuckSince_ >= watch_.heartbeat().timeout) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(now() - queueStuckSince_).count();
        logFolded(
            logger_, "canal.par-não-lê",
            "o par não lê: fila de envio cheia há " + std::to_string(seconds) + "s; encerrando",
            LogLevel::error, "pares que não leem");
        finish(Failed{"o par não lê o que recebe"});
        return;
    }
    if (readParked_)
        markSign();  // we are the ones not reading
    const auto outcome = watch_.tick(now(), peerDoesNotRead());
    publishWatch();  // a sleep forgives the silence
    if (outcome.sleptSeconds) {
        logger_.notice("vigia parado por " + std::to_string(*outcome.sleptSeconds) +
                       "s; o silêncio não conta contra o par");
    }
    if (outcome.silentSeconds) {
        logFolded(logger_, "canal.silencioso",
                  "par silencioso há " + std::to_string(*outcome.silentSeconds) + "s; encerrando",
                  LogLevel::error, "pares silenciosos");
        finish(Failed{"par não respondeu ao heartbeat"});
        return;
    }
    if (outcome.sendPing && !lastFrameQueued_)
        send(Frame{FrameType::ping, {}});
}

void ControlChannel::tolerateSilence(std::chrono::nanoseconds duration) {
    asio::post(executor(), [weak = weak_from_this(), duration] {
        if (auto self = weak.lock()) {
            self->watch_.tolerateSilence(self->now(), duration);
            self->publishWatch();
        }
    });
}

std::chrono::nanoseconds ControlChannel::silence() const {
    const auto now = clock_->uptime();
    // With the last sign at 10 s and the clock at 14 s the result is 4 s; if silence is tolerated
    // until 20 s it is zero.
    if (now.count() < silenceToleratedUntilNanos_.load())
        return std::chrono::nanoseconds{0};
    const auto quiet = now - std::chrono::nanoseconds{lastSignNanos_.load()};
    // The sign may be published by the strand after the clock was read here, which would make the
    // difference negative.
    return std::max(quiet, std::chrono::nanoseconds{0});
}

void ControlChannel::markSign() {
    watch_.markSign(now());
    publishWatch();
}

void ControlChannel::publishWatch() {
    lastSignNanos_.store(watch_.lastSignAt().count());
    const auto tolerated = watch_.silenceToleratedUntil();
    // Zero stands for no tolerance, which makes silence() go by the last sign.
    silenceToleratedUntilNanos_.store(tolerated ? tolerated->count() : 0);
}

void ControlChannel::markPeerAlive() {
    // Called from a write's completion, on the strand already: marked there
    // and then, not a second trip through the scheduler for every bulk frame.
    asio::dispatch(executor(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->markSign();
    });
}

// Nothing is refused here when the queue is over its limit: the limit stops reading, not sending.
// The cost is added before the connection gets the bytes, so the completion cannot subtract it
// first.
void ControlChannel::write(std::shared_ptr<const Bytes> bytes,
                           std::function<void(std::error_code)> done) {
    const std::size_t cost = bytes->size() + queuedWriteCost;
    queuedBytes_.fetch_add(cost);
    connection_->write(std::move(bytes), [weak = weak_from_this(), cost,
                                          done = std::move(done)](std::error_code error) {
        if (auto self = weak.lock())
            self->wrote(cost);
        // The caller is told even if the channel has gone in the meantime.
        if (done)
            done(error);
    });
}

void ControlChannel::wrote(std::size_t cost) {
    const std::size_t left = queuedBytes_.fetch_sub(cost) - cost;
    if (!blockedByWrites_)
        return;
    queueStuckSince_ = now();  // it drains: the peer reads, however slowly
    // Reading stops above 4 MiB and resumes at 2 MiB or less; the gap keeps the link from stopping
    // and starting around one value.
    if (left > maxQueuedBytes / 2)
        return;
    blockedByWrites_ = false;
    resumeReading();
}

// With no completion to tell, a frame that cannot be encoded or written ends the channel. The
// encoding error is posted, because finish() belongs to the strand and this may run on any thread.
void ControlChannel::send(const Frame& frame) {
    std::shared_ptr<const Bytes> bytes;
    try {
        bytes = std::make_shared<const Bytes>(Frame::encode(frame.type, frame.payload));
    } catch (const FramingError& error) {
        asio::post(executor(), [weak = weak_from_this(), text = std::string(error.what())] {
            if (auto self = weak.lock())
                self->finish(Failed{text});
        });
        return;
    }
    write(bytes, [weak = weak_from_this()](std::error_code error) {
        if (!error)
            return;
        if (auto self = weak.lock())
            self->finish(Failed{describeError(error)});
    });
}

// Unlike the form without a completion, errors go to the completion and the channel stays open. An
// encoding error is reported before this returns, on the caller's own thread.
void ControlChannel::send(const Frame& frame, SendCompletion completion) {
    std::shared_ptr<const Bytes> bytes;
    try {
        bytes = std::make_shared<const Bytes>(Frame::encode(frame.type, frame.payload));
    } catch (const FramingError& error) {
        if (completion)
            completion(std::string(error.what()));
        return;
    }
    sendEncoded(std::move(bytes), frame.type == FrameType::bulk, std::move(completion));
}

// The wire bytes are not inspected, so the caller must say whether they are bulk. A bulk write
// that went out counts as a sign of life; other writes do not.
void ControlChannel::sendEncoded(std::shared_ptr<const Bytes> wire, bool bulk,
                                 SendCompletion completion) {
    write(std::move(wire), [weak = weak_from_this(), bulk,
                            completion = std::move(completion)](std::error_code error) {
        if (!error && bulk) {
            if (auto self = weak.lock())
                self->markPeerAlive();
        }
        if (completion) {
            completion(error ? std::optional<std::string>(describeError(error)) : std::nullopt);
        }
    });
}

// The drain matters only together with thenClose; an ordinary send ignores it.
void ControlChannel::sendControl(const Bytes& payload, bool thenClose,
                                 std::chrono::nanoseconds drain) {
    const Frame frame{FrameType::control, payload};
    if (!thenClose) {
        send(frame);
        return;
    }
    std::shared_ptr<const Bytes> bytes;
    try {
        bytes = std::make_shared<const Bytes>(Frame::encode(frame.type, frame.payload));
    } catch (const FramingError& error) {
        asio::post(executor(), [weak = weak_from_this(), text = std::string(error.what())] {
            if (auto self = weak.lock())
                self->finish(Failed{text});
        });
        return;
    }
    // Queued from the strand, where the heartbeat sends its pings: none goes
    // out after the last frame.
    asio::dispatch(executor(),
                   [weak = weak_from_this(), bytes = std::move(bytes), drain]() mutable {
                       auto self = weak.lock();
                       if (!self)
                           return;
                       self->lastFrameQueued_ = true;
                       // The longest drain asked for stands: 2 s followed by a call with none
                       // still leaves 2 s.
                       self->drainOnClose_ = std::max(self->drainOnClose_, drain);
                       self->write(std::move(bytes), [weak](std::error_code) {
                           if (auto self = weak.lock())
                               self->close();
                       });
                   });
}

// Writes still queued are cut off by the cancel in finish(). To let a last message out first, use
// sendControl() with thenClose.
void ControlChannel::close() {
    asio::post(executor(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->finish(Closed{});
    });
}

}  // namespace quorveline
