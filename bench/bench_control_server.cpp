// Loopback figures of the control server: the time from TCP connect to the
// hello answer (TLS 1.3 handshake included), how many control messages one
// session carries per second (each answered by the server), and how long a
// paired device waits for an answer while strangers send pairing invitations
// with names of 1 MB (beside the same figure with no strangers), and the
// processor time the server spends on a stranger whose ClientHello it
// answers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/tls_configuration.h"
#include "QuorvelineCore/identity/tls_credential.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/frame.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/pairing_messages.h"
#include "QuorvelineCore/protocol/session_messages.h"
#include "QuorvelineCore/session/control_server.h"

namespace quorveline {
namespace {

using Clock = std::chrono::steady_clock;

// One server with a paired client identity, for the whole program.
struct Bench {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
    std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("quorveline-bench-" + newLowercaseUuid());
    CertificateIdentity serverIdentity =
        CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());
    CertificateIdentity clientIdentity =
        CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());
    CertificateIdentity strangerIdentity =
        CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());
    std::shared_ptr<TrustStore> trustStore;
    std::shared_ptr<ControlServer> server;
    std::optional<TlsParameters> client;
    std::optional<TlsParameters> stranger;
    std::uint16_t port = 0;

    Bench() {
        Log::setSink([](LogLevel, const std::string&, const std::string&, const std::string&) {});
        std::filesystem::create_directories(directory);
        trustStore = std::make_shared<TrustStore>(directory);
        TrustedPeer peer;
        peer.deviceId = clientIdentity.deviceId();
        peer.fingerprint = DeviceIdentifier::base64URLEncode(clientIdentity.fingerprint());
        peer.displayName = "bench";
        peer.platform = Platform::android;
        trustStore->add(peer);
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
        ControlServer::Config config;
        config.displayName = "Bench";
        config.appVersion = "0";
        server = ControlServer::create(
            io.get_executor(),
            {serverIdentity, trustStore, nullptr, nullptr, nullptr, nullptr, nullptr}, config);
        // The user turns every pairing down at once, so no invitation waits.
        server->events().attach(inlinePoster(), [this](const ControlServerEvent& event) {
            if (const auto* asked = std::get_if<server_event::PairingConfirmationNeeded>(&event))
                server->respondToPairing(asked->pairing.deviceId, false);
        });
        server->start(std::nullopt, std::nullopt, std::nullopt);
        while (!server->port())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        port = *server->port();
        const Bytes expected = serverIdentity.fingerprint();
        const auto pinned = [expected](std::span<const std::uint8_t> fp) {
            return Bytes(fp.begin(), fp.end()) == expected;
        };
        client = TLSConfiguration::clientParameters(
            SecIdentityFactory::makeIdentity(clientIdentity).identity, pinned);
        stranger = TLSConfiguration::clientParameters(
            SecIdentityFactory::makeIdentity(strangerIdentity).identity, pinned);
    }
    ~Bench() {
        server->stop();
        server->sessionCount();
        server.reset();
        guard.reset();
        io.stop();
        for (auto& t : threads)
            t.join();
        std::filesystem::remove_all(directory);
    }
};

Bench& bench() {
    static Bench instance;
    return instance;
}

// A blocking device on its own io_context.
struct Device {
    asio::io_context io;
    asio::ssl::stream<asio::ip::tcp::socket> stream;

    explicit Device(Bench& b, bool paired = true)
        : stream(io, (paired ? b.client : b.stranger)->context()) {}

    void open(Bench& b) {
        stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), b.port});
        stream.next_layer().set_option(asio::ip::tcp::no_delay(true));
        stream.handshake(asio::ssl::stream_base::client);
    }
    void send(const Bytes& message) {
        asio::write(stream, asio::buffer(Frame::encode(FrameType::control, message)));
    }
    Frame receive() {
        std::uint8_t header[5];
        asio::read(stream, asio::buffer(header));
        const std::uint32_t length = (std::uint32_t{header[0]} << 24) |
                                     (std::uint32_t{header[1]} << 16) |
                                     (std::uint32_t{header[2]} << 8) | header[3];
        Frame frame{static_cast<FrameType>(header[4]), Bytes(length)};
        asio::read(stream, asio::buffer(frame.payload));
        return frame;
    }
    Frame receiveControl() {
        for (;;) {
            auto frame = receive();
            if (frame.type == FrameType::control)
                return frame;
        }
    }
    void hello(Bench& b) {
        HelloPayload hello;
        hello.versions = {1};
        hello.deviceId = b.clientIdentity.deviceId();
        hello.displayName = "bench";
        hello.platform = Platform::android;
        hello.appVersion = "0";
        send(ControlMessage::encode(MessageType::hello, hello, std::nullopt,
                                    std::chrono::system_clock::now()));
        const auto answer = ControlMessage::peek(receiveControl().payload);
        if (answer.envelope.type != MessageType::helloAck)
            throw std::runtime_error("no hello_ack");
    }
};

void BM_ConnectToHelloAck(benchmark::State& state) {
    auto& b = bench();
    std::vector<double> micros;
    for (auto _ : state) {
        Device device(b);
        const auto started = Clock::now();
        device.open(b);
        device.hello(b);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        state.PauseTiming();
        std::error_code ignored;
        device.stream.next_layer().close(ignored);
        state.ResumeTiming();
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
}
BENCHMARK(BM_ConnectToHelloAck)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Messages of a type the server does not read: each one is read, routed and
// answered, so a batch measures the whole path both ways.
void BM_ControlMessagesPerSession(benchmark::State& state) {
    auto& b = bench();
    Device device(b);
    device.open(b);
    device.hello(b);
    const auto batch = static_cast<int>(state.range(0));
    const Bytes message = ControlMessage::detail::encodeWithPayload(
        "bench.ping", json::Json::object(), std::nullopt, std::chrono::system_clock::now());
    Bytes burst;
    const auto frame = Frame::encode(FrameType::control, message);
    for (int i = 0; i < batch; ++i)
        burst.insert(burst.end(), frame.begin(), frame.end());
    for (auto _ : state) {
        asio::write(device.stream, asio::buffer(burst));
        for (int i = 0; i < batch; ++i)
            device.receiveControl();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    std::error_code ignored;
    device.stream.next_layer().close(ignored);
}
BENCHMARK(BM_ControlMessagesPerSession)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// One ClientHello as the stranger's TLS writes it, kept to send again: a
// crowd of strangers sends the same bytes from link after link.
Bytes strangerClientHello(Bench& b) {
    SSL* ssl = ::SSL_new(b.stranger->context().native_handle());
    BIO* in = ::BIO_new(::BIO_s_mem());
    BIO* out = ::BIO_new(::BIO_s_mem());
    ::SSL_set_bio(ssl, in, out);
    ::SSL_set_connect_state(ssl);
    (void)::SSL_do_handshake(ssl);
    char* data = nullptr;
    const long size = ::BIO_get_mem_data(out, &data);
    Bytes hello(reinterpret_cast<std::uint8_t*>(data),
                reinterpret_cast<std::uint8_t*>(data) + size);
    ::SSL_free(ssl);
    return hello;
}

// Whole TLS records in what a stranger read: its signature's length varies
// by a byte or two, the server's flight's count of records does not.
std::size_t wholeRecords(const Bytes& read) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (at + 5 <= read.size()) {
        const std::size_t length = (std::size_t{read[at + 3]} << 8) | read[at + 4];
        if (at + 5 + length > read.size())
            break;
        at += 5 + length;
        ++count;
    }
    return count;
}

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What the server's processors spend on a stranger whose whole ClientHello
// it answers, from its accept to its end: the argument's strangers per
// batch, 32 at once, each from an address of its own (as a crowd of
// one-time addresses), each sending the ClientHello, reading the server's
// whole flight and closing. The process's CPU less this thread's (the
// strangers' own side), per stranger.
void BM_StrangerClientHellosAnswered(benchmark::State& state) {
    auto& b = bench();
    const Bytes hello = strangerClientHello(b);
    const auto strangers = static_cast<int>(state.range(0));
    constexpr int atOnce = 32;
    Bytes flight;  // learned from the first stranger
    int nextAddress = 0;
    auto open = [&]() -> int {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        const int n = nextAddress++ % (250 * 250);
        from.sin_addr.s_addr =
            htonl((127u << 24) | (3u << 16) | ((n / 250u + 1) << 8) | (n % 250u + 1));
        int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(b.port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
            ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(hello.size())) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    {
        // The whole flight: what comes until the server has said all it
        // will before the stranger's turn.
        const int fd = open();
        std::uint8_t buffer[16384];
        pollfd watch{fd, POLLIN, 0};
        while (::poll(&watch, 1, 500) > 0) {
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            flight.insert(flight.end(), buffer, buffer + n);
        }
        ::close(fd);
    }
    const std::size_t flightRecords = wholeRecords(flight);
    if (flightRecords == 0) {
        state.SkipWithError("the server answered no ClientHello");
        return;
    }
    std::vector<double> perStranger;
    for (auto _ : state) {
        const double processBegan = processCpuSeconds();
        const double ownBegan = threadCpuSeconds();
        std::vector<pollfd> links;
        std::vector<Bytes> heard;
        int opened = 0;
        int answered = 0;
        while (answered < strangers) {
            while (static_cast<int>(links.size()) < atOnce && opened < strangers) {
                const int fd = open();
                ++opened;
                if (fd < 0)
                    continue;
                links.push_back({fd, POLLIN, 0});
                heard.emplace_back();
            }
            if (links.empty())
                break;

            if (::poll(links.data(), links.size(), 10000) <= 0) {
                state.SkipWithError("the server stopped answering");
                return;
            }
            for (std::size_t i = 0; i < links.size();) {
                bool done = false;
                if (links[i].revents) {
                    std::uint8_t buffer[16384];
                    const auto n = ::recv(links[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n > 0)
                        heard[i].insert(heard[i].end(), buffer, buffer + n);
                    done = n == 0 || (n < 0 && errno != EAGAIN) ||
                           wholeRecords(heard[i]) >= flightRecords;
                }
                if (!done) {
                    ++i;
                    continue;
                }
                ++answered;
                ::close(links[i].fd);
                links[i] = links.back();
                heard[i] = std::move(heard.back());
                links.pop_back();
                heard.pop_back();
            }
        }
        const double own = threadCpuSeconds() - ownBegan;
        // The server's ends of this batch's last links count with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        perStranger.push_back((processCpuSeconds() - processBegan - own) / strangers);
    }
    std::sort(perStranger.begin(), perStranger.end());
    state.counters["server_cpu_us_per_stranger"] = perStranger[perStranger.size() / 2] * 1e6;
    state.counters["flight_records"] = static_cast<double>(flightRecords);
}
BENCHMARK(BM_StrangerClientHellosAnswered)
    ->Arg(2000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A paired device's message and its answer, one at a time; with the argument
// 1, strangers meanwhile open link after link, each with one "pair.invite"
// whose name is 1 MB long, and read the refusal. Argument 0 is the reference.
void BM_PairedAnswerWhileInvitesArrive(benchmark::State& state) {
    auto& b = bench();
    Device device(b);
    device.open(b);
    device.hello(b);
    const Bytes message = ControlMessage::detail::encodeWithPayload(
        "bench.ping", json::Json::object(), std::nullopt, std::chrono::system_clock::now());
    const Bytes invitation = ControlMessage::encode(
        MessageType::pairInvite,
        PairInvitePayload{b.strangerIdentity.deviceId(),
                          std::string(1000000, 'n'),
                          Platform::macos,
                          "0",
                          {},
                          DeviceIdentifier::base64URLEncode(b.strangerIdentity.fingerprint())},
        std::nullopt, std::chrono::system_clock::now());
    std::atomic<bool> stop{false};
    std::atomic<int> invitesAnswered{0};
    std::vector<std::thread> strangers;
    if (state.range(0) == 1) {
        for (int i = 0; i < 2; ++i) {
            strangers.emplace_back([&] {
                while (!stop.load()) {
                    try {
                        Device stranger(b, false);
                        stranger.open(b);
                        stranger.send(invitation);
                        stranger.receiveControl();
                        invitesAnswered.fetch_add(1);
                    } catch (const std::exception&) {
                    }
                }
            });
        }
        while (invitesAnswered.load() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<double> millis;
    for (auto _ : state) {
        const auto started = Clock::now();
        device.send(message);
        device.receiveControl();
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    const int answered = invitesAnswered.load();
    stop.store(true);
    for (auto& t : strangers)
        t.join();
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["p99_ms"] = millis[millis.size() * 99 / 100];
    state.counters["max_ms"] = millis.back();
    state.counters["invites"] = answered;
    std::error_code ignored;
    device.stream.next_layer().close(ignored);
}
BENCHMARK(BM_PairedAnswerWhileInvitesArrive)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What one such invitation costs the server's strand before any answer: its
// envelope and its payload read. The figure beside it is the same for an
// invitation with an ordinary name.
void BM_InvitationRead(benchmark::State& state) {
    auto& b = bench();
    const Bytes invitation = ControlMessage::encode(
        MessageType::pairInvite,
        PairInvitePayload{b.strangerIdentity.deviceId(),
                          std::string(static_cast<std::size_t>(state.range(0)), 'n'),
                          Platform::macos,
                          "0",
                          {},
                          DeviceIdentifier::base64URLEncode(b.strangerIdentity.fingerprint())},
        std::nullopt, std::chrono::system_clock::now());
    for (auto _ : state) {
        const auto decoded = ControlMessage::peek(invitation);
        benchmark::DoNotOptimize(ControlMessage::payload<PairInvitePayload>(decoded));
    }
}
BENCHMARK(BM_InvitationRead)->Arg(16)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorveline
