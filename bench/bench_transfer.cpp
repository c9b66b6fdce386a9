// Loopback file-transfer throughput, both ways through the real control
// server, transfer coordinator and file receiver, next to a plain asio TLS 1.3
// pipe of the same bytes measured in the same run.
//
//   bench_transfer [MiB]      (or QUORVELINE_BENCH_MIB; default 1024)
//
// Every side runs in a process of its own, forked before any thread starts, so
// the receiver's CPU time is its process's own. Rows:
//   upload:   the control client's bulk upload (as a phone would send) into
//             the server's receive folder;
//   download: the server's sendFiles into the control client's receiver;
// each with the receive folder on disk (/var/tmp) and on tmpfs (/dev/shm).
// The source file lives on tmpfs. The uploading side reads chunks with pread
// and sends the digest computed when the file was made, as a phone that hashed
// its file beforehand would; the receiving side always hashes.
//
// Two references, measured in the same run: the plain TLS pipe, and the same
// pipe whose receiver also does what any receiver of a file must: it hashes
// every 256 KiB it gathers with SHA-256, writes it to a file in the row's
// folder and syncs that file every 4 MiB, all on its one thread. Every row is
// given against both, the second one for the same folder.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/crypto/sha256_stream.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/tls_configuration.h"
#include "QuorvelineCore/identity/tls_credential.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/payload_buffers.h"
#include "QuorvelineCore/protocol/transfer_messages.h"
#include "QuorvelineCore/session/control_client.h"
#include "QuorvelineCore/session/control_server.h"
#include "QuorvelineCore/session/transfer_coordinating.h"
#include "QuorvelineCore/transfer/file_receiver.h"
#include "QuorvelineCore/transfer/transfer_constants.h"
#include "QuorvelineCore/transfer/transfer_text.h"

namespace quorveline {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Measures file transfers between pairs of forked processes and prints a table of rates and CPU
// costs. run makes the source file, its digest and both identities before the first fork, so the
// children inherit them in memory. For each row the parent spawns two children, passes the
// listening port from one to the other through a pipe, and reads a Result from each. transferRow
// runs the real server and client and holds both until the measured side has reported; rawRow runs
// the plain TLS pipe that gives the references. printRow sets each result against those
// references.
constexpr int ioThreads = 2;
// Bounds each Latch wait, so a stalled transfer ends as a reported timeout and the parent's read
// of the Result can finish.
constexpr auto sideLimit = std::chrono::minutes(5);

// What one measured side reports to the parent.
struct Result {
    double seconds = 0;
    double cpuSeconds = 0;
    // False until a side proves success, so a Result that does not arrive through the pipe counts
    // as failed.
    bool ok = false;
    // A fixed array, because the struct crosses a pipe as raw bytes: the pointer inside a
    // std::string would mean nothing in another process.
    char note[160] = {};
};

// User plus system time of all threads in this process; forked children are not counted.
double cpuNow() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        // For example, 2 s and 500000 µs give 2.5.
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall and CPU time between start() and stop().
class Meter {
  public:
    void start() {
        wall_ = SteadyClock::now();
        cpu_ = cpuNow();
    }
    // Takes differences from the values start() saved, so start() must have run first. It fills in
    // the two times and leaves ok and note to the caller.
    void stop(Result& result) const {
        result.seconds = std::chrono::duration<double>(SteadyClock::now() - wall_).count();
        result.cpuSeconds = cpuNow() - cpu_;
    }

  private:
    SteadyClock::time_point wall_;
    double cpu_ = 0;
};

// A one-shot flag a side waits on.
class Latch {
  public:
    void open() {
        // The flag changes under the mutex, so a waiter cannot miss the notification between
        // testing the flag and going to sleep.
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        // Answers false when the limit passes first. The predicate covers spurious wake-ups, and
        // also an open() that came before the wait, which returns at once.
        return cv_.wait_for(lock, sideLimit, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The guard keeps run() from returning while no work is queued. There is no join here: the side
// that owns a runner leaves through finishSide, whose _exit skips destructors, so the threads may
// still be running then.
struct IoRunner {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
    IoRunner() {
        for (int i = 0; i < ioThreads; ++i)
            threads.emplace_back([this] { io.run(); });
    }
};

// write may take only part of the data, so it repeats from where the last call stopped. An error
// ends the loop without telling the caller; on a pipe, the reader sees it as a short read.
void writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// True only when the full size has arrived. The end of the pipe or an error gives false, and
// callers that ignore the answer rely on the initial values of what they passed in.
bool readAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void setNote(Result& result, const std::string& text) {
    // The text is cut to 159 characters and stays terminated; passing it through "%s" keeps
    // percent signs in error texts from being read as formats.
    std::snprintf(result.note, sizeof result.note, "%s", text.c_str());
}

// Where a side of a transfer row reports, and the pipe whose end tells it
// that the parent has every figure.
struct Reporting {
    int resultOut = -1;
    int holdIn = -1;
};

// Reports, stays up (the other side may still be reading) until the parent
// lets go, and leaves without running a destructor: threads and handlers of
// the side are still live.
[[noreturn]] void finishSide(const Reporting& reporting, const Result& result) {
    // The report goes out before the wait, because the parent lets go only after it has read the
    // measured side's Result.
    writeAll(reporting.resultOut, &result, sizeof result);
    // No byte is ever sent: the read returns when the last copy of the pipe's write end is closed.
    // That is why both children close their inherited copy first.
    char byte;
    (void)::read(reporting.holdIn, &byte, 1);
    ::_exit(0);
}

// Everything the two sides of a row share, made before the fork.
struct Setup {
    // Both identities exist before the fork, so each side can pin the other's fingerprint without
    // exchanging anything.
    CertificateIdentity serverIdentity =
        CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());
    CertificateIdentity clientIdentity =
        CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());
    fs::path source;
    std::int64_t size = 0;
    std::string digest;  // text form, as "transfer.complete" carries it
    fs::path scratch;    // per-process state (trust stores)
};

// Random-looking bytes of `size` into `path`; answers their digest.
std::string makeSource(const fs::path& path, std::int64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("não foi possível criar " + path.string());
    crypto::Sha256Stream hash;
    Bytes block(1 << 20);
    // The generator below needs a nonzero state, since shifts and XORs of zero stay zero. The
    // fixed start gives the same bytes for the same size in every run.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::int64_t left = size; left > 0;) {
        // Each step fills 8 bytes, so the block's size must be a multiple of 8; 1 MiB takes 131072
        // steps.
        for (std::size_t i = 0; i < block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + i, &state, 8);
        }
        // The last block may be cut short; the file and the hash then take the same first n bytes.
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size())));
        writeAll(fd, block.data(), n);
        hash.update(std::span<const std::uint8_t>(block.data(), n));
        left -= static_cast<std::int64_t>(n);
    }
    ::close(fd);
    return TransferText::encode(hash.digest());
}

std::shared_ptr<TrustStore> trustStoreWith(const fs::path& folder,
                                           const CertificateIdentity& peer) {
    // Callers put their process id in the folder's name, so the two sides of a row do not share a
    // store on disk.
    fs::create_directories(folder);
    auto store = std::make_shared<TrustStore>(folder);
    TrustedPeer entry;
    entry.deviceId = peer.deviceId();
    // The fingerprint is stored as base64url text, while the identity gives it as bytes.
    entry.fingerprint = DeviceIdentifier::base64URLEncode(peer.fingerprint());
    entry.displayName = "bench";
    entry.platform = Platform::android;
    entry.pairedAt = 1'700'000'000'000;
    store->add(entry);
    return store;
}

// ---- the server side ------------------------------------------------------------

enum class Direction { upload, download };

// Runs the control server with a real coordinator receiving into `folder`;
// reports its port on `portOut`. Receiving, it measures from the acceptance
// to the verified end; sending, it offers the source once the client is in.
[[noreturn]] void runServer(const Setup& setup, Direction direction, const fs::path& folder,
                            int portOut, const Reporting& reporting) {
    // The event handler below holds references to these locals from other threads. They stay valid
    // because this function does not return: it ends in finishSide.
    Result result;
    IoRunner runner;
    auto coordinator = std::make_shared<TransferCoordinator>(folder, SystemClock::shared());
    auto transfers = std::make_shared<CoordinatorTransfers>(coordinator);
    auto trust = trustStoreWith(setup.scratch / ("server-" + std::to_string(::getpid())),
                                setup.clientIdentity);
    ControlServer::Config config;
    config.displayName = "Bench";
    config.appVersion = "0";
    auto server = ControlServer::create(
        runner.io.get_executor(),
        {setup.serverIdentity, trust, nullptr, transfers, nullptr, nullptr, nullptr}, config);
    Latch done;
    Meter meter;
    // The handler is kept by the server's own events, so a shared pointer inside it would make the
    // server own itself.
    std::weak_ptr<ControlServer> weak = server;
    const std::string clientId = setup.clientIdentity.deviceId();
    server->events().attach(inlinePoster(), [&, weak](const ControlServerEvent& event) {
        auto self = weak.lock();
        if (!self)
            return;
        if (const auto* offer = std::get_if<server_event::IncomingTransfer>(&event)) {
            // The clock starts at the offer, before the answer goes out, so connecting and the
            // handshake are left out while the acceptance's round trip is counted.
            meter.start();
            self->respondToTransfer(offer->offer.transferId, true);
        } else if (const auto* opened = std::get_if<server_event::SessionOpened>(&event)) {
            // An open session is the earliest point at which the server can offer the file; the id
            // check ignores a session of any other device.
            if (direction == Direction::download && opened->deviceId == clientId)
                self->sendFiles(clientId, {setup.source});
        } else if (std::holds_alternative<server_event::TransferFinished>(event)) {
            // Only the receiving direction is timed here. In a download the client reports the
            // figures.
            if (direction == Direction::upload) {
                meter.stop(result);
                result.ok = true;
                done.open();
            }
        } else if (const auto* failed = std::get_if<server_event::TransferFailed>(&event)) {
            // Opening the latch on failure reports the reason at once instead of after the full
            // time limit; ok stays false.
            setNote(result, "falhou: " + failed->reason);
            done.open();
        }
    });
    server->start(std::nullopt, std::nullopt, std::nullopt);
    // The port is empty until the server listens, and the parent cannot start the client without
    // it.
    while (!server->port())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint16_t port = *server->port();
    writeAll(portOut, &port, sizeof port);
    // This report goes out long before the transfer is over. finishSide then blocks on the hold
    // pipe while the runner's threads go on serving the client.
    if (direction == Direction::download) {
        result.ok = true;  // the client measures; this side only serves
        finishSide(reporting, result);
    }
    if (!done.wait())
        setNote(result, "tempo esgotado");
    finishSide(reporting, result);
}

// ---- the client side --------------------------------------------------------------

[[noreturn]] void runClient(const Setup& setup, Direction direction, const fs::path& folder,
                            std::uint16_t port, const Reporting& reporting) {
    // As on the server side, the callbacks refer to these locals from the io threads, which is
    // sound because the function leaves through _exit.
    Result result;
    IoRunner runner;
    auto trust = trustStoreWith(setup.scratch / ("client-" + std::to_string(::getpid())),
                                setup.serverIdentity);
    auto client = ControlClient::create(runner.io.get_executor(), setup.clientIdentity, "Bench",
                                        "0", setup.serverIdentity.fingerprint(), trust);
    const ControlClient::Endpoint endpoint{"127.0.0.1", port};
    Latch done;
    Meter meter;
    const std::string transferId = newLowercaseUuid();
    const int sourceFd = ::open(setup.source.c_str(), O_RDONLY | O_CLOEXEC);
    // Both the progress of produce and the offset of its next read. It moves on only after a full
    // read.
    std::int64_t sent = 0;
    std::weak_ptr<ControlClient> weak = client;

    // Gives the next chunk, or nullopt at the end. The test for sent > 0 lets an empty source
    // still yield one empty chunk. A 1 MiB source gives chunks at 0, 262144, 524288 and 786432,
    // and the fifth call ends the transfer.
    const auto produce = [&]() -> std::optional<BulkChunk> {
        if (sent >= setup.size && sent > 0)
            return std::nullopt;
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
            setup.size - sent, static_cast<std::int64_t>(TransferConstants::chunkSize)));
        BulkChunk chunk{0, sent, PayloadBuffers::take(want)};
        // Reads at an explicit offset, so the descriptor's own position plays no part. A short
        // read means the source is not the size that was offered, and the transfer is given up.
        const ssize_t n = ::pread(sourceFd, chunk.bytes.data(), want, sent);
        if (n != static_cast<ssize_t>(want))
            throw std::runtime_error("leitura curta da origem");
        sent += static_cast<std::int64_t>(want);
        return chunk;
    };
    const auto finalize = [&]() -> std::optional<Bytes> {
        // The index 0 matches the chunks from produce: the offer lists a single file.
        return ControlMessage::encode(MessageType::transferComplete,
                                      TransferCompletePayload{transferId, 0, setup.digest},
                                      std::nullopt, std::chrono::system_clock::now());
    };

    client->events().attach(inlinePoster(), [&, weak](const ControlClient::Event& event) {
        auto self = weak.lock();
        if (!self)
            return;
        // In an upload the client makes the offer as soon as it is connected; in a download it
        // does nothing here and waits for the server's.
        if (std::holds_alternative<ControlClient::HandshakeCompleted>(event)) {
            if (direction == Direction::upload) {
                TransferOfferPayload offer;
                offer.transferId = transferId;
                offer.files.push_back({"bench.bin", setup.size, std::nullopt, std::nullopt});
                offer.totalBytes = setup.size;
                self->offerTransfer(offer);
            }
        } else if (const auto* response = std::get_if<ControlClient::TransferResponse>(&event)) {
            // Acceptance alone is not enough: the bulk link needs the token that comes with it.
            if (!response->response.accept || !response->response.bulkToken) {
                setNote(result, "oferta recusada");
                done.open();
                return;
            }
            // No meter runs here, as the server times an upload. This side's Result says whether
            // sending worked, and its note stands in when the server has none.
            self->sendBulk(endpoint, *response->response.bulkToken, produce, finalize,
                           [&](const std::optional<std::string>& error) {
                               if (error)
                                   setNote(result, "envio falhou: " + *error);
                               result.ok = !error;
                               done.open();
                           });
        } else if (const auto* offered = std::get_if<ControlClient::TransferOffer>(&event)) {
            // Started before the receiver is made, so preparing the files counts as part of
            // receiving them.
            meter.start();
            std::vector<FileReceiver::IncomingFile> files;
            for (const auto& file : offered->offer.files)
                files.push_back({file.name, file.size, file.mimeType});
            std::shared_ptr<FileReceiver> receiver;
            try {
                // The constructor can throw, and this code runs inside an event handler: the
                // exception is turned into a note so that it does not leave the handler and the
                // parent learns the reason.
                receiver = std::make_shared<FileReceiver>(offered->offer.transferId, folder,
                                                          std::move(files));
            } catch (const std::exception& e) {
                setNote(result, e.what());
                done.open();
                return;
            }
            self->acceptTransfer(endpoint, offered->offer.transferId, receiver,
                                 static_cast<std::int64_t>(offered->offer.files.size()),
                                 [&](const std::optional<std::string>& error) {
                                     // Stopped first, so that building the note is not measured.
                                     meter.stop(result);
                                     if (error)
                                         setNote(result, "recepção falhou: " + *error);
                                     result.ok = !error;
                                     done.open();
                                 });
        } else if (const auto* failed = std::get_if<ControlClient::Failed>(&event)) {
            // A lost or refused connection would otherwise show up only when the latch times out.
            setNote(result, "cliente: " + failed->reason);
            done.open();
        }
    });
    client->connect(endpoint);
    if (!done.wait())
        setNote(result, "tempo esgotado");
    finishSide(reporting, result);
}

// ---- the plain TLS pipe -------------------------------------------------------------

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// With a `folder`, the receiver also hashes and writes what it gets, as
// described at the top.
Result runRawReceiver(const Setup& setup, int portOut, int cipherOut,
                      const std::optional<fs::path>& folder) {
    Result result;
    asio::io_context io;
    auto parameters = TLSConfiguration::serverParameters(
        SecIdentityFactory::makeIdentity(setup.serverIdentity).identity,
        TLSConfiguration::acceptingAny());
    asio::ip::tcp::acceptor acceptor(io);
    // Port 0 lets the system choose a free one. It is reported once the acceptor is open, so the
    // sender may connect even before accept() is reached.
    parameters.openAcceptor(acceptor, 0);
    const auto port = acceptor.local_endpoint().port();
    writeAll(portOut, &port, sizeof port);
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket);
    parameters.configureSocket(socket);
    TlsStream stream(std::move(socket), parameters.context());
    stream.handshake(asio::ssl::stream_base::server);
    // The cipher is settled only by the handshake. The name travels as exactly 64 bytes,
    // zero-padded, because rawRow reads that many.
    const char* cipher = SSL_get_cipher_name(stream.native_handle());
    char name[64] = {};
    std::snprintf(name, sizeof name, "%s", cipher ? cipher : "?");
    writeAll(cipherOut, name, sizeof name);

    int fd = -1;
    if (folder) {
        fs::create_directories(*folder);
        fd = ::open((*folder / "pipe.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("não foi possível criar o arquivo do pipe");
    }
    crypto::Sha256Stream hash;
    Meter meter;
    // The handshake and the creation of the file are already done, so the figures cover only the
    // bytes.
    meter.start();
    // With a folder, data is gathered up to one chunk before it is stored. Without one, each read
    // may overwrite the last, because nothing looks at the bytes.
    Bytes buffer(folder ? TransferConstants::chunkSize : std::size_t{1} << 20);
    std::size_t filled = 0;
    std::int64_t got = 0;
    std::int64_t written = 0;
    std::int64_t unsynced = 0;
    // Hashes the gathered bytes, writes them at their place in the file and empties the buffer.
    // pwrite may take only a part, so the loop goes on at written + done until all of it is out.
    const auto store = [&] {
        hash.update(std::span<const std::uint8_t>(buffer.data(), filled));
        for (std::size_t done = 0; done < filled;) {
            const ssize_t n = ::pwrite(fd, buffer.data() + done, filled - done,
                                       static_cast<off_t>(written) + static_cast<off_t>(done));
            if (n <= 0)
                throw std::runtime_error("falha ao gravar o arquivo do pipe");
            done += static_cast<std::size_t>(n);
        }
        written += static_cast<std::int64_t>(filled);
        unsynced += static_cast<std::int64_t>(filled);
        // Sixteen stores of 256 KiB make up the 4 MiB between syncs. The second condition syncs
        // the tail at the end of the file, still inside the measured time.
        if (unsynced >= FileReceiver::syncInterval || written >= setup.size) {
            ::fsync(fd);
            unsynced = 0;
        }
        filled = 0;
    };
    // Declared before it is assigned, because the lambda hands onRead itself to the next read. It
    // and the captured locals must outlive io.run().
    std::function<void(std::error_code, std::size_t)> onRead;
    onRead = [&](std::error_code error, std::size_t n) {
        // Bytes are counted before the error is looked at, since a read can deliver data together
        // with an error.
        got += static_cast<std::int64_t>(n);
        if (folder) {
            filled += n;
            // Stores a full buffer, or whatever is left once the last byte has come. Emptying a
            // full buffer also keeps the next read's room above zero; a read into no room would
            // complete with 0 bytes and make no progress.
            if (filled == buffer.size() || (got >= setup.size && filled > 0))
                store();
        }
        if (error || got >= setup.size) {
            if (folder)
                (void)hash.digest();
            meter.stop(result);
            // Judged by the bytes received, so an error that comes along with the last of them
            // does not spoil the row.
            result.ok = got >= setup.size;
            if (!result.ok)
                setNote(result, "pipe: " + error.message());
            return;
        }
        const auto room = folder ? asio::buffer(buffer.data() + filled, buffer.size() - filled)
                                 : asio::buffer(buffer);
        stream.async_read_some(room, onRead);
    };
    // Starts the chain as if an empty read had succeeded. io.run() then returns once a call has
    // queued no further read.
    onRead({}, 0);
    io.run();
    if (fd >= 0) {
        ::close(fd);
        fs::remove(*folder / "pipe.bin");
    }
    return result;
}

Result runRawSender(const Setup& setup, std::uint16_t port) {
    Result result;
    asio::io_context io;
    auto parameters = TLSConfiguration::clientParameters(
        SecIdentityFactory::makeIdentity(setup.clientIdentity).identity,
        TLSConfiguration::acceptingAny());
    asio::ip::tcp::socket socket(io);
    // Opened by hand so that configureSocket can set its options before the connection is made.
    socket.open(asio::ip::tcp::v4());
    parameters.configureSocket(socket);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    TlsStream stream(std::move(socket), parameters.context());
    stream.handshake(asio::ssl::stream_base::client);
    const int fd = ::open(setup.source.c_str(), O_RDONLY | O_CLOEXEC);
    Bytes buffer(TransferConstants::chunkSize);
    std::int64_t sent = 0;
    std::function<void(std::error_code, std::size_t)> onWrite;
    // async_write calls back only when the whole buffer has gone out. One write is pending at a
    // time, so the single buffer can be refilled here.
    onWrite = [&](std::error_code error, std::size_t n) {
        sent += static_cast<std::int64_t>(n);
        if (error || sent >= setup.size)
            return;
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(setup.size - sent, static_cast<std::int64_t>(buffer.size())));
        // A short read queues nothing more: io.run() returns with sent below the size, and the
        // side reports failure.
        if (::pread(fd, buffer.data(), want, sent) != static_cast<ssize_t>(want))
            return;
        asio::async_write(stream, asio::buffer(buffer.data(), want), onWrite);
    };
    onWrite({}, 0);
    io.run();
    // The times in this Result stay 0; only the receiver of the pipe is measured.
    result.ok = sent >= setup.size;
    // The receiver reads to the end before this side goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return result;
}

// ---- the parent ---------------------------------------------------------------------

// Runs `body` in a child; its Result comes back through a pipe. The child
// leaves with _exit so that no destructor of a half-stopped side can hang it.
template <typename Body>
pid_t spawn(int resultOut, Body body) {
    // The child gets a copy of the memory but only the thread that called fork. The parent must
    // therefore have no other threads, whose locks could stay held in the child forever.
    const pid_t pid = ::fork();
    if (pid == 0) {
        Result result;
        // An exception must not travel on into the parent's code that the child also carries, so
        // it becomes a note. The bodies of transfer rows report and exit by themselves, and come
        // to the write below only through an exception.
        try {
            result = body();
        } catch (const std::exception& e) {
            setNote(result, e.what());
        }
        writeAll(resultOut, &result, sizeof result);
        ::_exit(0);
    }
    return pid;
}

// Owns both ends of a pipe, with -1 marking an end already closed. After a fork the parent and the
// child each hold copies of both ends, and a reader sees the end of the pipe only when all copies
// of the write end are closed.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
    }
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    // A copy would close the same descriptors a second time, perhaps after their numbers had been
    // reused.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int in() const { return fds[0]; }
    int out() const { return fds[1]; }
    void closeOut() {
        ::close(fds[1]);
        // Keeps the destructor from closing the number again.
        fds[1] = -1;
    }
};

void reap(pid_t pid) {
    // Collected so that the child does not remain as a zombie. The status is not used: the outcome
    // comes from the Result.
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// One row: the side that receives is the one measured. Both sides stay up
// until the parent has its figure.
Result transferRow(const Setup& setup, Direction direction, const fs::path& folder) {
    fs::create_directories(folder);
    Pipe port;
    Pipe hold;
    Pipe serverResult;
    Pipe clientResult;
    const pid_t serverPid = spawn(serverResult.out(), [&]() -> Result {
        // Without this the child would hold a write end of the very pipe whose end it waits for,
        // and would not leave.
        hold.closeOut();
        runServer(setup, direction, folder, port.out(), {serverResult.out(), hold.in()});
    });
    std::uint16_t serverPort = 0;
    // Blocks until the server listens, so the client is forked with a port it can connect to.
    readAll(port.in(), &serverPort, sizeof serverPort);
    const pid_t clientPid = spawn(clientResult.out(), [&]() -> Result {
        hold.closeOut();
        // The client is forked later and inherits this write end; keeping it open would hide the
        // server's death from the parent.
        serverResult.closeOut();
        runClient(setup, direction, folder, serverPort, {clientResult.out(), hold.in()});
    });
    // A side that dies is seen as the end of its pipe.
    serverResult.closeOut();
    clientResult.closeOut();
    Result measured;
    Result other;
    // An upload is received by the server and a download by the client.
    readAll((direction == Direction::upload ? serverResult : clientResult).in(), &measured,
            sizeof measured);
    // The parent holds the last write end, so closing it releases both sides. Doing it before the
    // measured Result is in could end the sender while the receiver still needs it.
    hold.closeOut();
    readAll((direction == Direction::upload ? clientResult : serverResult).in(), &other,
            sizeof other);
    reap(serverPid);
    reap(clientPid);
    // The measured side may have failed without a reason of its own; the other side's note then
    // often says more.
    if (!measured.ok && measured.note[0] == 0)
        std::snprintf(measured.note, sizeof measured.note, "%s", other.note);
    std::error_code ignored;
    // Received files are removed after each row, so that the next one finds the space free; on
    // tmpfs that space is memory. The ".quorveline" entry stays.
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.path().filename() != ".quorveline")
            fs::remove_all(entry.path(), ignored);
    }
    return measured;
}

Result rawRow(const Setup& setup, std::string& cipher,
              const std::optional<fs::path>& folder = std::nullopt) {
    // No hold pipe is needed here: the sender stays up for a moment by itself, and the receiver is
    // done once it has counted all the bytes.
    Pipe port;
    Pipe name;
    Pipe receiverResult;
    Pipe senderResult;
    const pid_t receiverPid = spawn(receiverResult.out(), [&] {
        return runRawReceiver(setup, port.out(), name.out(), folder);
    });
    std::uint16_t rawPort = 0;
    readAll(port.in(), &rawPort, sizeof rawPort);
    const pid_t senderPid = spawn(senderResult.out(), [&] {
        // The parent still had this write end open at the fork, so the sender drops its copy and
        // leaves the receiver's as the one that matters.
        receiverResult.closeOut();
        return runRawSender(setup, rawPort);
    });
    receiverResult.closeOut();
    senderResult.closeOut();
    name.closeOut();
    char text[64] = {};
    readAll(name.in(), text, sizeof text);
    cipher = text;
    Result measured;
    Result other;
    readAll(receiverResult.in(), &measured, sizeof measured);
    readAll(senderResult.in(), &other, sizeof other);
    reap(receiverPid);
    reap(senderPid);
    return measured;
}

double megabytesPerSecond(const Setup& setup, const Result& r) {
    // Decimal megabytes: 1024 MiB is 1073.7 MB, so 0.5 s gives about 2147 MB/s. A Result without a
    // time gives 0.
    return r.seconds > 0 ? static_cast<double>(setup.size) / 1e6 / r.seconds : 0;
}

double cpuPerGigabyte(const Setup& setup, const Result& r) {
    // Processor seconds per 10^9 bytes: 1 s spent on 1024 MiB comes to about 0.93. run has made
    // sure that the size is above zero.
    return r.cpuSeconds / (static_cast<double>(setup.size) / 1e9);
}

// A row's figures and the reference each ratio is taken against.
struct Reference {
    // Zero stands for no reference, and printRow then shows the ratio as 0.00.
    double rate = 0;
    double cpu = 0;
};

Reference referenceOf(const Setup& setup, const Result& r) {
    // The times of a failed row would distort the ratios of all the rows set against it.
    if (!r.ok)
        return {};
    return {megabytesPerSecond(setup, r), cpuPerGigabyte(setup, r)};
}

void printRow(const Setup& setup, const char* name, const Result& r, const Reference& raw,
              const Reference& pipe) {
    if (!r.ok) {
        std::printf("%-38s falhou: %s\n", name, r.note);
        // Flushed after each row, so that finished rows show during a long run even when the
        // output goes to a file.
        std::fflush(stdout);
        return;
    }
    const double rate = megabytesPerSecond(setup, r);
    const double cpu = cpuPerGigabyte(setup, r);
    // 900 MB/s against a reference of 1200 gives 0.75. For rates more is better; for the CPU
    // columns less is.
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    std::printf("%-38s %8.1f %7.2f %7.2f %11.2f %7.2f %7.2f\n", name, rate, ratio(rate, raw.rate),
                ratio(rate, pipe.rate), cpu, ratio(cpu, raw.cpu), ratio(cpu, pipe.cpu));
    std::fflush(stdout);
}

int run(int argc, char** argv) {
    // The argument wins over the environment, which wins over the default.
    std::int64_t mebibytes = 1024;
    if (const char* env = std::getenv("QUORVELINE_BENCH_MIB"))
        mebibytes = std::atoll(env);
    if (argc > 1)
        mebibytes = std::atoll(argv[1]);
    // atoll gives 0 for text that is not a number, so that also ends here with the usage line.
    if (mebibytes <= 0) {
        std::fprintf(stderr, "uso: bench_transfer [MiB]\n");
        return 2;
    }
    // Set before the first fork, so the children inherit the silent sink and logging does not
    // weigh on their figures.
    if (!std::getenv("QUORVELINE_BENCH_LOG"))
        Log::setSink([](LogLevel, const std::string&, const std::string&, const std::string&) {});
    // One tag names all paths of this run, which keeps runs at the same time apart and lets the
    // end remove exactly its own files.
    const std::string tag = newLowercaseUuid().substr(0, 8);
    Setup setup;
    setup.size = mebibytes * 1024 * 1024;
    setup.scratch = fs::temp_directory_path() / ("quorveline-bench-" + tag);
    setup.source = fs::path("/dev/shm") / ("quorveline-bench-" + tag + ".bin");
    const fs::path disk = fs::path("/var/tmp") / ("quorveline-bench-" + tag);
    const fs::path memory = fs::path("/dev/shm") / ("quorveline-bench-" + tag);
    fs::create_directories(setup.scratch);
    // Must come before the first fork: children see the digest as it was when they were made.
    setup.digest = makeSource(setup.source, setup.size);

    std::string cipher;
    // Runs before the title is printed, because the title shows the cipher that this row reports.
    const Result raw = rawRow(setup, cipher);
    std::printf("bench_transfer: %lld MiB each way over loopback, %s\n",
                static_cast<long long>(mebibytes), cipher.c_str());
    std::printf(
        "(\"/ pipe\": against the pipe that also hashes, writes and syncs into the "
        "row's folder)\n");
    std::printf("%-38s %8s %7s %7s %11s %7s %7s\n", "", "MB/s", "/ raw", "/ pipe", "rx CPU s/GB",
                "/ raw", "/ pipe");
    const Reference rawRef = referenceOf(setup, raw);
    printRow(setup, "raw asio TLS pipe", raw, rawRef, {});
    // This row is its own reference for the "/ pipe" column, so it shows 1.00 there; transfer rows
    // into the same kind of folder are set against it.
    const Result diskPipe = rawRow(setup, cipher, disk / "pipe");
    const Reference diskRef = referenceOf(setup, diskPipe);
    printRow(setup, "pipe + SHA-256 + write, disk", diskPipe, rawRef, diskRef);
    const Result memoryPipe = rawRow(setup, cipher, memory / "pipe");
    const Reference memoryRef = referenceOf(setup, memoryPipe);
    printRow(setup, "pipe + SHA-256 + write, tmpfs", memoryPipe, rawRef, memoryRef);
    // QUORVELINE_BENCH_ROWS picks rows by name ("upload", "tmpfs", ...), for a
    // profile of one of them.
    const char* rows = std::getenv("QUORVELINE_BENCH_ROWS");
    const auto row = [&](const char* name, Direction direction, const fs::path& folder,
                         const Reference& pipe) {
        // A row runs when its name contains the given text: "upload" picks two of the four, and
        // "upload (client -> server), disk" just one.
        if (rows && std::strstr(name, rows) == nullptr)
            return;
        Result result = transferRow(setup, direction, folder);
        if (!result.ok) {
            // A bulk hello can still overtake the acceptance that carries its
            // token (two links, no order between them): say so and try again.
            std::printf("%-38s falhou (%s); de novo\n", name, result.note);
            // One more try only; a second failure is printed by printRow as the row's result.
            result = transferRow(setup, direction, folder);
        }
        printRow(setup, name, result, rawRef, pipe);
    };
    row("upload (client -> server), disk", Direction::upload, disk / "up", diskRef);
    row("upload (client -> server), tmpfs", Direction::upload, memory / "up", memoryRef);
    row("download (server -> client), disk", Direction::download, disk / "down", diskRef);
    row("download (server -> client), tmpfs", Direction::download, memory / "down", memoryRef);
    std::string again;
    // The references run again at the end and are set against the first ones. A ratio far from
    // 1.00 shows that the machine's speed drifted during the run, which puts the rows in between
    // in doubt.
    printRow(setup, "raw asio TLS pipe (again)", rawRow(setup, again), rawRef, {});
    printRow(setup, "pipe + SHA-256 + write, disk (again)", rawRow(setup, again, disk / "pipe"),
             rawRef, diskRef);
    printRow(setup, "pipe + SHA-256 + write, tmpfs (again)", rawRow(setup, again, memory / "pipe"),
             rawRef, memoryRef);

    // With an error code the removals do not throw, so a path that was not created does not turn a
    // finished run into a failure.
    std::error_code ignored;
    fs::remove(setup.source, ignored);
    fs::remove_all(disk, ignored);
    fs::remove_all(memory, ignored);
    fs::remove_all(setup.scratch, ignored);
    return 0;
}

}  // namespace
}  // namespace quorveline

int main(int argc, char** argv) {
    // Catches what fails in the parent, such as making the source file. Exceptions in children end
    // in spawn and arrive as notes in their rows.
    try {
        return quorveline::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_transfer: %s\n", e.what());
        return 1;
    }
}
