#include "NearbyShare/engine/tcp_transport.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

namespace quorveline::nearby {

namespace {

// Frames written by one system call at most.
constexpr std::size_t maxGatheredFrames = 16;

std::atomic<int> lingering{0};

// The system's record of a TCP connection as the kernel lays it out; it only
// ever grows at its end. Past the fields the C library names comes, from
// Linux 6.2, the receive window last offered the peer.
struct KernelTcpInfo {
    tcp_info named;
    std::uint8_t unnamed[232 - sizeof(tcp_info)];
    std::uint32_t offeredWindow;
};
static_assert(offsetof(KernelTcpInfo, offeredWindow) == 232);

}  // namespace

int TcpTransport::lingeringNow() {
    return lingering.load();
}

struct TcpTransport::State {
    State(asio::ip::tcp::socket s, std::size_t maxQueued, std::chrono::milliseconds l)
        : socket(std::move(s)),
          lingerTimer(socket.get_executor()),
          maxQueuedBytes(maxQueued),
          linger(l) {}
    asio::ip::tcp::socket socket;
    asio::steady_timer lingerTimer;
    std::size_t maxQueuedBytes;
    std::chrono::milliseconds linger;
    Handlers handlers;
    // None while the peer owes us bytes and its messages are small: taken
    // when the socket is readable, given back once a read emptied it.
    Bytes readBuffer;
    struct Outgoing {
        Bytes bytes;
        std::function<void()> sent;
    };
    std::deque<Outgoing> queue;
    std::size_t queuedBytes = 0;
    bool writing = false;
    bool finishing = false;      // finishSending() asked
    bool sendingClosed = false;  // FIN sent
    bool draining = false;       // reading only to discard
    bool peerEnded = false;      // the peer closed, or reading failed
    bool closed = false;
    bool reading = false;        // a read is in flight
    bool paused = false;         // no further read until resumed
    std::uint64_t pauses = 0;    // a watch of an earlier pause does nothing
    bool keepGrown = true;       // a grown read buffer stays while bytes come
    int lowWater = 1;            // the socket's receive low-water mark
    int waitsOnUsAt = 0;         // the mark short of which the peer was found waiting on us
    int roomMadeFor = 0;         // makeRoomFor()'s largest
    std::size_t readAtOnce = 0;  // since the socket was last waited for
    bool lingering = false;      // counted in `lingering`
    std::chrono::steady_clock::time_point lingerEnds;
    std::chrono::steady_clock::time_point lastHeard;
    std::function<void()> finished;
};

std::shared_ptr<TcpTransport> TcpTransport::create(asio::ip::tcp::socket socket,
                                                   std::size_t maxQueuedBytes,
                                                   std::chrono::milliseconds linger) {
    return std::shared_ptr<TcpTransport>(
        new TcpTransport(std::move(socket), maxQueuedBytes, linger));
}

TcpTransport::TcpTransport(asio::ip::tcp::socket socket, std::size_t maxQueuedBytes,
                           std::chrono::milliseconds linger)
    : state_(std::make_shared<State>(std::move(socket), maxQueuedBytes, linger)) {}

void TcpTransport::start(Handlers handlers) {
    // Closed before it started (its place went to another while its start
    // waited its turn): the handlers, which keep their connection, must not
    // stay with a transport that will never call or drop them.
    if (state_->closed)
        return;
    state_->handlers = std::move(handlers);
    asio::error_code ignored;
    state_->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    // Reads after a wait never block.
    state_->socket.non_blocking(true, ignored);
    readSome();
}

void TcpTransport::readSome() {
    auto self = shared_from_this();
    auto& state = *state_;
    state.reading = true;
    // An untrusted peer's connection may free its room while a read waits
    // (its holdings dropped as it closes): its room is asked for once the
    // bytes are there, never held by a read in flight.
    if (!state.draining && state.handlers.readInto && state.keepGrown) {
        // The connection has room for the rest of a frame: the bytes go
        // straight there, and our own buffer is of no use meanwhile.
        if (const auto room = state.handlers.readInto(); !room.empty()) {
            if (!state.readBuffer.empty())
                Bytes().swap(state.readBuffer);
            state.socket.async_read_some(
                asio::buffer(room.data(), room.size()),
                [self, room](const asio::error_code& error, std::size_t n) {
                    self->handleRead(error, n, room);
                });
            return;
        }
    }
    if (!state.readBuffer.empty() && state.keepGrown) {
        state.socket.async_read_some(
            asio::buffer(state.readBuffer),
            [self](const asio::error_code& error, std::size_t n) { self->handleRead(error, n); });
        return;
    }
    // A read that left more of the peer's bytes waiting reads on at once, up
    // to maxBytesReadAtOnce, instead of waiting for another turn: on a
    // strand busy with a crowd, each turn comes after every other
    // connection's, and a phone whose message arrives a room of a few KiB
    // at a time would take a turn for each.
    if (state.readAtOnce > 0 && state.readAtOnce < maxBytesReadAtOnce && bytesWaiting() > 0) {
        readWaiting();
        return;
    }
    state.readAtOnce = 0;
    // Waits holding no buffer (an untrusted peer's at most the small one its
    // last read filled); takes one once there is something to read, or the
    // room the connection then has for it.
    state.socket.async_wait(asio::socket_base::wait_read, [self](const asio::error_code& error) {
        if (error) {
            self->handleRead(error, 0);
            return;
        }
        self->readWaiting();
    });
}

void TcpTransport::readWaiting() {
    auto self = shared_from_this();
    auto& s = *state_;
    std::span<std::uint8_t> room;
    if (!s.draining && s.handlers.readInto)
        room = s.handlers.readInto();
    if (!room.empty() && !s.readBuffer.empty())
        Bytes().swap(s.readBuffer);
    if (room.empty() && s.readBuffer.empty())
        s.readBuffer.resize(initialReadBufferBytes);
    const auto into = room.empty() ? std::span<std::uint8_t>(s.readBuffer) : room;
    asio::error_code readError;
    const std::size_t n = s.socket.read_some(asio::buffer(into.data(), into.size()), readError);
    if (readError == asio::error::would_block || readError == asio::error::try_again) {
        Bytes().swap(s.readBuffer);
        s.reading = false;
        s.readAtOnce = 0;
        if (!s.closed)
            readSome();
        return;
    }
    // Each read counts as a small buffer's worth at least: a turn makes 16
    // reads at most, however small the rooms.
    s.readAtOnce += std::max(n, initialReadBufferBytes);
    handleRead(readError, n, room);
}

void TcpTransport::handleRead(const asio::error_code& error, std::size_t n,
                              std::span<std::uint8_t> room) {
    auto self = shared_from_this();
    auto& s = *state_;
    s.reading = false;
    if (s.closed)
        return;
    const bool own = room.empty();
    if (own)
        room = s.readBuffer;
    if (!s.draining && n > 0 && s.handlers.received)
        s.handlers.received(room.first(n));
    if (s.closed)
        return;
    // The connection's room is its own to size.
    const std::size_t most = s.keepGrown ? maxReadBufferBytes : maxUntrustedReadBufferBytes;
    if (own && n == s.readBuffer.size() && n < most)
        s.readBuffer.resize(std::min(2 * n, most));
    else if (own && (s.readBuffer.size() <= initialReadBufferBytes || !s.keepGrown))
        Bytes().swap(s.readBuffer);  // small messages: none kept between them
    const bool over = error || n == 0;
    if (s.draining) {
        // Our side is done: only wait for the peer's end, then let go.
        if (!over) {
            s.lastHeard = std::chrono::steady_clock::now();
            self->readSome();
            return;
        }
        s.peerEnded = true;
        if (s.sendingClosed)
            self->close();
        return;
    }
    if (!over) {
        if (!s.paused)
            self->readSome();
        else
            // Paused until its holder has room: the buffer a burst
            // grew goes back while it waits.
            Bytes().swap(s.readBuffer);
        return;
    }
    s.peerEnded = true;
    if (error && error != asio::error::eof) {
        if (s.handlers.failed)
            s.handlers.failed(error.message());
    } else if (s.handlers.ended) {
        s.handlers.ended();
    }
}

void TcpTransport::send(Bytes bytes, std::function<void()> sent) {
    auto& s = *state_;
    if (s.closed || s.finishing) {
        if (sent)
            sent();
        return;
    }
    // One frame alone always goes, whatever its size.
    if (!s.queue.empty() && s.queuedBytes + bytes.size() > s.maxQueuedBytes) {
        if (sent)
            sent();
        overflow();
        return;
    }
    s.queuedBytes += bytes.size();
    s.queue.push_back({std::move(bytes), std::move(sent)});
    if (!s.writing)
        writeNext();
}

void TcpTransport::overflow() {
    auto& s = *state_;
    // Nothing more is read: what the peer sends would only queue more answers.
    s.draining = true;
    if (s.handlers.failed) {
        auto failed = s.handlers.failed;
        failed("Peer does not read: over " + std::to_string(s.maxQueuedBytes) +
               " bytes waiting to be sent");
    }
    close();
}

void TcpTransport::writeNext() {
    auto& s = *state_;
    if (s.queue.empty()) {
        s.writing = false;
        if (s.finishing && !s.sendingClosed)
            shutdownSending();
        return;
    }
    s.writing = true;
    // What is queued goes out in one gathered write: frames sealed in a burst
    // cost one system call, not one each.
    std::vector<asio::const_buffer> buffers;
    for (const auto& item : s.queue) {
        if (buffers.size() == maxGatheredFrames)
            break;
        buffers.push_back(asio::buffer(item.bytes));
    }
    auto self = shared_from_this();
    asio::async_write(s.socket, buffers,
                      [self, count = buffers.size()](const asio::error_code& error, std::size_t) {
                          auto& st = *self->state_;
                          if (st.queue.empty())
                              return;  // closed meanwhile
                          // Each completion may queue more or close the stream.
                          for (std::size_t i = 0; i < count && !st.queue.empty(); ++i) {
                              auto sent = std::move(st.queue.front().sent);
                              Bytes bytes = std::move(st.queue.front().bytes);
                              st.queuedBytes -= bytes.size();
                              st.queue.pop_front();
                              // Back before `sent`, which may fill the next frame.
                              if (!error && st.handlers.written)
                                  st.handlers.written(std::move(bytes));
                              if (sent)
                                  sent();
                          }
                          if (error) {
                              // The stream is gone: drop the rest, but still end.
                              for (auto& rest : st.queue) {
                                  if (rest.sent)
                                      rest.sent();
                              }
                              st.queue.clear();
                              st.queuedBytes = 0;
                          }
                          self->writeNext();
                      });
}

void TcpTransport::pauseReading() {
    state_->paused = true;
}

void TcpTransport::keepGrownReadBuffer(bool keep) {
    state_->keepGrown = keep;
}

std::size_t TcpTransport::bytesWaiting() const {
    asio::error_code error;
    const std::size_t n = state_->socket.available(error);
    return error ? 0 : n;
}

bool TcpTransport::peerWaitsOnUs() const {
    auto& s = *state_;
    const std::size_t waiting = s.closed ? 0 : bytesWaiting();
    if (waiting == 0)
        return false;
    const int socket = s.socket.native_handle();
    // Asked to wake for more than wait, the system reports the socket
    // readable all the same once the window left to the peer is less than
    // one of its segments, or the buffer is nearly full: as of now.
    if (static_cast<std::size_t>(s.lowWater) > waiting) {
        pollfd watched{socket, POLLIN | POLLRDHUP, 0};
        if (::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0 &&
            (watched.revents & (POLLRDHUP | POLLERR | POLLHUP)) == 0)
            return true;
    }
    // Otherwise as of our last acknowledgement, which never offered less
    // than is left now.
    KernelTcpInfo info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(KernelTcpInfo, offeredWindow) + sizeof info.offeredWindow)
        return false;
    return info.offeredWindow <= info.named.tcpi_rcv_mss;
}

std::chrono::microseconds TcpTransport::roundTrip() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(state_->socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return {};
    return std::chrono::microseconds{info.tcpi_rtt};
}

std::size_t TcpTransport::peekWaiting(std::span<std::uint8_t> head) const {
    const ssize_t n =
        ::recv(state_->socket.native_handle(), head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void TcpTransport::whenBytesWait(std::size_t atLeast, std::function<void()> ready) {
    auto& s = *state_;
    if (s.closed || !s.paused || s.peerEnded)
        return;
    // The system wakes the wait only once that many bytes are there, or the
    // peer can send no more. Then it would wake every wait at once until we
    // read: once a watch heard so, one for the same mark is not set again.
    const int lowWater = static_cast<int>(std::clamp<std::size_t>(atLeast, 1, maxAwaitedBytes));
    if (lowWater == s.waitsOnUsAt)
        return;
    s.lowWater = lowWater;
    ::setsockopt(s.socket.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &s.lowWater, sizeof s.lowWater);
    s.socket.async_wait(asio::socket_base::wait_read,
                        [self = shared_from_this(), pause = s.pauses, atLeast = s.lowWater,
                         ready = std::move(ready)](const asio::error_code& error) {
                            auto& st = *self->state_;
                            // The peer's end wakes it too: that is not the bytes;
                            // a peer that can send no more is.
                            if (error || st.closed || !st.paused || st.pauses != pause)
                                return;
                            if (self->bytesWaiting() < static_cast<std::size_t>(atLeast)) {
                                if (!self->peerWaitsOnUs())
                                    return;
                                st.waitsOnUsAt = atLeast;
                            }
                            ready();
                        });
}

void TcpTransport::makeRoomFor(std::size_t bytes) {
    auto& s = *state_;
    const int room = static_cast<int>(std::min(bytes, maxAwaitedBytes));
    if (s.closed || room <= s.roomMadeFor)
        return;
    s.roomMadeFor = room;
    // The system grows the receive buffer to hold a low-water mark it is
    // given, leaving its own sizing on (which grows the buffer only by what
    // we read each round trip, so a paused or late reader would keep the
    // peer's window as small as it began); the mark goes back at once.
    const int socket = s.socket.native_handle();
    ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &room, sizeof room);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &s.lowWater, sizeof s.lowWater);
}

void TcpTransport::resumeReading() {
    auto& s = *state_;
    if (!s.paused)
        return;
    s.paused = false;
    ++s.pauses;
    s.waitsOnUsAt = 0;
    if (s.lowWater != 1 && !s.closed) {
        s.lowWater = 1;
        ::setsockopt(s.socket.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &s.lowWater,
                     sizeof s.lowWater);
    }
    if (!s.closed && !s.reading && !s.peerEnded)
        readSome();
}

void TcpTransport::finishSending(std::function<void()> done) {
    auto& s = *state_;
    if (s.finishing || s.closed) {
        if (done)
            done();
        return;
    }
    s.finishing = true;
    s.finished = std::move(done);
    s.draining = true;
    // Draining waits for the peer's end, which a paused reader would never see.
    resumeReading();
    if (!s.writing)
        shutdownSending();
}

void TcpTransport::shutdownSending() {
    auto& s = *state_;
    s.sendingClosed = true;
    asio::error_code ignored;
    s.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    if (auto done = std::move(s.finished)) {
        s.finished = nullptr;
        done();
    }
    if (s.closed)
        return;
    if (s.peerEnded || lingering.fetch_add(1) >= maxLingering) {
        if (!s.peerEnded)
            lingering.fetch_sub(1);
        close();
        return;
    }
    s.lingering = true;
    s.lastHeard = std::chrono::steady_clock::now();
    s.lingerEnds = s.lastHeard + s.linger;
    awaitQuiet();
}

void TcpTransport::awaitQuiet() {
    auto& s = *state_;
    const auto now = std::chrono::steady_clock::now();
    const auto quietEnds = s.lastHeard + lingerQuiet;
    if (now >= quietEnds || now >= s.lingerEnds) {
        close();
        return;
    }
    s.lingerTimer.expires_at(std::min(quietEnds, s.lingerEnds));
    s.lingerTimer.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error && !self->state_->closed)
            self->awaitQuiet();
    });
}

void TcpTransport::close() {
    auto& s = *state_;
    if (s.closed)
        return;
    s.closed = true;
    if (s.lingering) {
        s.lingering = false;
        lingering.fetch_sub(1);
    }
    asio::error_code ignored;
    s.lingerTimer.cancel();
    s.socket.close(ignored);
    for (auto& rest : s.queue) {
        if (rest.sent)
            rest.sent();
    }
    s.queue.clear();
    s.queuedBytes = 0;
    // close() may run inside one of the handlers: let them go once that call is over.
    asio::post(s.socket.get_executor(), [handlers = std::move(s.handlers)] {});
    s.handlers = {};
    if (auto done = std::move(s.finished)) {
        s.finished = nullptr;
        done();
    }
}

}  // namespace quorveline::nearby
