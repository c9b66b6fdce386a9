#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>

#include <asio/ip/tcp.hpp>

#include "NearbyShare/engine/nearby_transport.h"

namespace quorveline::nearby {

// A NearbyTransport over one TCP socket. The socket must be bound to the
// engine's strand executor, on which every handler then runs.
class TcpTransport final : public NearbyTransport,
                           public std::enable_shared_from_this<TcpTransport> {
  public:
    // Bytes waiting to be written before a peer counts as not reading: a
    // sender's frames in flight (six 512 KiB chunks) fit with room to spare.
    static constexpr std::size_t defaultMaxQueuedBytes = 8 * 1024 * 1024;
    // A connection waits for bytes holding no read buffer; a read takes one of
    // the smallest size, given back once it emptied the socket. A buffer a
    // read filled doubles, up to the largest size, and stays while the bytes
    // keep coming; while reading is paused there is none.
    static constexpr std::size_t initialReadBufferBytes = 4 * 1024;
    static constexpr std::size_t maxReadBufferBytes = 256 * 1024;
    // Without keepGrownReadBuffer, a buffer grows no further than this: a
    // peer not yet trusted keeps the rest of a frame in the connection's
    // room, which its holding budget counts, and what no budget counts stays
    // small beside the rest of its place, however many read at once.
    static constexpr std::size_t maxUntrustedReadBufferBytes = 16 * 1024;
    // The most bytes whenBytesWait() waits for: the system grows the
    // socket's receive buffer to hold them.
    static constexpr std::size_t maxAwaitedBytes = 1024 * 1024;
    // A peer's bytes read one read after another while more of them wait,
    // before its reading waits for a turn again: a sender's window's worth.
    static constexpr std::size_t maxBytesReadAtOnce = 64 * 1024;

    // Past `maxQueuedBytes` waiting to be written, the transport stops reading,
    // reports `failed` and closes: a peer that never reads cannot make it hold
    // ever more.
    // After our end is sent, the transport lingers, reading and discarding, so
    // that a peer still sending reads our last frames instead of a reset: until
    // the peer ends, or sends nothing for `lingerQuiet`, or `linger` is over.
    // At most `maxLingering` transports of the process linger at once; past
    // that, a transport closes as soon as its end is sent.
    static constexpr std::chrono::milliseconds defaultLinger{2000};
    static constexpr std::chrono::milliseconds lingerQuiet{500};
    static constexpr int maxLingering = 64;

    static std::shared_ptr<TcpTransport> create(asio::ip::tcp::socket socket,
                                                std::size_t maxQueuedBytes = defaultMaxQueuedBytes,
                                                std::chrono::milliseconds linger = defaultLinger);

    // Transports of the process lingering now.
    static int lingeringNow();

    void start(Handlers handlers) override;
    void send(Bytes bytes, std::function<void()> sent) override;
    void finishSending(std::function<void()> done) override;
    void close() override;
    void pauseReading() override;
    void resumeReading() override;
    void keepGrownReadBuffer(bool keep) override;
    std::size_t bytesWaiting() const override;
    std::size_t peekWaiting(std::span<std::uint8_t> head) const override;
    void whenBytesWait(std::size_t atLeast, std::function<void()> ready) override;
    bool peerWaitsOnUs() const override;
    // Up to maxAwaitedBytes.
    void makeRoomFor(std::size_t bytes) override;
    std::chrono::microseconds roundTrip() const override;

  private:
    TcpTransport(asio::ip::tcp::socket socket, std::size_t maxQueuedBytes,
                 std::chrono::milliseconds linger);
    void readSome();
    // Reads what waits now into the connection's room or our buffer.
    void readWaiting();
    // `room`: where the connection had the bytes read; empty: our buffer.
    void handleRead(const asio::error_code& error, std::size_t n,
                    std::span<std::uint8_t> room = {});
    void overflow();
    void writeNext();
    void shutdownSending();
    void awaitQuiet();

    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorveline::nearby
