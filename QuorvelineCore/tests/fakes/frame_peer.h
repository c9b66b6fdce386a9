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
        : connection_(std::move(connection)), buffer_(std::make_shared<Bytes>(65536)) {}

    // Holds itself weakly so a peer the test dropped stops reading; the buffer
    // lives as long as the read.
    void readLoop() {
        auto buffer = buffer_;
        connection_->readSome(
            *buffer, [weak = weak_from_this(), buffer](std::error_code error, std::size_t count) {
                auto self = weak.lock();
                if (!self)
                    return;
                if (error) {
                    self->ended_.add(true);
                    return;
                }
                try {
                    for (auto& frame :
                         self->decoder_.push(std::span<const std::uint8_t>(buffer->data(), count)))
                        self->frames_.add(std::move(frame));
                } catch (const std::exception&) {
                    self->ended_.add(true);
                    return;
                }
                self->readLoop();
            });
    }

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Bytes> buffer_;
    FrameDecoder decoder_;
    Collector<Frame> frames_;
    Collector<bool> ended_;
};

}  // namespace quorveline::testing
