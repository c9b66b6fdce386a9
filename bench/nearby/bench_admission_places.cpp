// What a place of a listener's admission costs while its peer owes it a
// message. N strangers from addresses of their own connect to the real
// listener (the control server's, then Quick Share's), each sends its first
// message whole (a ClientHello; a connection request and a client init) and
// then nothing: once the listener answered every one, each holds a place that
// waits on its peer. Printed per place: resident bytes and descriptors, beside
// the reference measured in the same run, N sockets a bare acceptor accepted
// and holds; and the same for strangers that send nothing at all. Quick
// Share's strangers also go on: past the key agreement (their client finish
// and connection response), then with a frame of 1,000,000 bytes begun, 8 KiB
// of it sent, as strangers pacing it hold. For the control server, also the
// later states a stranger can hold a place in: TLS complete and nothing after
// it, its hello answered (unpaired, owing its request to pair), and the first
// frame held one byte short of whole (16 KiB, the most a first frame may be),
// each with at most as many strangers as it has places.
//
// Usage: bench_admission_places [N]   (default 1000)

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/engine/ukey2_keys.h"
#include "NearbyShare/manager/nearby_connection_manager.h"
#include "NearbyShare/proto/offline_wire_formats.pb.h"
#include "NearbyShare/proto/securemessage.pb.h"
#include "NearbyShare/proto/ukey.pb.h"
#include "QuorvelineCore/admission/descriptor_budget.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/crypto/p256_private_key.h"
#include "QuorvelineCore/discovery/service_advertiser.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/tls_configuration.h"
#include "QuorvelineCore/identity/tls_credential.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/frame.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/session/control_channel.h"
#include "QuorvelineCore/session/control_server.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;

long residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6)) * 1024;
    }
    return 0;
}

// Bytes the allocator has handed out, in every arena.
long heapBytes() {
    const auto info = ::mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

long openDescriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A source address of its own for stranger `i`, somewhere in 127/8.
std::string oneTimeAddress(int i) {
    const int n = i + 1;
    return "127." + std::to_string(1 + n / 65536 % 200) + "." + std::to_string(n / 256 % 256) +
           "." + std::to_string(1 + n % 250);
}

// N connections from addresses of their own, each having sent `first`.
struct Strangers {
    std::vector<int> sockets;
    Strangers(std::uint16_t port, int count, const std::string& first) {
        sockets.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, oneTimeAddress(i).c_str(), &from.sin_addr);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
                throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
            if (!first.empty() && ::send(fd, first.data(), first.size(), 0) < 0)
                throw std::runtime_error("send");
            sockets.push_back(fd);
        }
    }
    ~Strangers() {
        for (const int fd : sockets)
            ::close(fd);
    }
    // How many have been answered.
    int answered() const {
        int count = 0;
        char byte = 0;
        for (const int fd : sockets)
            count += ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0 ? 1 : 0;
        return count;
    }
};

// Strangers that finish TLS with a certificate of their own and then send
// `after` (nothing, a hello, part of a frame) and nothing more.
struct TlsStrangers : Strangers {
    std::vector<SSL*> links;
    TlsStrangers(std::uint16_t port, int count, SSL_CTX* context, const std::string& after)
        : Strangers(port, count, "") {
        for (const int fd : sockets) {
            SSL* ssl = ::SSL_new(context);
            ::SSL_set_fd(ssl, fd);
            if (::SSL_connect(ssl) != 1)
                throw std::runtime_error("TLS did not finish");
            if (!after.empty() &&
                ::SSL_write(ssl, after.data(), static_cast<int>(after.size())) <= 0)
                throw std::runtime_error("TLS write");
            links.push_back(ssl);
        }
    }
    ~TlsStrangers() { releaseTls(); }
    // Lets their TLS state go, in this process as the server's is, leaving
    // their connections as they are: nothing is sent.
    void releaseTls() {
        for (SSL* ssl : links)
            ::SSL_free(ssl);
        links.clear();
    }
};

struct Cost {
    double bytes = 0;  // handed out by the allocator
    double resident = 0;
    double descriptors = 0;
};

// The cost per stranger of what `hold` keeps once `ready` says so, less the
// strangers' own descriptors.
template <typename Ready>
Cost measure(std::uint16_t port, int count, const std::string& first, Ready ready) {
    // What earlier rows freed goes back to the system first: each row's
    // resident growth is its own, as an outsider sees it.
    ::malloc_trim(0);
    const long rss = residentBytes();
    const long heap = heapBytes();
    const long fds = openDescriptors();
    Strangers strangers(port, count, first);
    if (!eventually([&] { return ready(strangers); }))
        throw std::runtime_error("the listener never held them all");
    std::this_thread::sleep_for(200ms);
    Cost cost;
    cost.bytes = static_cast<double>(heapBytes() - heap) / count;
    cost.resident = static_cast<double>(residentBytes() - rss) / count;
    cost.descriptors = static_cast<double>(openDescriptors() - fds - count) / count;
    return cost;
}

// The same for strangers that finish TLS; `settled` once the server read
// what they sent.
template <typename Ready>
Cost measureTls(std::uint16_t port, int count, SSL_CTX* context, const std::string& after,
                Ready ready) {
    ::malloc_trim(0);
    const long rss = residentBytes();
    const long heap = heapBytes();
    const long fds = openDescriptors();
    TlsStrangers strangers(port, count, context, after);
    if (!eventually([&] { return ready(strangers); }))
        throw std::runtime_error("the listener never held them all");
    std::this_thread::sleep_for(500ms);
    // The strangers' own TLS state is not the server's cost.
    strangers.releaseTls();
    ::malloc_trim(0);
    std::this_thread::sleep_for(200ms);
    Cost cost;
    cost.bytes = static_cast<double>(heapBytes() - heap) / count;
    cost.resident = static_cast<double>(residentBytes() - rss) / count;
    cost.descriptors = static_cast<double>(openDescriptors() - fds - count) / count;
    return cost;
}

void print(const char* what, const Cost& cost, const Cost& reference) {
    std::printf("%-50s %7.0f B (resident %7.0f B) %4.2f fd | reference %5.0f B %4.2f fd\n", what,
                cost.bytes, cost.resident, cost.descriptors, reference.bytes,
                reference.descriptors);
}

std::string clientHello() {
    SSL_CTX* context = ::SSL_CTX_new(::TLS_client_method());
    ::SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL* ssl = ::SSL_new(context);
    BIO* in = ::BIO_new(::BIO_s_mem());
    BIO* out = ::BIO_new(::BIO_s_mem());
    ::SSL_set_bio(ssl, in, out);
    ::SSL_connect(ssl);
    std::string hello(static_cast<std::size_t>(::BIO_ctrl_pending(out)), '\0');
    ::BIO_read(out, hello.data(), static_cast<int>(hello.size()));
    ::SSL_free(ssl);
    ::SSL_CTX_free(context);
    return hello;
}

std::string framed(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
    return out + body;
}

// A client finish every stranger sends alike (one key will do: the
// listener's own is new each time), and the commitment to it.
std::string clientFinish() {
    const auto key = crypto::P256PrivateKey::generate(false);
    const auto point = key.publicKeyX963();
    securemessage::GenericPublicKey publicKey;
    publicKey.set_type(securemessage::EC_P256);
    auto* ec = publicKey.mutable_ec_p256_public_key();
    ec->set_x(nearby::textOf(nearby::twosComplementCoordinate({point.data() + 1, 32})));
    ec->set_y(nearby::textOf(nearby::twosComplementCoordinate({point.data() + 33, 32})));
    securegcm::Ukey2ClientFinished finished;
    finished.set_public_key(publicKey.SerializeAsString());
    securegcm::Ukey2Message message;
    message.set_message_type(securegcm::Ukey2Message::CLIENT_FINISH);
    message.set_message_data(finished.SerializeAsString());
    return message.SerializeAsString();
}

std::string connectionResponse() {
    location::nearby::connections::OfflineFrame response;
    response.set_version(location::nearby::connections::OfflineFrame::V1);
    response.mutable_v1()->set_type(location::nearby::connections::V1Frame::CONNECTION_RESPONSE);
    response.mutable_v1()->mutable_connection_response()->set_response(
        location::nearby::connections::ConnectionResponseFrame::ACCEPT);
    return response.SerializeAsString();
}

std::string connectionRequestAndClientInit(const std::string& finish = clientFinish()) {
    location::nearby::connections::OfflineFrame request;
    request.set_version(location::nearby::connections::OfflineFrame::V1);
    auto* v1 = request.mutable_v1();
    v1->set_type(location::nearby::connections::V1Frame::CONNECTION_REQUEST);
    std::string info(18, '\x06');
    info[17] = 5;
    info += "Bench";
    v1->mutable_connection_request()->set_endpoint_info(info);
    v1->mutable_connection_request()->set_endpoint_id("BNCH");
    securegcm::Ukey2ClientInit init;
    init.set_version(1);
    init.set_random(std::string(32, 'r'));
    auto* commitment = init.add_cipher_commitments();
    commitment->set_handshake_cipher(securegcm::P256_SHA512);
    const auto digest = crypto::sha512(
        std::span(reinterpret_cast<const std::uint8_t*>(finish.data()), finish.size()));
    commitment->set_commitment(std::string(digest.begin(), digest.end()));
    init.set_next_protocol("AES_256_CBC-HMAC_SHA256");
    securegcm::Ukey2Message message;
    message.set_message_type(securegcm::Ukey2Message::CLIENT_INIT);
    message.set_message_data(init.SerializeAsString());
    return framed(request.SerializeAsString()) + framed(message.SerializeAsString());
}

class NoAdvertiser final : public ServiceAdvertiser {
  public:
    void publish(const ServiceAdvertisement&) override {}
    void withdraw() override {}
};

struct Io {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
    Io() {
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
    }
    ~Io() {
        guard.reset();
        io.stop();
        for (auto& thread : threads)
            thread.join();
    }
};

// N sockets accepted and held by a bare acceptor.
Cost reference(int count) {
    Io io;
    asio::ip::tcp::acceptor acceptor(io.io, {asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen(4096);
    std::vector<asio::ip::tcp::socket> held;
    held.reserve(static_cast<std::size_t>(count));
    std::thread taker([&] {
        for (int i = 0; i < count; ++i)
            held.push_back(acceptor.accept());
    });
    const long rss = residentBytes();
    const long heap = heapBytes();
    const long fds = openDescriptors();
    Strangers strangers(acceptor.local_endpoint().port(), count, "x");
    taker.join();
    Cost cost;
    cost.bytes = static_cast<double>(heapBytes() - heap) / count;
    cost.resident = static_cast<double>(residentBytes() - rss) / count;
    cost.descriptors = static_cast<double>(openDescriptors() - fds - count) / count;
    return cost;
}

void controlServer(int count, const Cost& ref) {
    Io io;
    const auto directory =
        std::filesystem::temp_directory_path() / ("quorveline-bench-" + newLowercaseUuid());
    std::filesystem::create_directories(directory);
    const auto identity =
        CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());
    ControlServer::Config config;
    config.displayName = "Bench";
    config.appVersion = "0";
    config.clientHelloDeadline = 1h;
    config.tlsDeadline = 1h;
    config.helloDeadline = 1h;
    config.pairingDeadline = 1h;
    auto server = ControlServer::create(io.io.get_executor(),
                                        {identity, std::make_shared<TrustStore>(directory), nullptr,
                                         nullptr, nullptr, nullptr, nullptr},
                                        config);
    server->start(std::nullopt, std::nullopt, std::nullopt);
    if (!eventually([&] { return server->port().has_value(); }))
        throw std::runtime_error("no port");
    const auto port = *server->port();
    // Each row's strangers all hold a place at once: no more than the
    // server has, less a few for what else may be connecting.
    const auto places =
        fitToDescriptors(ControlServer::networkAdmission, listenerDescriptorShare()).places;
    const int placedCount = std::min<int>(count, static_cast<int>(places) - 8);
    if (placedCount < count)
        std::printf("control server: %d strangers, as many as it has places for\n", placedCount);
    const auto placed = [&](const Strangers& s, bool answered) {
        return server->pendingLinkCount() == s.sockets.size() &&
               (!answered || s.answered() == static_cast<int>(s.sockets.size()));
    };
    print("control server, a ClientHello then nothing",
          measure(port, placedCount, clientHello(),
                  [&](const Strangers& s) { return placed(s, true); }),
          ref);
    eventually([&] { return server->pendingLinkCount() == 0; });
    print("control server, nothing at all",
          measure(port, placedCount, "", [&](const Strangers& s) { return placed(s, false); }),
          ref);

    // The later states, with one certificate for every stranger: none of
    // them is paired.
    const auto stranger =
        CertificateIdentity::generate("Estranho", std::chrono::system_clock::now());
    const auto client = TLSConfiguration::clientParameters(
        SecIdentityFactory::makeIdentity(stranger).identity, TLSConfiguration::acceptingAny());
    SSL_CTX* context = client.context().native_handle();
    HelloPayload hello;
    hello.versions = {1};
    hello.deviceId = DeviceIdentifier::deviceId(stranger.fingerprint());
    hello.displayName = "Estranho";
    hello.platform = Platform::android;
    hello.appVersion = "0";
    const auto helloFrame = Frame::encode(
        FrameType::control, ControlMessage::encode(MessageType::hello, hello, std::nullopt,
                                                   std::chrono::system_clock::now()));
    std::string partial(4 + 1 + ControlChannel::maxFirstFrameBytes - 1, '{');
    const auto length = static_cast<std::uint32_t>(ControlChannel::maxFirstFrameBytes);
    partial[0] = static_cast<char>(length >> 24);
    partial[1] = static_cast<char>(length >> 16);
    partial[2] = static_cast<char>(length >> 8);
    partial[3] = static_cast<char>(length);
    partial[4] = static_cast<char>(FrameType::control);
    const struct {
        const char* what;
        std::string after;
    } states[] = {
        {"control server, TLS complete then nothing", ""},
        {"control server, hello answered, owing a request to pair",
         std::string(helloFrame.begin(), helloFrame.end())},
        {"control server, TLS and a 16-KiB first frame less a byte", partial},
    };
    for (const auto& state : states) {
        eventually([&] { return server->pendingLinkCount() == 0; });
        print(state.what,
              measureTls(port, placedCount, context, state.after,
                         [&](const Strangers& s) { return placed(s, false); }),
              ref);
    }
    server->stop();
    server->sessionCount();
    server.reset();
    std::filesystem::remove_all(directory);
}

void quickShare(int count, const Cost& ref) {
    Io io;
    nearby::NearbyConnectionManager::Config config;
    config.downloads =
        std::filesystem::temp_directory_path() / ("quorveline-bench-" + newLowercaseUuid());
    config.computerName = "Bench";
    config.listenAddress = "127.0.0.1";
    config.handshakeTimeout = 1h;
    config.stepTimeout = 1h;
    auto manager = nearby::NearbyConnectionManager::create(io.io.get_executor(), config,
                                                           std::make_shared<NoAdvertiser>());
    manager->becomeVisible();
    const auto port = *manager->port();
    const auto placed = [&](const Strangers& s, bool answered) {
        return manager->handshakeCount() == s.sockets.size() &&
               (!answered || s.answered() == static_cast<int>(s.sockets.size()));
    };
    print("Quick Share, a connection request and client init",
          measure(port, count, connectionRequestAndClientInit(),
                  [&](const Strangers& s) { return placed(s, true); }),
          ref);
    eventually([&] { return manager->handshakeCount() == 0; });
    eventually([&] { return manager->handshakeCount() == 0; });
    print("Quick Share, nothing at all",
          measure(port, count, "", [&](const Strangers& s) { return placed(s, false); }), ref);
    // Past the key agreement: each reads its server init, then sends its
    // finish and connection response (and `then`), and the listener answers.
    const std::string finish = clientFinish();
    const auto agreed = [&](const std::string& then) {
        return [&, then, stage = std::make_shared<std::vector<int>>()](const Strangers& s) {
            if (manager->handshakeCount() != s.sockets.size())
                return false;
            stage->resize(s.sockets.size());
            std::vector<char> buffer(8192);
            std::size_t done = 0;
            for (std::size_t i = 0; i < s.sockets.size(); ++i) {
                int& step = (*stage)[i];
                const int fd = s.sockets[i];
                const auto n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (step == 0 && n > 0) {
                    const std::string out = framed(finish) + framed(connectionResponse()) + then;
                    if (::send(fd, out.data(), out.size(), 0) < 0)
                        throw std::runtime_error("send");
                    step = 1;
                } else if (step == 1 && n > 0) {
                    step = 2;
                }
                done += step == 2 ? 1 : 0;
            }
            return done == s.sockets.size();
        };
    };
    eventually([&] { return manager->handshakeCount() == 0; });
    print("Quick Share, past the key agreement",
          measure(port, count, connectionRequestAndClientInit(finish), agreed("")), ref);
    eventually([&] { return manager->handshakeCount() == 0; });
    std::string partial{'\x00', '\x0f', '\x42', '\x40'};  // 1,000,000 bytes
    partial += std::string(8192, 'x');
    print("Quick Share, 8 KiB of a frame of 1,000,000 bytes",
          measure(port, count, connectionRequestAndClientInit(finish), agreed(partial)), ref);
    manager->shutDown();
    std::filesystem::remove_all(config.downloads);
}

}  // namespace
}  // namespace quorveline

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    quorveline::Log::setSink(
        [](quorveline::LogLevel, const std::string&, const std::string&, const std::string&) {});
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::printf("%d strangers, each from an address of its own; per place:\n", count);
    const auto ref = quorveline::reference(count);
    quorveline::controlServer(count, ref);
    quorveline::quickShare(count, ref);
    return 0;
}
