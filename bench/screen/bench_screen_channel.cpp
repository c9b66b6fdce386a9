// Video frames through the screen channel (CanalNW) over loopback TLS, next
// to a bare asio TLS pipe writing the same bytes in the same run. Prints MB/s
// of both, their ratio and the time the channel adds per frame.
// Target: at least 90 % of the pipe, under 1 ms added per frame.
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/tls_configuration.h"
#include "QuorvelineCore/screen/screen_channel_offer.h"
#include "QuorvelineCore/screen/screen_wire.h"
#include "QuorvelineScreen/channel/canal_nw.h"

using namespace quorveline;
using Steady = std::chrono::steady_clock;
using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

namespace {

constexpr int frameCount = 10'000;
constexpr std::size_t payloadSize = 200'000;
// Frames handed to the channel ahead of the network: one on the wire, one
// waiting, as a session that watches bytesEmTransito keeps it. A deep queue
// would only measure the cache: encryption then reads frames copied long ago.
constexpr int window = 2;

struct Pipe {
    std::shared_ptr<Stream> sender;  // this computer's side, on `strand`
    asio::strand<asio::any_io_executor> strand;
    std::thread reader;
    std::promise<Steady::time_point> lastByte;
};

// Opens one TLS link on loopback and starts a tablet that reads `expected`
// bytes and notes when the last one came.
std::unique_ptr<Pipe> openPipe(asio::io_context& io, const TlsParameters& server,
                               const TlsParameters& client, std::size_t expected) {
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto pipe =
        std::unique_ptr<Pipe>(new Pipe{nullptr, asio::make_strand(io.get_executor()), {}, {}});
    auto clientIo = std::make_shared<asio::io_context>();
    auto tablet = std::make_shared<Stream>(*clientIo, client.context());
    tablet->next_layer().connect(acceptor.local_endpoint());
    asio::ip::tcp::socket accepted(pipe->strand);
    acceptor.accept(accepted);
    accepted.set_option(asio::ip::tcp::no_delay(true));
    pipe->sender = std::make_shared<Stream>(std::move(accepted), server.context());
    auto handshake = std::async(std::launch::async,
                                [&] { pipe->sender->handshake(asio::ssl::stream_base::server); });
    tablet->handshake(asio::ssl::stream_base::client);
    handshake.get();
    pipe->reader = std::thread([tablet, clientIo, expected, done = &pipe->lastByte] {
        std::vector<std::uint8_t> buffer(262'144);
        std::size_t total = 0;
        std::error_code error;
        while (total < expected && !error)
            total += tablet->read_some(asio::buffer(buffer), error);
        done->set_value(Steady::now());
    });
    return pipe;
}

double seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One write at a time, each started by the previous completion.
double rawPipe(Pipe& pipe, const Bytes& frame) {
    auto lastByte = pipe.lastByte.get_future();
    const auto started = Steady::now();
    auto sendNext = std::make_shared<std::function<void(int)>>();
    *sendNext = [&pipe, &frame, sendNext](int index) {
        if (index == frameCount)
            return;
        auto copy = std::make_shared<Bytes>(frame);
        asio::async_write(*pipe.sender, asio::buffer(*copy),
                          asio::bind_executor(pipe.strand, [copy, sendNext, index](
                                                               std::error_code error, std::size_t) {
                              if (!error)
                                  (*sendNext)(index + 1);
                          }));
    };
    asio::post(pipe.strand, [sendNext] { (*sendNext)(0); });
    const double elapsed = seconds(lastByte.get() - started);
    pipe.reader.join();
    asio::post(pipe.strand, [sendNext] { *sendNext = nullptr; });
    return elapsed;
}

double throughChannel(Pipe& pipe, const Bytes& frame) {
    ScreenChannelOffer offer{TrustedPeer{},
                             pipe.sender,
                             pipe.strand,
                             {},
                             ScreenTransport::wifi(),
                             ScreenAuthorization::needsConsent()};
    auto canal = CanalNW::create(offer);
    canal->iniciar([](const ScreenWireItem&, std::int64_t) {}, [](const FimDoCanal&) {});
    auto lastByte = pipe.lastByte.get_future();
    std::atomic<int> sent{0};
    std::function<void(std::int64_t)> onWritten;
    onWritten = [&](std::int64_t) {
        if (sent.fetch_add(1) < frameCount)
            canal->enviar(Bytes(frame), onWritten);
    };
    const auto started = Steady::now();
    for (int i = 0; i < window; ++i) {
        sent.fetch_add(1);
        canal->enviar(Bytes(frame), onWritten);
    }
    const double elapsed = seconds(lastByte.get() - started);
    pipe.reader.join();
    canal->fechar(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return elapsed;
}

}  // namespace

int main() {
    const auto now = std::chrono::system_clock::now();
    const auto serverCredential =
        SecIdentityFactory::makeIdentity(CertificateIdentity::generate("Bench", now)).identity;
    const auto clientCredential =
        SecIdentityFactory::makeIdentity(CertificateIdentity::generate("Tablet", now)).identity;
    const auto server =
        TLSConfiguration::serverParameters(serverCredential, TLSConfiguration::acceptingAny());
    const auto client =
        TLSConfiguration::clientParameters(clientCredential, TLSConfiguration::acceptingAny());

    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] { io.run(); });

    const Bytes frame = ScreenWire::encode(ScreenFrameType::frame, Bytes(payloadSize, 0x5A));
    const std::size_t expected = frame.size() * frameCount;
    const double megabytes = static_cast<double>(expected) / 1e6;

    // Best of three runs each, interleaved, so both see the same machine.
    double raw = 1e9;
    double channel = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto a = openPipe(io, server, client, expected);
        raw = std::min(raw, rawPipe(*a, frame));
        auto b = openPipe(io, server, client, expected);
        channel = std::min(channel, throughChannel(*b, frame));
    }
    std::printf("%d frames of %zu bytes over loopback TLS\n", frameCount, payloadSize);
    std::printf("raw asio TLS pipe: %8.1f MB/s (%.3f s)\n", megabytes / raw, raw);
    std::printf("CanalNW:           %8.1f MB/s (%.3f s)\n", megabytes / channel, channel);
    std::printf("ratio: %.1f %% of the pipe (target >= 90 %%)\n", 100.0 * raw / channel);
    std::printf("added per frame: %.4f ms (target < 1 ms)\n",
                1000.0 * (channel - raw) / frameCount);

    guard.reset();
    io.stop();
    for (auto& t : threads)
        t.join();
    return 0;
}
