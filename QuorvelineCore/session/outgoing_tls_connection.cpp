/*
 * Opens a TCP connection to an endpoint, trying its candidate addresses one after another, then
 * hands the socket to a TlsConnection that runs the client handshake. Starting and cancelling are
 * posted to one strand, where the connection attempts and their flags live, so those need no lock.
 * The TLS connection and the remote endpoint are also read from other threads and sit behind a
 * mutex. Once the TLS connection exists, reads, writes and cancellation are forwarded to it;
 * before that, reads and writes end with not_connected.
 */
#include "QuorvelineCore/session/outgoing_tls_connection.h"

#include <asio/error.hpp>
#include <asio/post.hpp>

namespace quorveline {

namespace {

// The numeric address of the endpoint; an IPv6 link-local one is scoped to the
// interface it was seen on.
std::optional<asio::ip::address> numericAddress(const ServiceEndpoint& target) {
    // Empty or non-numeric text gives nullopt, which sends start() to the resolver instead.
    if (target.address.empty())
        return std::nullopt;
    std::error_code error;
    auto address = asio::ip::make_address(target.address, error);
    if (error)
        return std::nullopt;
    // A link-local address is ambiguous without its interface: fe80::1 seen on interface 4 becomes
    // fe80::1 with scope 4. An index of 0 or less leaves the parsed address unchanged.
    if (address.is_v6() && address.to_v6().is_link_local() && target.interfaceIndex > 0) {
        auto v6 = address.to_v6();
        v6.scope_id(static_cast<unsigned long>(target.interfaceIndex));
        address = v6;
    }
    return address;
}

}  // namespace

// The object must be owned by a shared_ptr before start() or cancelDraining(), since both call
// shared_from_this().
std::shared_ptr<OutgoingTlsConnection> OutgoingTlsConnection::create(asio::any_io_executor io,
                                                                     ServiceEndpoint target,
                                                                     TlsParameters parameters) {
    return std::shared_ptr<OutgoingTlsConnection>(
        new OutgoingTlsConnection(std::move(io), std::move(target), std::move(parameters)));
}

OutgoingTlsConnection::OutgoingTlsConnection(asio::any_io_executor io, ServiceEndpoint target,
                                             TlsParameters parameters)
    : strand_(asio::make_strand(io)),
      target_(std::move(target)),
      parameters_(std::move(parameters)),
      resolver_(strand_),
      socket_(strand_) {}

// Works once per object: a second start, or one after a cancel, completes with operation_aborted.
// The handler is shared because it passes through a chain of callbacks.
void OutgoingTlsConnection::start(CompletionHandler onReady) {
    auto handler = std::make_shared<CompletionHandler>(std::move(onReady));
    asio::post(strand_, [self = shared_from_this(), handler] {
        if (self->cancelled_ || self->started_) {
            (*handler)(asio::error::operation_aborted);
            return;
        }
        self->started_ = true;
        if (auto address = numericAddress(self->target_)) {
            self->candidates_ = {asio::ip::tcp::endpoint(*address, self->target_.port)};
            self->connectNext(handler);
            return;
        }
        // Non-numeric address text is itself resolved as a name; host is used only when address is
        // empty.
        const std::string host =
            self->target_.address.empty() ? self->target_.host : self->target_.address;
        self->resolver_.async_resolve(
            host, std::to_string(self->target_.port),
            [self, handler](std::error_code error, asio::ip::tcp::resolver::results_type results) {
                // A cancel can land after the resolver has succeeded but before this runs, so the
                // flag overrides the result.
                if (self->cancelled_)
                    error = asio::error::operation_aborted;
                if (error) {
                    (*handler)(error);
                    return;
                }
                for (const auto& entry : results)
                    self->candidates_.push_back(entry.endpoint());
                self->connectNext(handler);
            });
    });
}

// Each call takes one candidate. With two, a refused first leaves next_ at 1 and tries the second;
// if that fails too, next_ is 2 and the second error is reported. An empty list gives
// host_not_found.
void OutgoingTlsConnection::connectNext(std::shared_ptr<CompletionHandler> onReady) {
    if (cancelled_) {
        (*onReady)(asio::error::operation_aborted);
        return;
    }
    if (next_ >= candidates_.size()) {
        (*onReady)(lastError_ ? lastError_ : asio::error::host_not_found);
        return;
    }
    const auto endpoint = candidates_[next_++];
    std::error_code error;
    // A failed attempt leaves the socket open, and the next candidate may need another protocol,
    // IPv4 after IPv6 for instance.
    if (socket_.is_open())
        socket_.close(error);
    socket_.open(endpoint.protocol(), error);
    if (error) {
        lastError_ = error;
        connectNext(onReady);
        return;
    }
    parameters_.configureSocket(socket_);
    socket_.async_connect(endpoint, [self = shared_from_this(), onReady](std::error_code error) {
        if (self->cancelled_)
            error = asio::error::operation_aborted;
        // An abort ends the whole attempt; other errors move on to the next candidate.
        if (error == asio::error::operation_aborted) {
            (*onReady)(error);
            return;
        }
        if (error) {
            self->lastError_ = error;
            self->connectNext(onReady);
            return;
        }
        self->connected(onReady);
    });
}

void OutgoingTlsConnection::connected(std::shared_ptr<CompletionHandler> onReady) {
    std::error_code error;
    // Read before the socket is moved away below. A failure here only leaves remote_ empty; the
    // handshake still goes ahead.
    const auto remote = socket_.remote_endpoint(error);
    auto inner = TlsConnection::create(strand_, std::move(socket_), parameters_.sharedContext(),
                                       TlsConnection::Role::client);
    {
        // Published before the handshake starts, so that a cancel during it reaches the TLS
        // connection.
        std::lock_guard lock(mutex_);
        inner_ = inner;
        if (!error)
            remote_ = remote;
    }
    inner->start([onReady](std::error_code error) { (*onReady)(error); });
}

// Returns a copy, so callers use the connection without holding the lock and it stays alive
// meanwhile.
std::shared_ptr<TlsConnection> OutgoingTlsConnection::inner() const {
    std::lock_guard lock(mutex_);
    return inner_;
}

void OutgoingTlsConnection::readSome(std::span<std::uint8_t> buffer, ReadHandler handler) {
    if (auto connection = inner()) {
        connection->readSome(buffer, std::move(handler));
        return;
    }
    // Posted rather than called inline, so the handler never runs inside readSome().
    asio::post(strand_, [handler = std::move(handler)] { handler(asio::error::not_connected, 0); });
}

// Before the TLS connection exists the request is dropped, not remembered.
void OutgoingTlsConnection::awaitAtLeast(std::size_t bytes) {
    if (auto connection = inner())
        connection->awaitAtLeast(bytes);
}

void OutgoingTlsConnection::write(std::shared_ptr<const Bytes> bytes, CompletionHandler handler) {
    if (auto connection = inner()) {
        connection->write(std::move(bytes), std::move(handler));
        return;
    }
    asio::post(strand_, [handler = std::move(handler)] {
        if (handler)
            handler(asio::error::not_connected);
    });
}

void OutgoingTlsConnection::cancel() {
    cancelDraining(std::chrono::nanoseconds{0});
}

// Only the first cancel counts: after cancel(), a later call with a longer drain changes nothing.
// The flag is set before closing so that pending callbacks see it.
void OutgoingTlsConnection::cancelDraining(std::chrono::nanoseconds drain) {
    asio::post(strand_, [self = shared_from_this(), drain] {
        if (self->cancelled_)
            return;
        self->cancelled_ = true;
        std::error_code ignored;
        self->resolver_.cancel();
        // After the handover socket_ is moved-from and not open, so only the TLS connection is
        // cancelled.
        if (self->socket_.is_open())
            self->socket_.close(ignored);
        if (auto connection = self->inner())
            connection->cancelDraining(drain);
    });
}

std::optional<Bytes> OutgoingTlsConnection::peerFingerprint() const {
    auto connection = inner();
    return connection ? connection->peerFingerprint() : std::nullopt;
}

std::optional<asio::ip::tcp::endpoint> OutgoingTlsConnection::remoteEndpoint() const {
    std::lock_guard lock(mutex_);
    return remote_;
}

std::string OutgoingTlsConnection::remoteDescription() const {
    auto connection = inner();
    return connection ? connection->remoteDescription() : std::string();
}

std::optional<std::uint16_t> OutgoingTlsConnection::remotePort() const {
    auto remote = remoteEndpoint();
    return remote ? std::optional<std::uint16_t>(remote->port()) : std::nullopt;
}

}  // namespace quorveline
