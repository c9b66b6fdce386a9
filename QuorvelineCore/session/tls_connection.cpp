#include "QuorvelineCore/session/tls_connection.h"

#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/write.hpp>

#include "QuorvelineCore/identity/tls_configuration.h"

namespace quorveline {

namespace {

// Connections of this process lingering now (at most maxLingering).
std::atomic<std::size_t> lingeringConnections{0};

bool takeLingerPlace() {
    std::size_t now = lingeringConnections.load();
    do {
        if (now >= TlsConnection::maxLingering)
            return false;
    } while (!lingeringConnections.compare_exchange_weak(now, now + 1));
    return true;
}

std::string describeEndpoint(const asio::ip::tcp::endpoint& endpoint) {
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string() + ":" + std::to_string(endpoint.port());
}

// A failed SSL_read as the stream reports it: the peer's close_notify is the
// end of the stream, an end without it a truncated stream.
std::error_code readError(SSL* ssl, int result, int systemError) {
    switch (::SSL_get_error(ssl, result)) {
        case SSL_ERROR_ZERO_RETURN:
            return asio::error::eof;
        case SSL_ERROR_SYSCALL:
            if (systemError != 0)
                return {systemError, asio::error::get_system_category()};
            return asio::ssl::error::stream_truncated;
        case SSL_ERROR_SSL: {
            const unsigned long code = ::ERR_get_error();
            if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                return asio::ssl::error::stream_truncated;
            return {static_cast<int>(code), asio::error::get_ssl_category()};
        }
        default:
            // Nothing TLS does on a direct read should end here: its answers
            // go into our own seal buffer, which never refuses bytes.
            return asio::ssl::error::unexpected_result;
    }
}

// The write end TLS seals records into: everything is appended to a byte
// buffer, which the connection then hands to the socket itself.
BIO_METHOD* recordSinkMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made =
            ::BIO_meth_new(::BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quorveline records");
        ::BIO_meth_set_write_ex(
            made, [](BIO* bio, const char* data, std::size_t size, std::size_t* written) -> int {
                auto* out = static_cast<Bytes*>(::BIO_get_data(bio));
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
                out->insert(out->end(), bytes, bytes + size);
                *written = size;
                return 1;
            });
        ::BIO_meth_set_ctrl(made, [](BIO*, int command, long, void*) -> long {
            return command == BIO_CTRL_FLUSH ? 1 : 0;
        });
        ::BIO_meth_set_create(made, [](BIO* bio) -> int {
            ::BIO_set_init(bio, 1);
            return 1;
        });
        return made;
    }();
    return method;
}

// The read end TLS takes records from once a link reads the socket itself:
// large reads of the socket into a buffer of its own, handed to TLS in the
// exact amounts it asks for (a record's header, then its body). TLS's own
// read-ahead would also bring many records per system call, but it slides
// every record still buffered to the front of its buffer before each next
// one, a cost that grows with the square of the bytes read at once. After a
// hand-over, what is still buffered goes first, then the stream's pair.
struct SocketSource {
    int fd = -1;
    Bytes buffer;
    std::size_t wanted = TlsConnection::firstRecordBufferBytes;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool ended = false;
    BIO* then = nullptr;  // owned; read once the buffer is empty
    // Told of every read of the socket, while set.
    std::function<void(std::size_t)> heard;

    // While its peer owes a message, a link keeps no buffer of received
    // bytes: it is taken again at the next read.
    void giveBackIfEmpty() {
        if (begin == end)
            Bytes().swap(buffer);
    }
};

BIO_METHOD* socketSourceMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made =
            ::BIO_meth_new(::BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quorveline socket");
        ::BIO_meth_set_read_ex(
            made, [](BIO* bio, char* out, std::size_t size, std::size_t* read) -> int {
                auto* source = static_cast<SocketSource*>(::BIO_get_data(bio));
                ::BIO_clear_retry_flags(bio);
                *read = 0;
                if (source->begin == source->end) {
                    if (source->then) {
                        const int ok = ::BIO_read_ex(source->then, out, size, read);
                        if (!ok && ::BIO_should_retry(source->then))
                            ::BIO_set_retry_read(bio);
                        return ok;
                    }
                    if (source->ended)
                        return 0;
                    if (source->buffer.size() < source->wanted) {
                        // Nothing is kept in it now: a new, larger buffer
                        // copies nothing.
                        source->buffer.clear();
                        source->buffer.shrink_to_fit();
                        source->buffer.resize(source->wanted);
                    }
                    ssize_t n = 0;
                    do {
                        n = ::recv(source->fd, source->buffer.data(), source->buffer.size(), 0);
                    } while (n < 0 && errno == EINTR);
                    if (n < 0) {
                        if (errno == EAGAIN || errno == EWOULDBLOCK)
                            ::BIO_set_retry_read(bio);
                        return 0;
                    }
                    if (n == 0) {
                        source->ended = true;
                        return 0;
                    }
                    source->begin = 0;
                    source->end = static_cast<std::size_t>(n);
                    if (source->heard)
                        source->heard(source->end);
                    if (source->end == source->buffer.size())
                        source->wanted =
                            std::min(source->buffer.size() * 4, TlsConnection::recordBufferBytes);
                }
                const std::size_t count = std::min(size, source->end - source->begin);
                std::memcpy(out, source->buffer.data() + source->begin, count);
                source->begin += count;
                *read = count;
                return 1;
            });
        ::BIO_meth_set_ctrl(made, [](BIO* bio, int command, long, void*) -> long {
            const auto* source = static_cast<const SocketSource*>(::BIO_get_data(bio));
            switch (command) {
                case BIO_CTRL_EOF:
                    return source->ended && source->begin == source->end && !source->then;
                case BIO_CTRL_PENDING:
                    return static_cast<long>(source->end - source->begin);
                case BIO_CTRL_FLUSH:
                    return 1;
                default:
                    return 0;
            }
        });
        ::BIO_meth_set_create(made, [](BIO* bio) -> int {
            ::BIO_set_data(bio, new SocketSource);
            ::BIO_set_init(bio, 1);
            return 1;
        });
        ::BIO_meth_set_destroy(made, [](BIO* bio) -> int {
            auto* source = static_cast<SocketSource*>(::BIO_get_data(bio));
            if (source && source->then)
                ::BIO_free(source->then);
            delete source;
            ::BIO_set_data(bio, nullptr);
            return 1;
        });
        return made;
    }();
    return method;
}

}  // namespace

std::shared_ptr<TlsConnection> TlsConnection::create(Strand strand, asio::ip::tcp::socket socket,
                                                     std::shared_ptr<asio::ssl::context> context,
                                                     Role role) {
    return std::shared_ptr<TlsConnection>(
        new TlsConnection(std::move(strand), std::move(socket), std::move(context), role));
}

TlsConnection::TlsConnection(Strand strand, asio::ip::tcp::socket socket,
                             std::shared_ptr<asio::ssl::context> context, Role role)
    : strand_(std::move(strand)),
      context_(std::move(context)),
      socket_(std::move(socket)),
      role_(role),
      lingerTimer_(strand_) {
    socketFd_ = socket_.native_handle();
    std::error_code error;
    const auto remote = socket_.remote_endpoint(error);
    if (!error) {
        remote_ = describeEndpoint(remote);
        remotePort_ = remote.port();
    }
    // Reads never wait: TLS takes what the socket holds, and says when it
    // wants more.
    socket_.non_blocking(true, error);
}

TlsConnection::~TlsConnection() {
    // A connection ends lingering on its strand; one whose handlers were
    // dropped with their context gives its place back here.
    if (lingering_)
        lingeringConnections.fetch_sub(1);
    // A stream handed over owns the TLS state; otherwise it is ours.
    if (!stream_)
        ::SSL_free(ssl_);
}

std::error_code TlsConnection::makeTls() {
    if (ssl_)
        return {};
    // TLS reads the socket and seals its records into a buffer of ours from
    // the first message on; while the peer owes it a message, neither it nor
    // we keep a buffer of records.
    SSL* ssl = ::SSL_new(context_->native_handle());
    BIO* source = ::BIO_new(socketSourceMethod());
    BIO* sink = ::BIO_new(recordSinkMethod());
    if (!ssl || !source || !sink) {
        ::SSL_free(ssl);
        ::BIO_free(source);
        ::BIO_free(sink);
        return asio::error::no_memory;
    }
    auto* reader = static_cast<SocketSource*>(::BIO_get_data(source));
    reader->fd = socket_.native_handle();
    reader->heard = std::move(handshakeBytes_);
    ::BIO_set_data(sink, &sealed_);
    ::SSL_set0_rbio(ssl, source);
    ::SSL_set0_wbio(ssl, sink);
    ::SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
    if (role_ == Role::server)
        ::SSL_set_accept_state(ssl);
    else
        ::SSL_set_connect_state(ssl);
    if (clientHello_) {
        // TLS reports each message it read from inside the handshake's own
        // steps, on this strand, while the handshake holds this connection.
        ::SSL_set_msg_callback(ssl, &TlsConnection::handshakeMessage);
        ::SSL_set_msg_callback_arg(ssl, this);
    }
    ssl_ = ssl;
    return {};
}

SSL* TlsConnection::ssl() const {
    return stream_ ? stream_->native_handle() : ssl_;
}

asio::ip::tcp::socket& TlsConnection::socket() {
    return stream_ ? stream_->next_layer() : socket_;
}

std::size_t TlsConnection::lingeringCount() {
    return lingeringConnections.load();
}

asio::any_io_executor TlsConnection::executor() const {
    return strand_;
}

void TlsConnection::whenClientHello(std::function<void()> heard) {
    asio::dispatch(executor(), [self = shared_from_this(), heard = std::move(heard)]() mutable {
        if (self->role_ == Role::server)
            self->clientHello_ = std::move(heard);
    });
}

void TlsConnection::whenHandshakeBytes(std::function<void(std::size_t)> heard) {
    asio::dispatch(executor(), [self = shared_from_this(), heard = std::move(heard)]() mutable {
        if (!self->ssl_)
            self->handshakeBytes_ = std::move(heard);
    });
}

bool TlsConnection::bytesWaiting() const {
    const int fd = socketFd_.load();
    int waiting = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

void TlsConnection::start(CompletionHandler onReady) {
    asio::post(executor(), [self = shared_from_this(), onReady = std::move(onReady)]() mutable {
        if (self->cancelled_) {
            onReady(asio::error::operation_aborted);
            return;
        }
        auto handler = std::make_shared<CompletionHandler>(std::move(onReady));
        // A server's peer speaks first: TLS is not asked for anything (nor
        // takes its buffers) before there is something to read.
        if (self->role_ == Role::server && !self->bytesWaiting())
            self->awaitHandshakeBytes(handler);
        else
            self->handshake(handler);
    });
}

void TlsConnection::handshakeMessage(int written, int, int contentType, const void* bytes,
                                     std::size_t length, SSL*, void* arg) {
    // Our Finished closes the flight that answers a whole ClientHello: from
    // here on it is the peer's turn, our own work on it done.
    if (!written || contentType != SSL3_RT_HANDSHAKE || length == 0 ||
        static_cast<const std::uint8_t*>(bytes)[0] != SSL3_MT_FINISHED)
        return;
    auto* self = static_cast<TlsConnection*>(arg);
    if (self->clientHello_)
        self->clientHello_();
}

void TlsConnection::handshake(const std::shared_ptr<CompletionHandler>& onReady) {
    if (cancelled_) {
        handshakeOver(*onReady, asio::error::operation_aborted);
        return;
    }
    if (const auto error = makeTls()) {
        handshakeOver(*onReady, error);
        return;
    }
    ::ERR_clear_error();
    errno = 0;
    const int result = ::SSL_do_handshake(ssl_);
    std::error_code failure;
    bool wantsMore = false;
    if (result != 1) {
        wantsMore = ::SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ;
        if (!wantsMore)
            failure = readError(ssl_, result, errno);
        ::ERR_clear_error();
    }
    // What TLS sealed goes out first: its flight, or the alert that explains
    // a failure.
    auto next = [self = shared_from_this(), onReady, result, failure,
                 wantsMore](std::error_code wrote) {
        if (failure || (wrote && result != 1)) {
            self->handshakeOver(*onReady, failure ? failure : wrote);
        } else if (result == 1) {
            self->handshakeOver(*onReady, wrote);
        } else if (wantsMore) {
            self->awaitHandshakeBytes(onReady);
        }
    };
    if (sealed_.empty()) {
        next({});
        return;
    }
    sending_.swap(sealed_);
    sealed_.clear();
    asio::async_write(socket_, asio::buffer(sending_),
                      [self = shared_from_this(), next](std::error_code error, std::size_t) {
                          Bytes().swap(self->sending_);
                          next(error);
                      });
}

void TlsConnection::awaitHandshakeBytes(const std::shared_ptr<CompletionHandler>& onReady) {
    // The peer's turn: nothing of its records is kept while it is awaited,
    // by TLS or by us.
    if (ssl_) {
        ::SSL_free_buffers(ssl_);
        static_cast<SocketSource*>(::BIO_get_data(::SSL_get_rbio(ssl_)))->giveBackIfEmpty();
    }
    socket_.async_wait(asio::socket_base::wait_read, [self = shared_from_this(),
                                                      onReady](std::error_code error) {
        if (error) {
            self->handshakeOver(*onReady, error);
            return;
        }
        // A peer that leaves wakes this too. TLS, asked to read its end, would
        // first take its state and buffers, some 50 KB: a crowd of silent
        // links leaving at once would cost them all together.
        std::uint8_t next = 0;
        const auto peeked =
            ::recv(self->socket_.native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            self->awaitHandshakeBytes(onReady);
            return;
        }
        if (peeked <= 0) {
            // What TLS reports for the same end.
            self->handshakeOver(
                *onReady, peeked == 0 ? std::error_code(asio::ssl::error::stream_truncated)
                                      : std::error_code(errno, asio::error::get_system_category()));
            return;
        }
        self->handshake(onReady);
    });
}

void TlsConnection::handshakeOver(CompletionHandler& onReady, std::error_code error) {
    // Nothing more of the handshake is reported once it ended.
    clientHello_ = nullptr;
    handshakeBytes_ = nullptr;
    if (ssl_) {
        ::SSL_set_msg_callback(ssl_, nullptr);
        static_cast<SocketSource*>(::BIO_get_data(::SSL_get_rbio(ssl_)))->heard = nullptr;
    }
    if (!error && cancelled_)
        error = asio::error::operation_aborted;
    if (!error) {
        ready_ = true;
        direct_ = true;
        // A link in use reads record by record: TLS keeps its record buffer
        // rather than freeing and taking it again for each. A lean one
        // keeps none until it is in use.
        if (!lean_)
            ::SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
        fingerprint_ = TLSConfiguration::peerFingerprint(static_cast<const SSL*>(ssl_));
    }
    auto handler = std::move(onReady);
    handler(error);
}

void TlsConnection::readSome(std::span<std::uint8_t> buffer, ReadHandler handler) {
    // The reader asks again from the previous read's completion, already on
    // the strand: it starts there and then, without a round through the
    // scheduler that would wake another thread. The handler itself never runs
    // inside this call: an asynchronous read always completes later.
    asio::dispatch(executor(), [self = shared_from_this(), buffer, handler = std::move(handler)] {
        if (self->cancelled_ || !self->ready_) {
            asio::post(self->executor(), [handler, ready = self->ready_] {
                handler(ready ? asio::error::operation_aborted : asio::error::not_connected, 0);
            });
            return;
        }
        if (self->direct_) {
            self->readDirect(buffer, std::move(handler));
            return;
        }
        self->stream_->async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                       [self, handler](std::error_code error, std::size_t count) {
                                           if (self->cancelled_ && !error)
                                               error = asio::error::operation_aborted;
                                           handler(error, count);
                                       });
    });
}

void TlsConnection::endDirectIo() {
    if (!direct_)
        return;
    // The stream takes the TLS state and the socket over, with a pair of its
    // own for TLS to read and write through. Records TLS wrote on its own (an
    // answer to the peer) go out through the pair; bytes our source read from
    // the socket and TLS did not take yet come first, before what the stream
    // then feeds through the pair.
    SSL* ssl = ssl_;
    BIO* source = ::SSL_get_rbio(ssl);
    BIO* sink = ::SSL_get_wbio(ssl);
    ::BIO_up_ref(source);
    ::BIO_up_ref(sink);
    stream_ = std::make_shared<Stream>(std::move(socket_), ssl);
    ssl_ = nullptr;
    BIO* pair = ::SSL_get_rbio(ssl);
    if (!sealed_.empty()) {
        ::BIO_write(pair, sealed_.data(), static_cast<int>(sealed_.size()));
        sealed_.clear();
    }
    auto* buffered = static_cast<SocketSource*>(::BIO_get_data(source));
    if (buffered && buffered->begin != buffered->end) {
        buffered->then = pair;
        ::BIO_up_ref(pair);
        ::SSL_set0_rbio(ssl, source);  // our reference passes to TLS
    } else {
        ::BIO_free(source);
    }
    ::BIO_free(sink);
    direct_ = false;
}

std::shared_ptr<TlsConnection::Stream> TlsConnection::handOverStream() {
    auto handed = std::make_shared<std::promise<std::shared_ptr<Stream>>>();
    auto stream = handed->get_future();
    asio::dispatch(executor(), [self = shared_from_this(), handed] {
        // A write on the wire finishes on the path it started on; the stream
        // is made once it is done.
        self->handOverAsked_ = true;
        if (!self->writing_)
            self->endDirectIo();
        handed->set_value(self->stream_);
    });
    return stream.get();
}

std::size_t TlsConnection::takeRecords(std::span<std::uint8_t> buffer, std::error_code& error) {
    SSL* ssl = this->ssl();
    ::ERR_clear_error();
    std::size_t total = 0;
    while (total < buffer.size()) {
        const int want = static_cast<int>(std::min<std::size_t>(buffer.size() - total, INT_MAX));
        errno = 0;
        const int n = ::SSL_read(ssl, buffer.data() + total, want);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            continue;
        }
        if (::SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ)
            break;
        error = readError(ssl, n, errno);
        ::ERR_clear_error();
        break;
    }
    return total;
}

void TlsConnection::readDirect(std::span<std::uint8_t> buffer, ReadHandler handler) {
    if (delivering_) {
        // Asked from a read's handler: taken as soon as that handler returns,
        // in the same turn of the strand. A new turn would be posted afresh
        // and wake another thread of the pool for every read.
        nextRead_.emplace(PendingRead{buffer, std::move(handler)});
        return;
    }
    std::size_t count = 0;
    std::error_code error;
    if (tryRead(buffer, count, error)) {
        asio::defer(executor(),
                    [self = shared_from_this(), handler = std::move(handler), error,
                     count]() mutable { self->deliver(std::move(handler), error, count); });
        return;
    }
    awaitReadable(buffer, std::move(handler));
}

bool TlsConnection::tryRead(std::span<std::uint8_t> buffer, std::size_t& count,
                            std::error_code& error) {
    if (readFailure_) {
        error = readFailure_;
        return true;
    }
    count = takeRecords(buffer, error);
    if (count == 0 && !error)
        return false;
    // A failure is final, reported again to every later read; the bytes
    // decrypted before it go first.
    readFailure_ = error;
    if (count > 0)
        error = {};
    return true;
}

void TlsConnection::keepLean(bool lean) {
    asio::dispatch(executor(), [self = shared_from_this(), lean] {
        self->lean_ = lean;
        SSL* ssl = self->ssl();
        if (!ssl || !self->ready_)
            return;
        if (lean)
            ::SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
        else
            ::SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
    });
}

void TlsConnection::awaitReadable(std::span<std::uint8_t> buffer, ReadHandler handler) {
    // Nothing decrypted: wait until the socket is readable (from the
    // low-water mark on) and try again. A lean link keeps none of the
    // peer's records meanwhile, nor a buffer for ours.
    if (lean_ && direct_ && ssl_) {
        ::SSL_free_buffers(ssl_);
        static_cast<SocketSource*>(::BIO_get_data(::SSL_get_rbio(ssl_)))->giveBackIfEmpty();
        if (sealed_.empty())
            Bytes().swap(sealed_);
    }
    socket().async_wait(asio::socket_base::wait_read,
                        [self = shared_from_this(), buffer,
                         handler = std::move(handler)](std::error_code error) mutable {
                            if (self->cancelled_ && !error)
                                error = asio::error::operation_aborted;
                            std::size_t count = 0;
                            if (!error && !self->tryRead(buffer, count, error)) {
                                self->awaitReadable(buffer, std::move(handler));
                                return;
                            }
                            self->deliver(std::move(handler), error, count);
                        });
}

void TlsConnection::deliver(ReadHandler handler, std::error_code error, std::size_t count) {
    for (std::size_t reads = 1;; ++reads) {
        delivering_ = true;
        handler(error, count);
        delivering_ = false;
        if (!nextRead_)
            return;
        auto next = std::move(*nextRead_);
        nextRead_.reset();
        if (reads >= maxReadsPerTurn || !direct_) {
            // What else waits for the strand (a hold on reading, a write, the
            // heartbeat) gets its turn before the next read.
            asio::defer(executor(), [self = shared_from_this(), next = std::move(next)]() mutable {
                self->resumeRead(next.buffer, std::move(next.handler));
            });
            return;
        }
        handler = std::move(next.handler);
        count = 0;
        error = {};
        if (cancelled_)
            error = asio::error::operation_aborted;
        else if (!tryRead(next.buffer, count, error))
            return awaitReadable(next.buffer, std::move(handler));
    }
}

void TlsConnection::resumeRead(std::span<std::uint8_t> buffer, ReadHandler handler) {
    if (cancelled_) {
        handler(asio::error::operation_aborted, 0);
        return;
    }
    if (!direct_) {
        readSome(buffer, std::move(handler));
        return;
    }
    std::size_t count = 0;
    std::error_code error;
    if (!tryRead(buffer, count, error))
        return awaitReadable(buffer, std::move(handler));
    deliver(std::move(handler), error, count);
}

void TlsConnection::awaitAtLeast(std::size_t bytes) {
    asio::dispatch(executor(), [self = shared_from_this(), bytes] {
        const int wanted = static_cast<int>(std::clamp<std::size_t>(bytes, 1, INT_MAX));
        const int current = self->readLowWater_;
        if (!self->ready_ || self->cancelled_ || wanted == current ||
            (wanted > current && current != 1))
            return;
        // The kernel then reports the socket readable only once that many
        // bytes are queued; a read of a non-empty socket is not held back.
        auto& socket = self->socket();
        if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &wanted, sizeof wanted) ==
            0)
            self->readLowWater_ = wanted;
    });
}

void TlsConnection::write(std::shared_ptr<const Bytes> bytes, CompletionHandler handler) {
    asio::post(executor(), [self = shared_from_this(), bytes = std::move(bytes),
                            handler = std::move(handler)]() mutable {
        if (self->cancelled_ || !self->ready_) {
            if (handler)
                handler(asio::error::not_connected);
            return;
        }
        self->writes_.emplace_back(std::move(bytes), std::move(handler));
        if (!self->writing_)
            self->writeNext();
    });
}

void TlsConnection::writeNext() {
    if (writes_.empty() || cancelled_) {
        writing_ = false;
        return;
    }
    if (handOverAsked_)
        endDirectIo();
    writing_ = true;
    wroteAnything_ = true;
    auto bytes = writes_.front().first;
    if (direct_) {
        writeDirect(bytes);
        return;
    }
    asio::async_write(*stream_, asio::buffer(*bytes),
                      [self = shared_from_this(), bytes](std::error_code error, std::size_t) {
                          self->wrote(error);
                      });
}

std::error_code TlsConnection::seal(const Bytes& bytes) {
    SSL* ssl = this->ssl();
    ::ERR_clear_error();
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t n = 0;
        const int result = ::SSL_write_ex(ssl, bytes.data() + done, bytes.size() - done, &n);
        if (result <= 0) {
            const unsigned long code = ::ERR_get_error();
            ::ERR_clear_error();
            if (::SSL_get_error(ssl, result) == SSL_ERROR_SSL && code != 0)
                return {static_cast<int>(code), asio::error::get_ssl_category()};
            return asio::ssl::error::unexpected_result;
        }
        done += n;
    }
    return {};
}

void TlsConnection::writeDirect(const std::shared_ptr<const Bytes>& bytes) {
    if (const auto error = seal(*bytes)) {
        asio::defer(executor(), [self = shared_from_this(), error] { self->wrote(error); });
        return;
    }
    // Whatever TLS wrote on its own since the last write goes out first, in
    // the order it was sealed.
    sending_.swap(sealed_);
    sealed_.clear();
    asio::async_write(socket(), asio::buffer(sending_),
                      [self = shared_from_this()](std::error_code error, std::size_t) {
                          self->sending_.clear();
                          if (self->lean_ || self->sending_.capacity() > keptSealBytes)
                              Bytes().swap(self->sending_);
                          self->wrote(error);
                      });
}

void TlsConnection::wrote(std::error_code error) {
    auto handler = std::move(writes_.front().second);
    writes_.pop_front();
    writing_ = false;
    if (handler)
        handler(error);
    if (cancelled_)
        shutdownAndLinger();
    else if (!error)
        writeNext();
}

void TlsConnection::cancel() {
    cancelWithin(lingerLimit);
}

void TlsConnection::cancelDraining(std::chrono::nanoseconds drain) {
    cancelWithin(std::max<std::chrono::nanoseconds>(drain, lingerLimit));
}

void TlsConnection::cancelWithin(std::chrono::nanoseconds limit) {
    asio::post(executor(), [self = shared_from_this(), limit] {
        if (self->cancelled_)
            return;
        self->cancelled_ = true;
        self->dropUnfinishedHandshake();
        self->closeDeadline_ =
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
        // Writes not yet started fail; one already on the wire finishes first.
        auto pending = std::move(self->writes_);
        self->writes_.clear();
        if (self->writing_ && !pending.empty()) {
            self->writes_.push_back(std::move(pending.front()));
            pending.pop_front();
        }
        for (auto& [bytes, handler] : pending) {
            if (handler)
                handler(asio::error::operation_aborted);
        }
        // A frame already on the wire goes out first; its completion closes.
        // A peer that does not read may hold that write forever: past the
        // close's limit the socket closes under it.
        if (!self->writing_) {
            self->shutdownAndLinger();
            return;
        }
        self->lingerTimer_.expires_at(self->closeDeadline_);
        self->lingerTimer_.async_wait([self](std::error_code error) {
            if (error != asio::error::operation_aborted && !self->closing_)
                self->closeSocket();
        });
    });
}

void TlsConnection::dropUnfinishedHandshake() {
    // A handshake cut short is of no more use, and its state is some 50 KB.
    // The connection itself lives on until its last handler ran and its owner
    // let it go, each a turn of a busy strand: a crowd whose links make way
    // for others would hold two handshakes' state for a place meanwhile.
    // Nothing reads it again: a cancelled handshake ends without touching it,
    // and no records are sealed before TLS is up.
    if (ready_ || stream_ || !ssl_)
        return;
    clientHello_ = nullptr;
    handshakeBytes_ = nullptr;
    ::SSL_free(ssl_);
    ssl_ = nullptr;
}

void TlsConnection::shutdownAndLinger() {
    auto& socket = this->socket();
    if (closing_ || !socket.is_open())
        return;
    closing_ = true;
    std::error_code ignored;
    socket.cancel(ignored);
    // Nothing of ours can be lost to a reset when nothing was written.
    if (!wroteAnything_ || std::chrono::steady_clock::now() >= closeDeadline_ ||
        !takeLingerPlace()) {
        closeSocket();
        return;
    }
    lingering_ = true;
    lastHeard_ = std::chrono::steady_clock::now();
    if (readLowWater_ != 1) {
        // Every byte the peer sends counts as a sign it is not done yet.
        const int one = 1;
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
        readLowWater_ = 1;
    }
    closeNotify_ = sealCloseNotify();
    if (closeNotify_.empty()) {
        socket.shutdown(asio::socket_base::shutdown_send, ignored);
    } else {
        asio::async_write(socket, asio::buffer(closeNotify_),
                          [self = shared_from_this()](std::error_code error, std::size_t) {
                              auto& socket = self->socket();
                              if (error || !socket.is_open())
                                  return;
                              std::error_code ignored;
                              socket.shutdown(asio::socket_base::shutdown_send, ignored);
                          });
    }
    awaitDiscard();
    awaitQuiet();
}

Bytes TlsConnection::sealCloseNotify() {
    SSL* ssl = this->ssl();
    // Not before TLS is up, nor once a stream took the link over.
    if (!ready_ || !direct_)
        return {};
    ::ERR_clear_error();
    ::SSL_shutdown(ssl);
    ::ERR_clear_error();
    Bytes records;
    records.swap(sealed_);
    return records;
}

void TlsConnection::awaitDiscard() {
    socket().async_wait(asio::socket_base::wait_read,
                        [self = shared_from_this()](std::error_code error) {
                            if (!self->socket().is_open())
                                return;
                            if (error) {
                                self->closeSocket();
                                return;
                            }
                            if (self->discardWaiting())
                                self->awaitDiscard();
                        });
}

bool TlsConnection::discardWaiting() {
    // TCP drops the bytes a read with MSG_TRUNC takes without copying them:
    // one buffer serves every connection.
    static std::array<std::uint8_t, lingerReadBytes> discarded{};
    const int fd = socket().native_handle();
    for (std::size_t reads = 0; reads < lingerReadsPerWake; ++reads) {
        const ssize_t n = ::recv(fd, discarded.data(), discarded.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n > 0) {
            lastHeard_ = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // The peer ended its stream (or reset it): nothing more can arrive.
        closeSocket();
        return false;
    }
    return true;
}

void TlsConnection::awaitQuiet() {
    lingerTimer_.expires_at(std::min(closeDeadline_, lastHeard_ + lingerQuiet));
    lingerTimer_.async_wait([self = shared_from_this()](std::error_code error) {
        if (error || !self->socket().is_open())
            return;
        // What already arrived and was not read yet is no silence.
        if (!self->discardWaiting())
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now >= self->closeDeadline_ || now - self->lastHeard_ >= lingerQuiet) {
            self->closeSocket();
            return;
        }
        self->awaitQuiet();
    });
}

void TlsConnection::closeSocket() {
    std::error_code ignored;
    lingerTimer_.cancel();
    socketFd_ = -1;
    socket().close(ignored);
    if (lingering_) {
        lingering_ = false;
        lingeringConnections.fetch_sub(1);
    }
}

std::optional<Bytes> TlsConnection::peerFingerprint() const {
    return fingerprint_;
}

}  // namespace quorveline
