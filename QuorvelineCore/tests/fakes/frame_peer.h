#pragma once

#include <atomic>
#include <memory>

#include "QuorvelineCore/protocol/frame_decoder.h"
#include "QuorvelineCore/session/connection.h"
#include "fakes/test_io.h"

namespace quorveline::testing {

// The far end of a connection under test: writes raw bytes or frames and
// collects every frame it receives, and whether the stream ended.
class FramePeer : public std::enable_shared_from_this<FramePeer> {
  public:
    static std::shared_ptr<FramePeer> over(std::shared_ptr<Connection> connection) {
        auto peer = std::shared_ptr<FramePeer>(new FramePeer(std::move(connection)));
        peer->readLoop();
        return peer;
    }

    void sendBytes(Bytes bytes) {
        connection_->write(std::make_shared<const Bytes>(std::move(bytes)), nullptr);
    }
    void sendFrame(FrameType type, const Bytes& payload) {
        sendBytes(Frame::encode(type, payload));
    }
    void close() { connection_->cancel(); }

    Collector<Frame>& frames() { return frames_; }
    bool waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds{10}) {
        return ended_.waitForCount(1, limit);
    }
    bool ended() const { return !ended_.items().empty(); }

  private:
    explicit FramePeer(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)), buffer_(65536) {}

    void readLoop() {
        connection_->readSome(
            buffer_, [self = shared_from_this()](std::error_code error, std::size_t count) {
                if (error) {
                    self->ended_.add(true);
                    return;
                }
                try {
                    for (auto& frame : self->decoder_.push(
                             std::span<const std::uint8_t>(self->buffer_.data(), count)))
                        self->frames_.add(std::move(frame));
                } catch (const std::exception&) {
                    self->ended_.add(true);
                    return;
                }
                self->readLoop();
            });
    }

    std::shared_ptr<Connection> connection_;
    Bytes buffer_;
    FrameDecoder decoder_;
    Collector<Frame> frames_;
    Collector<bool> ended_;
};

}  // namespace quorveline::testing
