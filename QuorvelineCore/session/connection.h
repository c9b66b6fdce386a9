#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include <asio/any_io_executor.hpp>

#include "QuorvelineCore/common/random.h"

namespace quorveline {

// One authenticated byte stream between this computer and a peer: a TLS
// connection in production, an in-memory pipe in tests. Every completion runs
// on the connection's own strand (`executor()`); the methods may be called from
// any thread.
class Connection {
  public:
    using ReadHandler = std::function<void(std::error_code, std::size_t)>;
    using CompletionHandler = std::function<void(std::error_code)>;

    virtual ~Connection() = default;

    // The strand the connection reports on.
    virtual asio::any_io_executor executor() const = 0;

    // Runs the TLS handshake (or whatever makes the link ready); the handler
    // gets an error when the link cannot be used.
    virtual void start(CompletionHandler onReady) = 0;

    // Before start(): on a link that waits for its peer to speak first (an
    // accepted TLS link), `heard` runs on the strand once the peer's whole
    // ClientHello has been read and answered, as the handshake goes on.
    // Ignored by default.
    virtual void whenClientHello(std::function<void()> heard) { (void)heard; }

    // Before start(): `heard` runs on the strand with the count of each read
    // of the peer's bytes during the handshake (its messages on their way),
    // until the handshake ends. Ignored by default.
    virtual void whenHandshakeBytes(std::function<void(std::size_t)> heard) { (void)heard; }

    // While lean, the link keeps no buffer of the peer's records between its
    // messages: each is taken again when bytes arrive. For a link whose peer
    // owes it a message, many of which a computer may hold at once. Any
    // thread; the default keeps nothing anyway.
    virtual void keepLean(bool lean) { (void)lean; }

    // Whether bytes from the peer wait unread in the socket. Any thread; a
    // hint only. The default knows of none.
    virtual bool bytesWaiting() const { return false; }

    // Reads at least one byte into `buffer`; a zero-byte success never happens:
    // the end of the stream is reported as asio::error::eof. The buffer must
    // stay valid until the handler runs. At most one read may be pending.
    virtual void readSome(std::span<std::uint8_t> buffer, ReadHandler handler) = 0;

    // The reads that follow are for bytes the peer owes in at least this
    // amount (the rest of a large frame): a read that finds nothing may sleep
    // until about that many arrived instead of waking for every packet. A read
    // that finds bytes still returns them at once. 1 withdraws the hint. The
    // default ignores it.
    virtual void awaitAtLeast(std::size_t bytes) { (void)bytes; }

    // Queues the bytes behind earlier writes; the handler (optional) runs once
    // they were handed to the network or failed.
    virtual void write(std::shared_ptr<const Bytes> bytes, CompletionHandler handler) = 0;

    // Ends the link: pending operations complete with an error. Idempotent.
    virtual void cancel() = 0;

    // Ends the link as cancel() does, but what the peer still sends is read
    // and thrown away for up to `drain` (where the link does that at all)
    // rather than the usual short while: a peer that reads only once it has
    // sent all it meant to still reads the last message before the end.
    // The default is cancel().
    virtual void cancelDraining(std::chrono::nanoseconds drain) {
        (void)drain;
        cancel();
    }

    // SHA-256 of the peer's leaf certificate, once the link is ready.
    virtual std::optional<Bytes> peerFingerprint() const = 0;

    // The remote end as "host:port"; empty when unknown.
    virtual std::string remoteDescription() const = 0;
    virtual std::optional<std::uint16_t> remotePort() const = 0;
};

}  // namespace quorveline
