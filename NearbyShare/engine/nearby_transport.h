#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "QuorvelineCore/common/random.h"

namespace quorveline::nearby {

// The byte stream under one connection. Every callback runs on the engine's
// strand. The transport reads on its own, hands each piece to `received`, and
// asks for more only once that call returned, so the connection handles what it
// got before anything else arrives. Until then the bytes are the connection's:
// it may overwrite them (decrypting a message where it lies).
class NearbyTransport {
  public:
    struct Handlers {
        std::function<void(std::span<std::uint8_t>)> received;
        std::function<void()> ended;                            // the peer closed its side
        std::function<void(const std::string& reason)> failed;  // a read failed
        // Optional: the buffer of bytes given to send(), once they were
        // written, for the connection to fill again rather than a fresh one
        // (without it the transport frees it). Not for bytes dropped.
        std::function<void(Bytes)> written;
        // Optional: where the next read puts the peer's bytes, asked before
        // each read; `received` then gets the part of it that was read. The
        // room stays the connection's and untouched until then. Empty: the
        // transport's own buffer.
        std::function<std::span<std::uint8_t>()> readInto;
    };

    virtual ~NearbyTransport() = default;

    // Starts reading. Called once, on the strand.
    virtual void start(Handlers handlers) = 0;
    // Queues bytes; `sent` (optional) runs once they were handed to the system
    // or dropped because the stream failed.
    virtual void send(Bytes bytes, std::function<void()> sent) = 0;
    // Ends the outgoing stream after everything queued, then runs `done`. Reading
    // goes on only to drain what the peer still sends (none of it is delivered),
    // and the socket is closed once the peer closes too or after a short linger.
    virtual void finishSending(std::function<void()> done) = 0;
    // Closes at once; nothing more is delivered.
    virtual void close() = 0;
    // Asks for nothing more from the peer until resumeReading(); what `received`
    // is handling now is still handled. The peer's end is noticed only then.
    virtual void pauseReading() {}
    virtual void resumeReading() {}
    // Whether a read buffer that a burst grew stays while the bytes keep
    // coming (a transfer's pace), or goes back after every read that did
    // not fill it (a peer not yet trusted: what it holds is what it sent).
    virtual void keepGrownReadBuffer(bool keep) { (void)keep; }
    // Bytes the peer sent that the system holds, not yet read.
    virtual std::size_t bytesWaiting() const { return 0; }
    // Copies the first of those bytes into `head`, leaving them where they
    // are; returns how many.
    virtual std::size_t peekWaiting(std::span<std::uint8_t> head) const {
        (void)head;
        return 0;
    }
    // The system's measure of the link's round trip; zero when it has none.
    virtual std::chrono::microseconds roundTrip() const { return {}; }
    // While reading is paused: runs `ready` once `atLeast` bytes of the peer
    // wait for us, or the system takes no more of them before some are read
    // (peerWaitsOnUs()); never if reading goes on first or the peer ends.
    virtual void whenBytesWait(std::size_t atLeast, std::function<void()> ready) {
        (void)atLeast, (void)ready;
    }
    // Asks the system to keep room for `bytes` of the peer's bytes unread:
    // the window offered the peer then opens at its link's pace, not at the
    // pace of our reads. Never takes room back.
    virtual void makeRoomFor(std::size_t bytes) { (void)bytes; }
    // Whether the peer can send nothing more until we read: what waits for us
    // fills what the system offered it (its receive window closed). Its
    // silence is then ours, however few bytes wait.
    virtual bool peerWaitsOnUs() const { return false; }
};

}  // namespace quorveline::nearby
