// Throughput of the cable link each way: a socket pair stands in for the bulk
// pipes (CanalUSB), our EnlaceAOA and its relay carry the bytes to a TCP peer
// on 127.0.0.1, and back. Next to it, a plain socket-pair copy with
// 262144-byte writes in the same run, and the ratio. Target: 1 Gbit/s each way.
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "QuorvelineScreen/tests/fakes/canal_socket.h"
#include "QuorvelineScreen/usb/enlace_aoa.h"

using namespace quorveline;
using Clock_ = std::chrono::steady_clock;

namespace {

// 512 MiB, or 536870912 bytes: exactly 2048 blocks of 262144.
constexpr std::size_t kTotal = std::size_t{512} << 20;

// Decimal gigabits: 536870912 bytes in two seconds give about 2.15.
double gbits(std::size_t bytes, Clock_::duration d) {
    return bytes * 8.0 / std::chrono::duration<double>(d).count() / 1e9;
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into a false result instead of a signal that would end the process.
bool sendAll(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The yardstick for the link. Writing needs a thread of its own: the socket buffer is far smaller
// than the total, so a single thread would block in send with nobody reading.
double plainCopy() {
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    const std::vector<std::uint8_t> block(262144, 7);
    const auto start = Clock_::now();
    std::thread writer([&] {
        for (std::size_t sent = 0; sent < kTotal; sent += block.size())
            sendAll(pair[0], block.data(), block.size());
    });
    std::vector<std::uint8_t> buffer(262144);
    std::size_t got = 0;
    while (got < kTotal) {
        const ssize_t r = ::recv(pair[1], buffer.data(), buffer.size(), 0);
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    // Taken when the last byte has been read, before the join, so thread teardown is not counted.
    const auto took = Clock_::now() - start;
    writer.join();
    ::close(pair[0]);
    ::close(pair[1]);
    return gbits(got, took);
}

// Tablet to loopback (upload) or loopback to tablet.
double throughTheLink(bool upload) {
    // Two threads run this context, so the link's calls go through a strand that keeps them from
    // overlapping.
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] { io.run(); });
    auto strand = asio::make_strand(io);

    asio::io_context peerIo;
    // Port 0 lets the system pick a free port, which is read back here and handed to the relay
    // below.
    asio::ip::tcp::acceptor acceptor(peerIo, {asio::ip::address_v4::loopback(), 0});
    const std::uint16_t port = acceptor.local_endpoint().port();
    std::promise<Clock_::duration> peerTook;
    // Plays the TCP side with blocking calls, so peerIo is never run. It reads on upload and
    // writes on download; a closed connection sets error and ends the loop.
    std::thread peer([&] {
        asio::ip::tcp::socket socket(peerIo);
        acceptor.accept(socket);
        std::vector<std::uint8_t> buffer(262144, 9);
        const auto start = Clock_::now();
        std::size_t done = 0;
        std::error_code error;
        while (done < kTotal && !error) {
            done += upload ? socket.read_some(asio::buffer(buffer), error)
                           : asio::write(socket, asio::buffer(buffer), error);
        }
        peerTook.set_value(Clock_::now() - start);
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
        // On download, holds the socket open until the relay sends something or closes its side,
        // which encerrar below brings about.
        if (!upload)
            socket.read_some(asio::buffer(buffer), error);
    });

    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    // The link works on pair[0]; this function plays the tablet on pair[1].
    auto canal = std::make_shared<quorveline::testing::CanalSocket>(pair[0]);
    // Answers each request for a port at once with the peer's, so no lookup enters the
    // measurement.
    DependenciasDoRepasse deps{[port](RespostaDaPorta r) { r(port, nullptr); },
                               [](std::uint16_t, const UsbOrigin&) {}, [](std::uint16_t) {}};
    EnlaceAOA::Observador quiet{[](std::uint8_t) {}, [] {}, [](std::string) {}, [](std::string) {},
                                [](std::string) {}};
    auto link =
        EnlaceAOA::criar("bench", {"bench", UsbOriginKind::clicked}, canal, strand, deps, quiet);
    asio::post(strand, [link] { link->iniciar(); });

    // The connection has to be opened before data can flow, and this record is sent before the
    // clock starts.
    const auto open = AoaLink::encodeOpen(std::vector<std::uint8_t>(16, 1));
    sendAll(pair[1], open.data(), open.size());
    const auto start = Clock_::now();
    std::size_t moved = 0;
    if (upload) {
        // Encoded once and sent repeatedly, so the cost of encoding stays out of the loop. moved
        // counts payload only, without record headers.
        const auto record = AoaLink::encodeData(std::vector<std::uint8_t>(AoaLink::maxData, 5));
        for (std::size_t sent = 0; sent < kTotal; sent += AoaLink::maxData)
            sendAll(pair[1], record.data(), record.size());
        moved = kTotal;
    } else {
        AoaLinkDecoder decoder;
        std::vector<std::uint8_t> buffer(1 << 20);
        while (moved < kTotal) {
            const ssize_t r = ::recv(pair[1], buffer.data(), buffer.size(), 0);
            if (r <= 0)
                break;
            // One read may hold several records or only part of one; the decoder keeps the rest
            // for the next push. Only data bytes count.
            for (const auto& record :
                 decoder.push(std::span(buffer.data(), static_cast<std::size_t>(r))))
                if (const auto* data = std::get_if<AoaRecord::Data>(&record.value))
                    moved += data->bytes.size();
        }
    }
    // On upload the last send returns while bytes are still on their way, so the time is the
    // peer's, from accept to the last byte read. On download the bytes end here, so this clock is
    // right.
    const auto took = upload ? peerTook.get_future().get() : Clock_::now() - start;
    std::promise<void> closed;
    // Ends the link on its strand and waits, since the handler uses closed by reference.
    asio::post(strand, [&] {
        link->encerrar();
        closed.set_value();
    });
    closed.get_future().wait();
    ::shutdown(pair[1], SHUT_RDWR);
    // The peer may be waiting on the relay, which needs the context's threads, so it is joined
    // before the context stops.
    peer.join();
    guard.reset();
    io.stop();
    for (auto& t : threads)
        t.join();
    ::close(pair[1]);
    return gbits(moved, took);
}

}  // namespace

int main() {
    const double reference = plainCopy();
    const double up = throughTheLink(true);
    const double down = throughTheLink(false);
    std::printf("socket-pair copy (262144-byte writes): %.2f Gbit/s\n", reference);
    std::printf("cable link tablet -> loopback: %.2f Gbit/s (ratio %.2f, target >= 1 Gbit/s)\n", up,
                up / reference);
    std::printf("cable link loopback -> tablet: %.2f Gbit/s (ratio %.2f, target >= 1 Gbit/s)\n",
                down, down / reference);
    // Only the absolute targets decide the exit code; the ratios are for reading. With up at 3.2
    // and down at 0.9 it is 1.
    return up >= 1.0 && down >= 1.0 ? 0 : 1;
}
