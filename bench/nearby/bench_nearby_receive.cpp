// Throughput of the Quick Share engine end to end: our sender pushes a 1 GiB
// file in 512 KiB chunks through our receiver on 127.0.0.1 (handshake,
// consent, a file on disk), next to a raw TCP pipe and a TLS 1.3 pipe of the
// same bytes measured in the same run; and the handshake time on its own.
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
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <openssl/ssl.h>

#include "NearbyShare/engine/secure_channel.h"
#include "NearbyShare/engine/ukey2_keys.h"
#include "NearbyShare/manager/nearby_connection_manager.h"
#include "NearbyShare/manager/service_name.h"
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

// ---- the sender ---------------------------------------------------------------

// Reports one receiver at 127.0.0.1 as the network's browser would.
class OneReceiverBrowser final : public ServiceBrowser {
  public:
    explicit OneReceiverBrowser(BrowseResult result) : result_(std::move(result)) {}
    void start(Handlers handlers) override { handlers.results({result_}); }
    void cancel() override {}

  private:
    BrowseResult result_;
};

// The sending client: notes when the key exchange is done and when the
// transfer ends.
class TimingClient final : public ShareExtensionDelegate {
  public:
    void deviceDidAppear(const RemoteDeviceInfo&) override { note(found); }
    void deviceDidDisappear(const std::string&) override {}
    void qrCodeDeviceDidAppear(const RemoteDeviceInfo&) override {}
    void transferDidConnect(const std::string&) override { note(connected); }
    void transferDidFail(const NearbyError& error) override {
        std::fprintf(stderr, "sender error: %s\n", error.what());
        note(failed);
        note(ended);
    }
    void transferWasAccepted() override { note(accepted); }
    void transferDidProgress(double) override {}
    void transferDidFinish() override { note(ended); }

    void wait(const std::optional<Clock::time_point>& moment) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return moment.has_value(); });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> found, connected, accepted, ended, failed;

  private:
    void note(std::optional<Clock::time_point>& moment) {
        std::lock_guard lock(mutex);
        if (!moment)
            moment = Clock::now();
        changed.notify_all();
    }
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
double processCpuSeconds = 0;

double cpuSecondsOf(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double threadCpuSeconds() {
    return cpuSecondsOf(CLOCK_THREAD_CPUTIME_ID);
}

struct EngineRun {
    double seconds = 0;           // from the start of the transfer to the file saved
    double handshakeSeconds = 0;  // from the start to the sender's PIN (TCP and UKEY2)
    double setupSeconds = 0;      // from the start to the receiver's acceptance
};

EngineRun engineRun(std::int64_t totalBytes, const std::filesystem::path& folder,
                    DiskQueue::Where diskWork = DiskQueue::Where::diskThreads) {
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::thread receiverThread([&] { io.run(); });
    asio::io_context senderIo;
    auto senderGuard = asio::make_work_guard(senderIo);
    std::thread senderThread([&] { senderIo.run(); });

    auto app = std::make_shared<AcceptingApp>();
    NearbyConnectionManager::Config config;
    config.downloads = folder;
    config.diskWork = diskWork;
    config.computerName = "bench";
    config.listenAddress = "127.0.0.1";
    auto manager = NearbyConnectionManager::create(io.get_executor(), config,
                                                   std::make_shared<NoAdvertiser>());
    app->manager = manager;
    manager->setMainAppDelegate(app);
    manager->becomeVisible();

    std::filesystem::create_directories(folder);
    // The file to send: sparse, so that the disk under the sender is not what
    // is measured.
    const auto source = folder.parent_path() / "source.bin";
    {
        std::ofstream(source, std::ios::binary).flush();
        std::filesystem::resize_file(source, static_cast<std::uintmax_t>(totalBytes));
    }

    BrowseResult result;
    result.endpoint.name = serviceName(manager->endpointId());
    result.endpoint.interfaceIndex = 2;
    result.endpoint.address = "127.0.0.1";
    result.endpoint.port = *manager->port();
    result.txt = std::map<std::string, std::string>{{"n", advertisedEndpointInfo("bench")}};
    NearbyConnectionManager::Config senderConfig;
    senderConfig.downloads = folder / "unused";
    senderConfig.computerName = "bench sender";
    senderConfig.browserFactory = [result](const std::string&, const std::string&) {
        return std::make_unique<OneReceiverBrowser>(result);
    };
    auto sender = NearbyConnectionManager::create(senderIo.get_executor(), senderConfig,
                                                  std::make_shared<NoAdvertiser>());
    auto client = std::make_shared<TimingClient>();
    sender->addShareExtensionDelegate(client);
    sender->startDeviceDiscovery();
    client->wait(client->found);

    // CPU time of each engine's thread, to show its cost apart from the load
    // others put on the machine.
    auto cpuOf = [](asio::io_context& context) {
        std::promise<double> seconds;
        asio::post(context, [&seconds] { seconds.set_value(threadCpuSeconds()); });
        return seconds.get_future().get();
    };

    const double cpuBefore = cpuOf(io);
    const double senderBefore = cpuOf(senderIo);
    const double processBefore = cpuSecondsOf(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = Clock::now();
    sender->startOutgoingTransfer(manager->endpointId(), client, {ShareItem::ofFile(source)});
    {
        std::unique_lock lock(app->mutex);
        app->changed.wait(lock, [&] { return app->ended; });
    }
    EngineRun run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    client->wait(client->ended);
    if (totalBytes > 0) {
        receiverCpuSeconds = cpuOf(io) - cpuBefore;
        senderCpuSeconds = cpuOf(senderIo) - senderBefore;
        processCpuSeconds = cpuSecondsOf(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
    }
    const bool ok = !app->failed && !client->failed &&
                    std::filesystem::file_size(folder / "source.bin") ==
                        static_cast<std::uintmax_t>(totalBytes);
    if (client->connected)
        run.handshakeSeconds = std::chrono::duration<double>(*client->connected - start).count();
    if (client->accepted)
        run.setupSeconds = std::chrono::duration<double>(*client->accepted - start).count();
    manager->becomeInvisible();
    sender->stopDeviceDiscovery();
    guard.reset();
    senderGuard.reset();
    io.stop();
    senderIo.stop();
    receiverThread.join();
    senderThread.join();
    if (!ok)
        throw std::runtime_error("the receiver did not save the file");
    return run;
}

// The key agreement alone, many times: from the start of a transfer of a link
// to the sender's PIN, median of the runs.
double medianHandshakeSeconds(int runs, const std::filesystem::path& folder) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i)
        samples.push_back(engineRun(0, folder / std::to_string(i)).handshakeSeconds);
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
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

    // The reference first: the same receive with its disk work done in place
    // on the engine's strand, as it was before it had disk threads.
    const auto inPlaceFolder = folder.parent_path() / "in-place";
    const double inPlace = engineRun(totalBytes, inPlaceFolder, DiskQueue::Where::inPlace).seconds;
    std::filesystem::remove_all(inPlaceFolder);
    const EngineRun run = engineRun(totalBytes, folder);
    const double engine = run.seconds;
    const double handshake = medianHandshakeSeconds(15, std::filesystem::path(pattern) / "hs");
    const double raw = rawTcpSeconds(totalBytes);
    const double tls = tlsSeconds(totalBytes);
    std::filesystem::remove_all(pattern);

    const double megabytes = static_cast<double>(totalBytes) / 1e6;
    std::printf("%lld MiB in %zu KiB chunks over 127.0.0.1\n", static_cast<long long>(mebibytes),
                chunkBytes / 1024);
    std::printf("quick share, our sender to our receiver (to disk): %8.1f MB/s\n",
                megabytes / engine);
    std::printf("same, disk work in place on the strand: %8.1f MB/s  (receiver at %.2fx)\n",
                megabytes / inPlace, inPlace / engine);
    std::printf("raw TCP pipe:                   %8.1f MB/s  (receiver at %.2fx)\n",
                megabytes / raw, raw / engine);
    std::printf("TLS 1.3 pipe:                   %8.1f MB/s  (receiver at %.2fx)\n",
                megabytes / tls, tls / engine);
    std::printf("receiver thread CPU:            %8.1f MB per CPU-second\n",
                megabytes / receiverCpuSeconds);
    std::printf("sender thread CPU:              %8.1f MB per CPU-second\n",
                megabytes / senderCpuSeconds);
    // Every thread of the process: both engines with their sealing and
    // verifying helpers (the main thread only waits meanwhile).
    std::printf("both ends, every thread:        %8.1f MB per CPU-second\n",
                megabytes / processCpuSeconds);
    std::printf("handshake (TCP + UKEY2, median of 15): %.3f ms; until accepted: %.3f ms\n",
                handshake * 1e3, run.setupSeconds * 1e3);
    std::printf("goal: >= 300 MB/s -> %s\n", megabytes / engine >= 300 ? "met" : "NOT met");
    std::printf("goal: handshake < 2 ms -> %s\n", handshake < 0.002 ? "met" : "NOT met");
    return 0;
}
