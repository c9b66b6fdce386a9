// Receiving throughput of the Quick Share engine: a sender on the engine's own
// sealing pushes 1 GiB in 512 KiB chunks through the real receiver on 127.0.0.1
// (handshake, consent, a file on disk), next to a raw TCP pipe and a TLS 1.3
// pipe of the same bytes measured in the same run.
//
// Usage: bench_nearby_receive [MiB]   (default 1024)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <openssl/ssl.h>

#include "NearbyShare/engine/secure_channel.h"
#include "NearbyShare/engine/ukey2_keys.h"
#include "NearbyShare/manager/nearby_connection_manager.h"
#include "NearbyShare/proto/offline_wire_formats.pb.h"
#include "NearbyShare/proto/securemessage.pb.h"
#include "NearbyShare/proto/ukey.pb.h"
#include "NearbyShare/proto/wire_format.pb.h"
#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/crypto/x509_certificate.h"

using namespace quorveline;
using namespace quorveline::nearby;
namespace nc = location::nearby::connections;
namespace sn = sharing::nearby;

namespace {

constexpr std::size_t chunkBytes = 512 * 1024;
using Clock = std::chrono::steady_clock;

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect failed");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            throw std::runtime_error("write failed");
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool readAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---- the sender ---------------------------------------------------------------

class Sender {
  public:
    explicit Sender(std::uint16_t port) : fd_(connectTo(port)) {}
    ~Sender() { ::close(fd_); }

    void sendFrame(const std::string& body) {
        const std::uint32_t length = htonl(static_cast<std::uint32_t>(body.size()));
        writeAll(fd_, &length, 4);
        writeAll(fd_, body.data(), body.size());
    }
    void sendFrame(const Bytes& body) { sendFrame(std::string(body.begin(), body.end())); }
    std::string readFrame() {
        std::uint32_t length = 0;
        if (!readAll(fd_, &length, 4))
            throw std::runtime_error("receiver closed");
        std::string body(ntohl(length), '\0');
        if (!readAll(fd_, body.data(), body.size()))
            throw std::runtime_error("receiver closed");
        return body;
    }

    void handshake() {
        nc::OfflineFrame request;
        request.set_version(nc::OfflineFrame::V1);
        request.mutable_v1()->set_type(nc::V1Frame::CONNECTION_REQUEST);
        std::string info(18, '\0');
        info[0] = 0x02;
        info[17] = 5;
        info += "bench";
        request.mutable_v1()->mutable_connection_request()->set_endpoint_info(info);
        sendFrame(request.SerializeAsString());

        const auto key = crypto::P256PrivateKey::generate(false);
        const Bytes point = key.publicKeyX963();
        securemessage::GenericPublicKey publicKey;
        publicKey.set_type(securemessage::EC_P256);
        const Bytes x = twosComplementCoordinate({point.data() + 1, 32});
        const Bytes y = twosComplementCoordinate({point.data() + 33, 32});
        publicKey.mutable_ec_p256_public_key()->set_x(std::string(x.begin(), x.end()));
        publicKey.mutable_ec_p256_public_key()->set_y(std::string(y.begin(), y.end()));
        securegcm::Ukey2ClientFinished finished;
        finished.set_public_key(publicKey.SerializeAsString());
        securegcm::Ukey2Message finish;
        finish.set_message_type(securegcm::Ukey2Message::CLIENT_FINISH);
        finish.set_message_data(finished.SerializeAsString());
        const std::string finishBytes = finish.SerializeAsString();

        securegcm::Ukey2ClientInit init;
        init.set_version(1);
        init.set_random(std::string(32, 'r'));
        init.set_next_protocol("AES_256_CBC-HMAC_SHA256");
        auto* commitment = init.add_cipher_commitments();
        commitment->set_handshake_cipher(securegcm::P256_SHA512);
        const Bytes digest = crypto::sha512(Bytes(finishBytes.begin(), finishBytes.end()));
        commitment->set_commitment(std::string(digest.begin(), digest.end()));
        securegcm::Ukey2Message initMessage;
        initMessage.set_message_type(securegcm::Ukey2Message::CLIENT_INIT);
        initMessage.set_message_data(init.SerializeAsString());
        const std::string clientInit = initMessage.SerializeAsString();
        sendFrame(clientInit);

        const std::string serverInit = readFrame();
        securegcm::Ukey2Message reply;
        reply.ParseFromString(serverInit);
        securegcm::Ukey2ServerInit server;
        server.ParseFromString(reply.message_data());
        securemessage::GenericPublicKey serverKey;
        serverKey.ParseFromString(server.public_key());
        const auto& ec = serverKey.ec_p256_public_key();
        auto bytes = [](const std::string& s) {
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()),
                                                 s.size());
        };
        const auto outcome = finishKeyAgreement(key, bytes(ec.x()), bytes(ec.y()),
                                                bytes(clientInit), bytes(serverInit), false);
        channel_.emplace(outcome.keys);
        sendFrame(finishBytes);

        nc::OfflineFrame response;
        response.set_version(nc::OfflineFrame::V1);
        response.mutable_v1()->set_type(nc::V1Frame::CONNECTION_RESPONSE);
        response.mutable_v1()->mutable_connection_response()->set_response(
            nc::ConnectionResponseFrame::ACCEPT);
        sendFrame(response.SerializeAsString());
        readFrame();    // the receiver's plain response
        readSharing();  // paired-key encryption
        sn::Frame pke;
        pke.set_version(sn::Frame::V1);
        pke.mutable_v1()->set_type(sn::V1Frame::PAIRED_KEY_ENCRYPTION);
        pke.mutable_v1()->mutable_paired_key_encryption()->set_signed_data(std::string(72, 's'));
        sendSharing(pke);
        readSharing();  // paired-key result
        sn::Frame pkr;
        pkr.set_version(sn::Frame::V1);
        pkr.mutable_v1()->set_type(sn::V1Frame::PAIRED_KEY_RESULT);
        pkr.mutable_v1()->mutable_paired_key_result()->set_status(sn::PairedKeyResultFrame::UNABLE);
        sendSharing(pkr);
    }

    void sendOffline(const nc::OfflineFrame& frame) {
        serialized_.clear();
        frame.AppendToString(&serialized_);
        sendFrame(channel_->sealInPlace(
            {reinterpret_cast<const std::uint8_t*>(serialized_.data()), serialized_.size()}));
    }

    nc::OfflineFrame payload(std::int64_t id, bool file, std::int64_t total, std::int64_t offset,
                             int flags) {
        nc::OfflineFrame frame;
        frame.set_version(nc::OfflineFrame::V1);
        frame.mutable_v1()->set_type(nc::V1Frame::PAYLOAD_TRANSFER);
        auto* transfer = frame.mutable_v1()->mutable_payload_transfer();
        transfer->set_packet_type(nc::PayloadTransferFrame::DATA);
        auto* header = transfer->mutable_payload_header();
        header->set_id(id);
        header->set_type(file ? nc::PayloadTransferFrame::PayloadHeader::FILE
                              : nc::PayloadTransferFrame::PayloadHeader::BYTES);
        header->set_total_size(total);
        transfer->mutable_payload_chunk()->set_flags(flags);
        transfer->mutable_payload_chunk()->set_offset(offset);
        return frame;
    }

    void sendSharing(const sn::Frame& frame) {
        const std::string body = frame.SerializeAsString();
        auto first = payload(++nextId_, false, static_cast<std::int64_t>(body.size()), 0, 0);
        first.mutable_v1()->mutable_payload_transfer()->mutable_payload_chunk()->set_body(body);
        sendOffline(first);
        sendOffline(payload(nextId_, false, static_cast<std::int64_t>(body.size()),
                            static_cast<std::int64_t>(body.size()), 1));
    }

    sn::Frame readSharing() {
        std::string buffer;
        for (;;) {
            const std::string raw = readFrame();
            const Bytes inner =
                channel_->open({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
            nc::OfflineFrame frame;
            frame.ParseFromArray(inner.data(), static_cast<int>(inner.size()));
            if (frame.v1().type() != nc::V1Frame::PAYLOAD_TRANSFER)
                continue;
            const auto& chunk = frame.v1().payload_transfer().payload_chunk();
            buffer += chunk.body();
            if (chunk.flags() & 1) {
                sn::Frame sharing;
                sharing.ParseFromString(buffer);
                return sharing;
            }
        }
    }

    void sendFile(std::int64_t totalBytes) {
        sn::Frame intro;
        intro.set_version(sn::Frame::V1);
        intro.mutable_v1()->set_type(sn::V1Frame::INTRODUCTION);
        auto* file = intro.mutable_v1()->mutable_introduction()->add_file_metadata();
        file->set_name("bench.bin");
        file->set_size(totalBytes);
        file->set_payload_id(42);
        sendSharing(intro);
        const sn::Frame answer = readSharing();
        if (answer.v1().connection_response().status() != sn::ConnectionResponseFrame::ACCEPT)
            throw std::runtime_error("not accepted");
        const std::string block(chunkBytes, 'q');
        auto chunk = payload(42, true, totalBytes, 0, 0);
        auto* chunkFields = chunk.mutable_v1()->mutable_payload_transfer()->mutable_payload_chunk();
        chunkFields->set_body(block);
        for (std::int64_t offset = 0; offset < totalBytes; offset += chunkBytes) {
            chunkFields->set_offset(offset);
            sendOffline(chunk);
        }
        sendOffline(payload(42, true, totalBytes, totalBytes, 1));
        char drain[4096];
        while (::read(fd_, drain, sizeof drain) > 0) {
        }
    }

  private:
    int fd_;
    std::optional<SecureChannel> channel_;
    std::int64_t nextId_ = 0;
    std::string serialized_;
};

class AcceptingApp final : public MainAppDelegate {
  public:
    void obtainUserConsent(const TransferMetadata& transfer, const RemoteDeviceInfo&) override {
        if (auto m = manager.lock())
            m->submitUserConsent(transfer.id, true);
    }
    void incomingTransfer(const std::string&, const std::optional<NearbyError>& error) override {
        std::lock_guard lock(mutex);
        ended = true;
        failed = error.has_value();
        if (error)
            std::fprintf(stderr, "receiver error: %s\n", error->what());
        changed.notify_all();
    }
    std::weak_ptr<NearbyConnectionManager> manager;
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool failed = false;
};

class NoAdvertiser final : public ServiceAdvertiser {
  public:
    void publish(const ServiceAdvertisement&) override {}
    void withdraw() override {}
};

double receiverCpuSeconds = 0;
double senderCpuSeconds = 0;

double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double engineSeconds(std::int64_t totalBytes, const std::filesystem::path& folder) {
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::thread thread([&] { io.run(); });
    auto app = std::make_shared<AcceptingApp>();
    NearbyConnectionManager::Config config;
    config.downloads = folder;
    config.computerName = "bench";
    config.listenAddress = "127.0.0.1";
    auto manager = NearbyConnectionManager::create(io.get_executor(), config,
                                                   std::make_shared<NoAdvertiser>());
    app->manager = manager;
    manager->setMainAppDelegate(app);
    manager->becomeVisible();

    // CPU time of the engine's thread, to show its cost apart from the load
    // others put on the machine.
    auto engineCpu = [&io] {
        std::promise<double> seconds;
        asio::post(io, [&seconds] { seconds.set_value(threadCpuSeconds()); });
        return seconds.get_future().get();
    };

    Sender sender(*manager->port());
    sender.handshake();
    const double cpuBefore = engineCpu();
    const double senderBefore = threadCpuSeconds();
    const auto start = Clock::now();
    sender.sendFile(totalBytes);
    senderCpuSeconds = threadCpuSeconds() - senderBefore;
    {
        std::unique_lock lock(app->mutex);
        app->changed.wait(lock, [&] { return app->ended; });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    receiverCpuSeconds = engineCpu() - cpuBefore;
    const bool ok = !app->failed && std::filesystem::file_size(folder / "bench.bin") ==
                                        static_cast<std::uintmax_t>(totalBytes);
    manager->becomeInvisible();
    guard.reset();
    io.stop();
    thread.join();
    if (!ok)
        throw std::runtime_error("the receiver did not save the file");
    return seconds;
}

// ---- references ---------------------------------------------------------------

int listenLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

double rawTcpSeconds(std::int64_t totalBytes) {
    std::uint16_t port = 0;
    const int listener = listenLoopback(port);
    std::thread reader([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(256 * 1024);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    });
    const int fd = connectTo(port);
    const std::string block(chunkBytes, 'q');
    const auto start = Clock::now();
    for (std::int64_t sent = 0; sent < totalBytes; sent += chunkBytes)
        writeAll(fd, block.data(), block.size());
    ::shutdown(fd, SHUT_WR);
    reader.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    ::close(listener);
    return seconds;
}

double tlsSeconds(std::int64_t totalBytes) {
    const auto key = crypto::P256PrivateKey::generate();
    const Bytes der = crypto::makeSelfSignedCertificate(key, {"bench", 0, 4'000'000'000, {1}});
    SSL_CTX* serverContext = SSL_CTX_new(TLS_server_method());
    SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
    for (SSL_CTX* c : {serverContext, clientContext}) {
        SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
    }
    SSL_CTX_use_certificate_ASN1(serverContext, static_cast<int>(der.size()), der.data());
    SSL_CTX_use_PrivateKey(serverContext, key.native());

    std::uint16_t port = 0;
    const int listener = listenLoopback(port);
    std::thread reader([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        SSL* ssl = SSL_new(serverContext);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::vector<char> buffer(256 * 1024);
            while (SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size())) > 0) {
            }
        }
        SSL_free(ssl);
        ::close(fd);
    });
    const int fd = connectTo(port);
    SSL* ssl = SSL_new(clientContext);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1)
        throw std::runtime_error("TLS handshake failed");
    const std::string block(chunkBytes, 'q');
    const auto start = Clock::now();
    for (std::int64_t sent = 0; sent < totalBytes; sent += chunkBytes)
        SSL_write(ssl, block.data(), static_cast<int>(block.size()));
    SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
    reader.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    SSL_free(ssl);
    ::close(fd);
    ::close(listener);
    SSL_CTX_free(serverContext);
    SSL_CTX_free(clientContext);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t mebibytes = argc > 1 ? std::atoll(argv[1]) : 1024;
    const std::int64_t totalBytes = mebibytes * 1024 * 1024;
    char pattern[] = "/tmp/bench-nearby-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    const std::filesystem::path folder = std::filesystem::path(pattern) / "Downloads";
    Log::setSink([](LogLevel, const std::string&, const std::string&, const std::string&) {});

    const double engine = engineSeconds(totalBytes, folder);
    const double raw = rawTcpSeconds(totalBytes);
    const double tls = tlsSeconds(totalBytes);
    std::filesystem::remove_all(pattern);

    const double megabytes = static_cast<double>(totalBytes) / 1e6;
    std::printf("%lld MiB in %zu KiB chunks over 127.0.0.1\n", static_cast<long long>(mebibytes),
                chunkBytes / 1024);
    std::printf("quick share receiver (to disk): %8.1f MB/s\n", megabytes / engine);
    std::printf("raw TCP pipe:                   %8.1f MB/s  (receiver at %.2fx)\n",
                megabytes / raw, raw / engine);
    std::printf("TLS 1.3 pipe:                   %8.1f MB/s  (receiver at %.2fx)\n",
                megabytes / tls, tls / engine);
    std::printf("receiver thread CPU:            %8.1f MB per CPU-second\n",
                megabytes / receiverCpuSeconds);
    std::printf("sender thread CPU:              %8.1f MB per CPU-second\n",
                megabytes / senderCpuSeconds);
    std::printf("goal: >= 300 MB/s -> %s\n", megabytes / engine >= 300 ? "met" : "NOT met");
    return 0;
}
