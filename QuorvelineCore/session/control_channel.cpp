#include "QuorvelineCore/session/control_channel.h"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>

#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/message_types.h"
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
    return std::shared_ptr<ControlChannel>(
        new ControlChannel(std::move(connection), heartbeat, std::move(clock), runTimer));
}

ControlChannel::ControlChannel(std::shared_ptr<Connection> connection, Heartbeat heartbeat,
                               std::shared_ptr<const Clock> clock, bool runTimer)
    : connection_(std::move(connection)),
      clock_(std::move(clock)),
      id_(Uuid::random()),
      watch_(heartbeat, clock_->uptime()),
      timer_(connection_->executor()),
      runTimer_(runTimer) {}

std::optional<Bytes> ControlChannel::peerFingerprint() const {
    return peerFingerprint_;
}

void ControlChannel::start() {
    asio::post(executor(), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->started_ || self->finished_)
            return;
        self->started_ = true;
        self->connection_->start([weak](std::error_code error) {
            auto self = weak.lock();
            if (!self || self->finished_ || self->detached_)
                return;
            if (error) {
                self->logger_.error("conexão falhou: " + describeError(error));
                self->finish(Failed{describeError(error)});
                return;
            }
            self->handleReady();
        });
    });
}

void ControlChannel::enableScreenDetach(ScreenDetachHandler handler) {
    asio::post(executor(), [weak = weak_from_this(), handler = std::move(handler)]() mutable {
        if (auto self = weak.lock())
            self->screenDetachHandler_ = std::move(handler);
    });
}

void ControlChannel::handleReady() {
    auto fingerprint = connection_->peerFingerprint();
    if (!fingerprint) {
        logger_.error("conexão pronta sem certificado do par; encerrando");
        finish(Failed{"identidade do par indisponível"});
        return;
    }
    peerFingerprint_ = *fingerprint;
    logger_.notice("canal pronto com " + DeviceIdentifier::shortFingerprint(*fingerprint));
    startHeartbeat();
    events_.emit(Ready{*fingerprint});
    readBuffer_ = std::make_shared<Bytes>(maxReadBytes);
    receiveLoop();
}

void ControlChannel::receiveLoop() {
    // The buffer lives as long as the read, even when the channel goes first.
    auto buffer = readBuffer_;
    connection_->readSome(
        std::span<std::uint8_t>(*buffer),
        [weak = weak_from_this(), buffer](std::error_code error, std::size_t count) {
            if (auto self = weak.lock())
                self->handleRead(error, count);
        });
}

void ControlChannel::handleRead(std::error_code error, std::size_t count) {
    if (finished_ || detached_)
        return;
    if (error) {
        if (isEndOfStream(error))
            finish(Closed{});
        else
            finish(Failed{describeError(error)});
        return;
    }
    if (count > 0) {
        const std::span<const std::uint8_t> bytes(readBuffer_->data(), count);
        try {
            if (!screenDetachHandler_ || firstFrameSeen_) {
                for (const auto& frame : decoder_.push(bytes)) {
                    dispatch(frame);
                    if (finished_)
                        return;
                }
            } else {
                firstFrameBuffer_.insert(firstFrameBuffer_.end(), bytes.begin(), bytes.end());
                if (takeFirstFrame() == FirstFrameOutcome::detached)
                    return;
            }
        } catch (const FramingError& framing) {
            logger_.error(std::string("enquadramento inválido: ") + framing.what());
            finish(Failed{"enquadramento inválido"});
            return;
        }
    }
    if (finished_)
        return;
    if (readHeld_) {
        readParked_ = true;
        return;
    }
    receiveLoop();
}

void ControlChannel::holdReading(bool hold) {
    asio::post(executor(), [weak = weak_from_this(), hold] {
        auto self = weak.lock();
        if (!self)
            return;
        self->readHeld_ = hold;
        if (hold || !self->readParked_)
            return;
        self->readParked_ = false;
        self->watch_.markSign(self->now());
        if (!self->finished_ && !self->detached_)
            self->receiveLoop();
    });
}

void ControlChannel::dispatch(const Frame& frame) {
    watch_.markSign(now());
    switch (frame.type) {
        case FrameType::control:
        case FrameType::bulk:
            events_.emit(frame);
            break;
        case FrameType::ping:
            send(Frame{FrameType::pong, {}});
            break;
        case FrameType::pong:
            break;
    }
}

ControlChannel::FirstFrameOutcome ControlChannel::takeFirstFrame() {
    if (firstFrameBuffer_.size() < frameHeaderSize)
        return FirstFrameOutcome::needMore;
    const std::uint32_t length = readLength(firstFrameBuffer_);
    const auto type = frameTypeFromByte(firstFrameBuffer_[4]);
    if (length > QuorvelineProtocol::maxFramePayload || !type) {
        firstFrameSeen_ = true;
        screenDetachHandler_ = nullptr;
        Bytes all;
        all.swap(firstFrameBuffer_);
        for (const auto& frame : decoder_.push(all)) {
            dispatch(frame);
            if (finished_)
                break;
        }
        return FirstFrameOutcome::handled;
    }
    if (firstFrameBuffer_.size() < frameHeaderSize + length)
        return FirstFrameOutcome::needMore;
    const auto payloadBegin = firstFrameBuffer_.begin() + frameHeaderSize;
    Frame first{*type, Bytes(payloadBegin, payloadBegin + length)};
    firstFrameSeen_ = true;
    firstFrameBuffer_.erase(firstFrameBuffer_.begin(), payloadBegin + length);
    if (first.type == FrameType::control && screenDetachHandler_ && peerFingerprint_ &&
        isScreenHello(first.payload)) {
        detachForScreen(std::move(first));
        return FirstFrameOutcome::detached;
    }
    screenDetachHandler_ = nullptr;  // no later frame can ask for the screen role
    Bytes rest;
    rest.swap(firstFrameBuffer_);
    dispatch(first);
    if (finished_)
        return FirstFrameOutcome::handled;
    for (const auto& frame : decoder_.push(rest)) {
        dispatch(frame);
        if (finished_)
            break;
    }
    return FirstFrameOutcome::handled;
}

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
    watch_.markSign(now());
    detached_ = true;
    timer_.cancel();
    timerRunning_ = false;
    auto handler = std::move(screenDetachHandler_);
    screenDetachHandler_ = nullptr;
    ScreenDetach record{connection_, executor(), *peerFingerprint_, std::move(hello), {}};
    record.leftover.swap(firstFrameBuffer_);
    events_.finish();
    handler(std::move(record));
}

void ControlChannel::finish(Event finalEvent) {
    if (detached_)
        return;
    timer_.cancel();
    timerRunning_ = false;
    screenDetachHandler_ = nullptr;  // it may hold this channel's owner
    if (!finished_) {
        finished_ = true;
        events_.emit(std::move(finalEvent));
    }
    connection_->cancel();
}

void ControlChannel::startHeartbeat() {
    watch_.restart(now());
    timerRunning_ = true;
    if (runTimer_)
        scheduleTick();
}

void ControlChannel::scheduleTick() {
    timer_.expires_after(watch_.heartbeat().interval);
    timer_.async_wait([weak = weak_from_this()](std::error_code error) {
        auto self = weak.lock();
        if (!self || error || !self->timerRunning_)
            return;
        self->tick();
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
    if (readParked_)
        watch_.markSign(now());  // we are the ones not reading
    const auto outcome = watch_.tick(now(), peerDoesNotRead());
    if (outcome.sleptSeconds) {
        logger_.notice("vigia parado por " + std::to_string(*outcome.sleptSeconds) +
                       "s; o silêncio não conta contra o par");
    }
    if (outcome.silentSeconds) {
        logger_.error("par silencioso há " + std::to_string(*outcome.silentSeconds) +
                      "s; encerrando");
        finish(Failed{"par não respondeu ao heartbeat"});
        return;
    }
    if (outcome.sendPing)
        send(Frame{FrameType::ping, {}});
}

void ControlChannel::tolerateSilence(std::chrono::nanoseconds duration) {
    asio::post(executor(), [weak = weak_from_this(), duration] {
        if (auto self = weak.lock())
            self->watch_.tolerateSilence(self->now(), duration);
    });
}

void ControlChannel::markPeerAlive() {
    asio::post(executor(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->watch_.markSign(self->now());
    });
}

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
    connection_->write(bytes, [weak = weak_from_this()](std::error_code error) {
        if (!error)
            return;
        if (auto self = weak.lock())
            self->finish(Failed{describeError(error)});
    });
}

void ControlChannel::send(const Frame& frame, SendCompletion completion) {
    std::shared_ptr<const Bytes> bytes;
    try {
        bytes = std::make_shared<const Bytes>(Frame::encode(frame.type, frame.payload));
    } catch (const FramingError& error) {
        if (completion)
            completion(std::string(error.what()));
        return;
    }
    const bool bulk = frame.type == FrameType::bulk;
    connection_->write(bytes, [weak = weak_from_this(), bulk,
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

void ControlChannel::sendControl(const Bytes& payload, bool thenClose) {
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
    connection_->write(bytes, [weak = weak_from_this()](std::error_code) {
        if (auto self = weak.lock())
            self->close();
    });
}

void ControlChannel::close() {
    asio::post(executor(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->finish(Closed{});
    });
}

}  // namespace quorveline
