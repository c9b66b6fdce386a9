// Throughput and CPU cost of the Quick Share receiver: our sender pushes a
// file of real (non-zero, incompressible) bytes in 512 KiB chunks to our
// receiver on 127.0.0.1 (handshake, consent, a file on disk), several rounds.
// The receiver runs in a process of its own, so that its CPU time (every
// thread: the engine's and the disk's) is its own. Each round is set beside a
// reference on the same bytes: one thread doing only the protocol's own work
// for them (HMAC-SHA256 over the ciphertext, AES-256-CBC decryption, the
// write and the final sync), as a receiver without any framing would. The
// ratio of the two CPU costs is printed as min / median / max over the rounds,
// with a raw TCP pipe, a TLS 1.3 pipe and the handshake time on their own.
//
// Usage: bench_nearby_receive [MiB] [rounds] [folder]
//   (default 1024 MiB, 3 rounds, under /tmp; a folder on tmpfs such as
//   /dev/shm leaves the disk's own speed out)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "NearbyShare/manager/nearby_connection_manager.h"
#include "NearbyShare/manager/service_name.h"
#include "QuorvelineCore/common/disk_threads.h"
#include "QuorvelineCore/crypto/x509_certificate.h"
#include "bench/nearby/accepting_receiver.h"

// The program plays both sides of a share: main starts its own binary again as the receiving
// process and sends to it from a manager in this one. The child answers over a pipe, first one
// "ready" line with its port and endpoint id, then one "done" line for each transfer, and closing
// its stdin ends it. A Sender therefore needs a running ReceiverProcess, and each send takes
// exactly one "done" line, so transfers run one after another. Every main round sends the file,
// compares the saved copy with the source, deletes it and runs the single-thread reference on the
// same source.
extern char** environ;

using namespace quorveline;
using namespace quorveline::nearby;

using quorveline::nearby::bench::NoAdvertiser;

namespace {

// The unit of the source writer, the reference and the two pipes; nothing here hands it to the
// connection manager. It is a multiple of 8, so it fills whole 64-bit words, and of the 16-byte
// AES block, which decides the padding in referenceRun.
constexpr std::size_t chunkBytes = 512 * 1024;
using Clock = std::chrono::steady_clock;

double cpuSecondsOf(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Counts the calling thread alone, so both readings of a difference must be taken on the thread
// that does the work.
double threadCpuSeconds() {
    return cpuSecondsOf(CLOCK_THREAD_CPUTIME_ID);
}

// Counts all threads of the process, so it may be read from any of them and still include the
// engine's and the disk's work.
double processCpuSeconds() {
    return cpuSecondsOf(CLOCK_PROCESS_CPUTIME_ID);
}

// Returns a connected, blocking socket that the caller has to close.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect failed");
    // Without Nagle's delay a short write goes out at once instead of waiting for the
    // acknowledgement of earlier data.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // A write may take only part of the buffer, so the pointer and the remaining size move by
        // what was really taken until nothing is left. A size of 0 writes nothing.
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            throw std::runtime_error("write failed");
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void readAll(int fd, void* data, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        // pread takes the position as an argument and leaves the descriptor's own offset alone. It
        // returns 0 at the end of the file, so a file shorter than asked for ends in the
        // exception, not in a half-filled buffer.
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n <= 0)
            throw std::runtime_error("read failed");
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

// The file to send, of bytes no page of which is zero: the sender reads what a
// real file holds from the page cache, rather than pages the kernel zero-fills
// for a sparse file, and nothing on the way can shortcut runs of zeros.
void writeSourceFile(const std::filesystem::path& path, std::int64_t totalBytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create the source file");
    std::vector<std::uint64_t> block(chunkBytes / sizeof(std::uint64_t));
    // The seed must not be zero: the shifts and xors below turn zero into zero, and the file would
    // be all zeros. From any other value they never reach zero. Being fixed, it gives the same
    // bytes on every run.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // With totalBytes at 0 the loop does not run and an empty file is left, which main relies on
    // for its handshake samples.
    for (std::int64_t written = 0; written < totalBytes;) {
        for (auto& word : block) {
            // xorshift64*: cheap, and no two blocks alike.
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            // The multiplier is odd, so the product modulo 2^64 is one-to-one and a non-zero state
            // always gives a non-zero word.
            word = state * 0x2545F4914F6CDD1Dull;
        }
        // The last block is cut to what is left: 1,300,000 bytes go out as 524,288, 524,288 and
        // 251,424.
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(totalBytes - written, chunkBytes));
        writeAll(fd, block.data(), n);
        written += static_cast<std::int64_t>(n);
    }
    ::close(fd);
}

bool sameContents(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    const auto size = std::filesystem::file_size(a, error);
    // The conditions run left to right: the first test of error belongs to the size of a, the last
    // one to the size of b, which the call in between has just set or cleared.
    if (error || size != std::filesystem::file_size(b, error) || error)
        return false;
    // mmap refuses a length of zero, so two empty files have to be found equal before it is
    // called.
    if (size == 0)
        return true;
    const int fa = ::open(a.c_str(), O_RDONLY);
    const int fb = ::open(b.c_str(), O_RDONLY);
    void* ma = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fa, 0);
    void* mb = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fb, 0);
    // A file that could not be opened gives a failed mapping too, and both cases count as
    // different contents.
    const bool same = ma != MAP_FAILED && mb != MAP_FAILED && std::memcmp(ma, mb, size) == 0;
    if (ma != MAP_FAILED)
        ::munmap(ma, size);
    if (mb != MAP_FAILED)
        ::munmap(mb, size);
    ::close(fa);
    ::close(fb);
    return same;
}

// ---- the receiver, in a process of its own -----------------------------------

// Accepts every offer and reports each transfer's end on stdout with the
// process's CPU time from the acceptance on: "done <ok> <cpu-seconds>".
class AcceptingApp final : public MainAppDelegate {
  public:
    void obtainUserConsent(const TransferMetadata& transfer, const RemoteDeviceInfo&) override {
        // Read before the answer is given, so the handshake and the offer stay out of the figure.
        // There is one baseline for the whole object and each offer overwrites it, so the
        // difference holds for transfers that follow one another, not for overlapping ones.
        cpuAtConsent_ = processCpuSeconds();
        if (auto m = manager.lock())
            m->submitUserConsent(transfer.id, true);
    }
    void incomingTransfer(const std::string&, const std::optional<NearbyError>& error) override {
        const double cpu = processCpuSeconds() - cpuAtConsent_;
        if (error)
            std::fprintf(stderr, "receiver error: %s\n", error->what());
        std::printf("done %d %.6f\n", error ? 0 : 1, cpu);
        // Stdout is a pipe here and so fully buffered; without the flush the bench would go on
        // waiting in nextTransfer for a line still held in this process.
        std::fflush(stdout);
    }
    std::weak_ptr<NearbyConnectionManager> manager;

  private:
    double cpuAtConsent_ = 0;
};

int runReceiver(const std::filesystem::path& downloads, DiskQueue::Where diskWork) {
    Log::setSink([](LogLevel, const std::string&, const std::string&, const std::string&) {});
    asio::io_context io;
    // Keeps io.run() from returning while no work is queued, as between two transfers; without it
    // the engine thread could end before the first connection.
    auto guard = asio::make_work_guard(io);
    std::thread engineThread([&] { io.run(); });
    auto app = std::make_shared<AcceptingApp>();
    NearbyConnectionManager::Config config;
    config.downloads = downloads;
    config.diskWork = diskWork;
    config.computerName = "bench";
    config.listenAddress = "127.0.0.1";
    std::filesystem::create_directories(downloads);
    auto manager = NearbyConnectionManager::create(io.get_executor(), config,
                                                   std::make_shared<NoAdvertiser>());
    app->manager = manager;
    manager->setMainAppDelegate(app);
    manager->becomeVisible();
    // ReceiverProcess parses this line with fscanf, so its order and its spaces are a contract
    // between the two. It is printed only after becomeVisible, when the port is there to be
    // reported.
    std::printf("ready %u %s\n", static_cast<unsigned>(manager->port().value_or(0)),
                manager->endpointId().c_str());
    std::fflush(stdout);
    // Serves until the bench closes our stdin.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    manager->becomeInvisible();
    // Releasing the guard and stopping the context makes run() return even with handlers pending.
    // The engine thread is joined next, and only then are the disk threads stopped, once no
    // handler can run any more.
    guard.reset();
    io.stop();
    engineThread.join();
    disk_threads::stop();
    return 0;
}

class ReceiverProcess {
  public:
    ReceiverProcess(const std::filesystem::path& downloads, const char* diskWork) {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps the child from inheriting the bench's ends. If it held the write end
        // of its own stdin, it would never see that stream end and would not exit.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 0 and 1
        // survive into the new program while the originals close.
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        // The resolved path starts the same binary whatever the working directory or argv[0]. The
        // argument vector only points into self and folder, so both strings must live until
        // posix_spawn has returned.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string folder = downloads.string();
        std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>("--receiver"),
                                const_cast<char*>(folder.c_str()), const_cast<char*>(diskWork),
                                nullptr};
        if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start the receiver");
        // The bench then closes its copies of the child's ends. With the write end still open
        // here, a child that died would leave fscanf waiting instead of giving it an end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        toChild_ = toChild[1];
        fromChild_ = ::fdopen(fromChild[0], "r");
        char id[64] = {};
        unsigned port = 0;
        // Blocks until the child is listening. The width 63 leaves room for the terminator in the
        // 64-byte buffer.
        if (std::fscanf(fromChild_, " ready %u %63s", &port, id) != 2)
            throw std::runtime_error("the receiver did not start");
        port_ = static_cast<std::uint16_t>(port);
        endpointId_ = id;
    }
    // The order matters: closing the child's stdin is what makes it leave its loop, so waiting
    // first would never return. Its output stays open until it has exited, so that a late line
    // still has a reader.
    ~ReceiverProcess() {
        ::close(toChild_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::fclose(fromChild_);
    }

    std::uint16_t port() const { return port_; }
    const std::string& endpointId() const { return endpointId_; }

    // Waits for the next transfer's end; its receiver CPU seconds, or a
    // negative value when it failed.
    double nextTransfer() {
        int ok = 0;
        double cpu = 0;
        // Lines queue in the pipe and each call takes one, so a transfer whose line was not read
        // would shift every later result by one. The leading space in the format skips the
        // previous newline.
        if (std::fscanf(fromChild_, " done %d %lf", &ok, &cpu) != 2)
            throw std::runtime_error("the receiver ended");
        return ok ? cpu : -1;
    }

  private:
    pid_t pid_ = 0;
    int toChild_ = -1;
    FILE* fromChild_ = nullptr;
    std::uint16_t port_ = 0;
    std::string endpointId_;
};

// ---- the sender ---------------------------------------------------------------

// Reports one receiver at 127.0.0.1 as the network's browser would.
class OneReceiverBrowser final : public ServiceBrowser {
  public:
    explicit OneReceiverBrowser(BrowseResult result) : result_(std::move(result)) {}
    // Reports its single result from inside start itself, before start returns, and nothing
    // afterwards.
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
    // A failure also notes the end, so that a wait for the end returns in either case. The failure
    // is noted first, so whoever wakes on the end already finds it set.
    void transferDidFail(const NearbyError& error) override {
        std::fprintf(stderr, "sender error: %s\n", error.what());
        note(failed);
        note(ended);
    }
    void transferWasAccepted() override { note(accepted); }
    void transferDidProgress(double) override {}
    void transferDidFinish() override { note(ended); }

    // The argument must be one of this object's own moments, since the mutex and the condition
    // cover no others. A moment noted before the call returns at once; there is no time limit.
    void wait(const std::optional<Clock::time_point>& moment) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return moment.has_value(); });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> found, connected, accepted, ended, failed;

  private:
    // Only the first occurrence sets the time, so a repeated callback cannot move a moment that
    // was already measured.
    void note(std::optional<Clock::time_point>& moment) {
        std::lock_guard lock(mutex);
        if (!moment)
            moment = Clock::now();
        changed.notify_all();
    }
};

struct Transfer {
    double seconds = 0;           // from the start of the transfer to the file saved
    double handshakeSeconds = 0;  // from the start to the sender's PIN (TCP and UKEY2)
    double setupSeconds = 0;      // from the start to the receiver's acceptance
    double receiverCpu = 0;       // the receiver's process, from its acceptance on
    double senderCpu = 0;         // this process (the sender), over the transfer
};

class Sender {
  public:
    explicit Sender(const ReceiverProcess& receiver, const std::filesystem::path& scratch)
        : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {
        // Builds by hand what browsing the network would have found, from the id and port in the
        // child's "ready" line.
        BrowseResult result;
        result.endpoint.name = serviceName(receiver.endpointId());
        result.endpoint.interfaceIndex = 2;
        result.endpoint.address = "127.0.0.1";
        result.endpoint.port = receiver.port();
        result.txt = std::map<std::string, std::string>{{"n", advertisedEndpointInfo("bench")}};
        NearbyConnectionManager::Config config;
        config.downloads = scratch / "unused";
        config.computerName = "bench sender";
        // The result is captured by copy because the manager keeps the factory and may call it
        // after this constructor's local is gone.
        config.browserFactory = [result](const std::string&, const std::string&) {
            return std::make_unique<OneReceiverBrowser>(result);
        };
        manager_ = NearbyConnectionManager::create(io_.get_executor(), config,
                                                   std::make_shared<NoAdvertiser>());
        auto discovery = std::make_shared<TimingClient>();
        // Added before discovery starts, since the browser reports its receiver as soon as it is
        // started. The constructor then waits for that report, so a finished Sender already has a
        // device to send to.
        manager_->addShareExtensionDelegate(discovery);
        manager_->startDeviceDiscovery();
        discovery->wait(discovery->found);
        endpointId_ = receiver.endpointId();
    }
    ~Sender() {
        manager_->stopDeviceDiscovery();
        guard_.reset();
        io_.stop();
        thread_.join();
    }

    Transfer send(const std::filesystem::path& file, ReceiverProcess& receiver) {
        auto client = std::make_shared<TimingClient>();
        Transfer run;
        const double cpuBefore = processCpuSeconds();
        const auto start = Clock::now();
        manager_->startOutgoingTransfer(endpointId_, client, {ShareItem::ofFile(file)});
        // Blocks until the child reports the end. The clock is read straight after, so the
        // duration runs to the file being saved on the receiving side and not to the sender's own
        // notice.
        run.receiverCpu = receiver.nextTransfer();
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The sender's callbacks come on the engine thread and may trail the child's line, so its
        // end is awaited before its CPU time and its moments are read.
        client->wait(client->ended);
        run.senderCpu = processCpuSeconds() - cpuBefore;
        // A failure seen by either side stops the bench, so no failed transfer enters the tables.
        if (run.receiverCpu < 0 || client->failed)
            throw std::runtime_error("the transfer failed");
        if (client->connected)
            run.handshakeSeconds =
                std::chrono::duration<double>(*client->connected - start).count();
        if (client->accepted)
            run.setupSeconds = std::chrono::duration<double>(*client->accepted - start).count();
        return run;
    }

  private:
    // Members are built in this order: the context must exist before the guard takes its executor
    // and before the thread runs it.
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
    std::shared_ptr<NearbyConnectionManager> manager_;
    std::string endpointId_;
};

// ---- references ---------------------------------------------------------------

// One thread, the protocol's own work on the file's bytes and nothing else:
// each 512 KiB chunk, encrypted beforehand (not counted), is authenticated
// with HMAC-SHA256, decrypted with AES-256-CBC in place and written; the file
// is synced at the end, as the receiver syncs each file it saves. Returns the
// thread's CPU seconds for that work, and its wall-clock seconds.
struct Reference {
    double cpu = 0;
    double seconds = 0;
};

Reference referenceRun(const std::filesystem::path& source, const std::filesystem::path& out) {
    unsigned char key[32];
    unsigned char macKey[32];
    unsigned char iv[16];
    RAND_bytes(key, sizeof key);
    RAND_bytes(macKey, sizeof macKey);
    RAND_bytes(iv, sizeof iv);
    EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(encrypt, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_DecryptInit_ex(decrypt, EVP_aes_256_cbc(), nullptr, key, iv);
    const int in = ::open(source.c_str(), O_RDONLY);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || fd < 0)
        throw std::runtime_error("reference: cannot open its files");
    const std::uint64_t size = std::filesystem::file_size(source);
    std::vector<unsigned char> plain(chunkBytes);
    // CBC padding adds 1 to 16 bytes. A full chunk is already a multiple of 16 and so gains a
    // whole block: 524,288 bytes become 524,304, exactly this size.
    std::vector<unsigned char> sealed(chunkBytes + 16);
    double cpu = 0;
    Clock::duration wall{};
    for (std::uint64_t at = 0; at < size; at += chunkBytes) {
        const auto n = static_cast<int>(std::min<std::uint64_t>(chunkBytes, size - at));
        readAll(in, plain.data(), static_cast<std::size_t>(n), at);
        int length = 0;
        int tail = 0;
        // The null arguments keep the cipher and key set before the loop and only restore the IV,
        // so each chunk is a message of its own and the key setup is not counted again.
        EVP_EncryptInit_ex(encrypt, nullptr, nullptr, nullptr, iv);
        EVP_EncryptUpdate(encrypt, sealed.data(), &length, plain.data(), n);
        EVP_EncryptFinal_ex(encrypt, sealed.data() + length, &tail);
        const int sealedLength = length + tail;
        unsigned char mac[32];
        unsigned int macLength = 0;

        // Measuring starts here, after the read and the encryption, which are the sender's share
        // of the work.
        const double before = threadCpuSeconds();
        const auto start = Clock::now();
        HMAC(EVP_sha256(), macKey, sizeof macKey, sealed.data(),
             static_cast<std::size_t>(sealedLength), mac, &macLength);
        EVP_DecryptInit_ex(decrypt, nullptr, nullptr, nullptr, iv);
        // Decrypting over its own input destroys the ciphertext, so the HMAC has to be computed
        // first. The last call drops the padding, and length + tail is the plain size again.
        EVP_DecryptUpdate(decrypt, sealed.data(), &length, sealed.data(), sealedLength);
        EVP_DecryptFinal_ex(decrypt, sealed.data() + length, &tail);
        writeAll(fd, sealed.data(), static_cast<std::size_t>(length + tail));
        cpu += threadCpuSeconds() - before;
        wall += Clock::now() - start;
    }
    // The sync is mostly waiting, so it weighs on the wall-clock time far more than on the CPU
    // time.
    const double before = threadCpuSeconds();
    const auto start = Clock::now();
    ::fsync(fd);
    cpu += threadCpuSeconds() - before;
    wall += Clock::now() - start;
    ::close(fd);
    ::close(in);
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
    if (!sameContents(source, out))
        throw std::runtime_error("reference: the bytes did not come back");
    return {cpu, std::chrono::duration<double>(wall).count()};
}

int listenLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0, so the kernel picks a free one and getsockname tells which. As the
    // socket already listens on return, a client can connect before the other thread reaches
    // accept.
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
    // The shutdown above makes the reader's last read return 0. Joining it before reading the
    // clock counts the bytes as received, not merely as handed to the socket's buffer.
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
    // Setting both the lowest and the highest version leaves TLS 1.3 as the only one the two sides
    // can agree on.
    for (SSL_CTX* c : {serverContext, clientContext}) {
        SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
    }
    SSL_CTX_use_certificate_ASN1(serverContext, static_cast<int>(der.size()), der.data());
    SSL_CTX_use_PrivateKey(serverContext, key.native());

    std::uint16_t port = 0;
    const int listener = listenLoopback(port);
    // The server side needs its own thread, because each side of the blocking handshake waits for
    // the other's messages.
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
    // Started after the handshake, so the figure is the bulk transfer alone.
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

struct Spread {
    double min = 0, median = 0, max = 0;
};

// Takes a copy, so sorting leaves the caller's order alone, and needs at least one value. The
// median of an even count is the upper of the middle two: 1, 2, 3, 4 gives index 2, the value 3.
Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

void printRow(const char* name, const Spread& s, const char* format) {
    std::printf("%-44s", name);
    for (double v : {s.min, s.median, s.max})
        std::printf(format, v);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before the usual arguments are read: the four entries match what ReceiverProcess
    // passes, and any mode other than "in-place" means the disk threads.
    if (argc == 4 && std::string(argv[1]) == "--receiver") {
        return runReceiver(argv[2], std::string(argv[3]) == "in-place"
                                        ? DiskQueue::Where::inPlace
                                        : DiskQueue::Where::diskThreads);
    }
    const std::int64_t mebibytes = argc > 1 ? std::atoll(argv[1]) : 1024;
    // At least one round, since the spreads printed at the end need a value.
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    const std::int64_t totalBytes = mebibytes * 1024 * 1024;
    std::string pattern =
        (argc > 3 ? std::string(argv[3]) : std::string("/tmp")) + "/bench-nearby-XXXXXX";
    // mkdtemp writes the unique name over the six X's in the string itself, so the path is built
    // only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const std::filesystem::path scratch(pattern);
    const auto downloads = scratch / "Downloads";
    const auto source = scratch / "source.bin";
    const auto emptySource = scratch / "empty" / "link.bin";
    Log::setSink([](LogLevel, const std::string&, const std::string&, const std::string&) {});
    writeSourceFile(source, totalBytes);
    std::filesystem::create_directories(emptySource.parent_path());
    writeSourceFile(emptySource, 0);

    std::vector<double> rates, referenceRates, receiverCpu, referenceCpu, ratios, senderCpu;
    double handshake = 0;
    Transfer lastRun;
    double inPlaceSeconds = 0;
    // Rates and costs use decimal units while the size is given in binary ones: 1024 MiB is
    // 1,073,741,824 bytes, or about 1.074 GB.
    const double gigabytes = static_cast<double>(totalBytes) / 1e9;
    {
        // Declared before the sender and therefore destroyed after it, so the sender's manager is
        // gone before the child is told to exit.
        ReceiverProcess receiver(downloads, "disk-threads");
        Sender sender(receiver, scratch);
        for (int round = 0; round < rounds; ++round) {
            const Transfer run = sender.send(source, receiver);
            if (!sameContents(source, downloads / "source.bin"))
                throw std::runtime_error("the receiver did not save the file as sent");
            // Frees the name for the next round, which looks for its copy under the same one.
            std::filesystem::remove(downloads / "source.bin");
            const Reference reference = referenceRun(source, scratch / "reference.bin");
            std::filesystem::remove(scratch / "reference.bin");
            rates.push_back(static_cast<double>(totalBytes) / 1e6 / run.seconds);
            referenceRates.push_back(static_cast<double>(totalBytes) / 1e6 / reference.seconds);
            receiverCpu.push_back(run.receiverCpu / gigabytes);
            referenceCpu.push_back(reference.cpu / gigabytes);
            // Divides two costs of the same round, so a machine that slows down during the bench
            // weighs on both sides of each ratio.
            ratios.push_back(run.receiverCpu / reference.cpu);
            senderCpu.push_back(run.senderCpu / gigabytes);
            lastRun = run;
        }
        // The key agreement alone, many times: from the start of a transfer of
        // an empty file to the sender's PIN, median of the runs.
        std::vector<double> samples;
        for (int i = 0; i < 15; ++i) {
            samples.push_back(sender.send(emptySource, receiver).handshakeSeconds);
            std::filesystem::remove(downloads / "link.bin");
        }
        handshake = spreadOf(samples).median;
    }
    {
        // The same receive with its disk work done in place on the engine's
        // strand, as it was before it had disk threads.
        ReceiverProcess receiver(scratch / "in-place", "in-place");
        // One transfer only, into a folder and a process of its own, so this figure is a single
        // sample and not a median.
        Sender sender(receiver, scratch);
        inPlaceSeconds = sender.send(source, receiver).seconds;
    }
    const double raw = rawTcpSeconds(totalBytes);
    const double tls = tlsSeconds(totalBytes);
    std::filesystem::remove_all(scratch);

    const double megabytes = static_cast<double>(totalBytes) / 1e6;
    const Spread rate = spreadOf(rates);
    const Spread ratio = spreadOf(ratios);
    std::printf("%lld MiB of real bytes in %zu KiB chunks over 127.0.0.1, %d rounds, in %s\n",
                static_cast<long long>(mebibytes), chunkBytes / 1024, rounds,
                scratch.parent_path().c_str());
    std::printf("%-44s%10s%10s%10s\n", "", "min", "median", "max");
    printRow("quick share to disk, MB/s", rate, "%10.1f");
    printRow("reference alone (no network), MB/s", spreadOf(referenceRates), "%10.1f");
    printRow("receiver process, CPU-s per GB", spreadOf(receiverCpu), "%10.3f");
    printRow("reference (HMAC + AES + write), CPU-s per GB", spreadOf(referenceCpu), "%10.3f");
    printRow("ratio receiver / reference (same round)", ratio, "%10.2f");
    printRow("sender process, CPU-s per GB", spreadOf(senderCpu), "%10.3f");
    std::printf("same, disk work in place on the strand: %8.1f MB/s\n", megabytes / inPlaceSeconds);
    std::printf("raw TCP pipe:                           %8.1f MB/s\n", megabytes / raw);
    std::printf("TLS 1.3 pipe:                           %8.1f MB/s\n", megabytes / tls);
    std::printf("handshake (TCP + UKEY2, median of 15): %.3f ms; until accepted: %.3f ms\n",
                handshake * 1e3, lastRun.setupSeconds * 1e3);
    // The goals are only printed; a goal not met does not change the exit code.
    std::printf("goal: receiver CPU <= 1.5x the reference (median) -> %s\n",
                ratio.median <= 1.5 ? "met" : "NOT met");
    std::printf("goal: >= 300 MB/s (median) -> %s\n", rate.median >= 300 ? "met" : "NOT met");
    std::printf("goal: handshake < 2 ms -> %s\n", handshake < 0.002 ? "met" : "NOT met");
    disk_threads::stop();
    return 0;
}
