#include "QuorvelineCore/session/tls_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>

#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "QuorvelineCore/identity/tls_configuration.h"

namespace quorveline {

namespace {

std::string describeEndpoint(const asio::ip::tcp::endpoint& endpoint) {
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string() + ":" + std::to_string(endpoint.port());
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
      stream_(std::make_shared<Stream>(std::move(socket), *context_)),
      role_(role),
      drainTimer_(strand_) {
    std::error_code error;
    const auto remote = stream_->next_layer().remote_endpoint(error);
    if (!error) {
        remote_ = describeEndpoint(remote);
        remotePort_ = remote.port();
    }
}

asio::any_io_executor TlsConnection::executor() const {
    return strand_;
}

void TlsConnection::start(CompletionHandler onReady) {
    asio::post(executor(), [self = shared_from_this(), onReady = std::move(onReady)]() mutable {
        if (self->cancelled_) {
            onReady(asio::error::operation_aborted);
            return;
        }
        const auto type = self->role_ == Role::server ? asio::ssl::stream_base::server
                                                      : asio::ssl::stream_base::client;
        self->stream_->async_handshake(
            type, [self, onReady = std::move(onReady)](std::error_code error) {
                if (!error && self->cancelled_)
                    error = asio::error::operation_aborted;
                if (!error) {
                    self->ready_ = true;
                    // Only readAvailable() reads synchronously; it must never wait.
                    std::error_code ignored;
                    self->stream_->next_layer().non_blocking(true, ignored);
                    self->fingerprint_ = TLSConfiguration::peerFingerprint(*self->stream_);
                }
                onReady(error);
            });
    });
}

void TlsConnection::readSome(std::span<std::uint8_t> buffer, ReadHandler handler) {
    // The reader asks again from the previous read's completion, already on
    // the strand: it starts there and then, without a round through the
    // scheduler that would wake another thread. The handler itself never runs
    // inside this call: an asynchronous read always completes later.
    asio::dispatch(executor(), [self = shared_from_this(), buffer, handler = std::move(handler)] {
        if (self->cancelled_) {
            asio::post(self->executor(), [handler] { handler(asio::error::operation_aborted, 0); });
            return;
        }
        self->stream_->async_read_some(
            asio::buffer(buffer.data(), buffer.size()),
            [self, buffer, handler](std::error_code error, std::size_t count) {
                if (self->cancelled_ && !error)
                    error = asio::error::operation_aborted;
                if (!error)
                    count += self->readAvailable(buffer.subspan(count));
                handler(error, count);
            });
    });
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
        auto& socket = self->stream_->next_layer();
        if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &wanted, sizeof wanted) ==
            0)
            self->readLowWater_ = wanted;
    });
}

std::size_t TlsConnection::readAvailable(std::span<std::uint8_t> buffer) {
    // One wake-up takes every record already received: the socket is
    // non-blocking, so this stops at the first read that would wait, and the
    // reactor is armed again only for an empty socket. An error is left for
    // the next read to report. While a write is on the wire it stays out: a
    // record that makes TLS answer would share the write's buffer.
    if (writing_)
        return 0;
    std::size_t total = 0;
    while (total < buffer.size()) {
        std::error_code error;
        const std::size_t n =
            stream_->read_some(asio::buffer(buffer.data() + total, buffer.size() - total), error);
        if (error || n == 0)
            break;
        total += n;
    }
    return total;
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
    writing_ = true;
    wroteAnything_ = true;
    auto bytes = writes_.front().first;
    asio::async_write(*stream_, asio::buffer(*bytes),
                      [self = shared_from_this(), bytes](std::error_code error, std::size_t) {
                          auto handler = std::move(self->writes_.front().second);
                          self->writes_.pop_front();
                          self->writing_ = false;
                          if (handler)
                              handler(error);
                          if (self->cancelled_)
                              self->shutdownAndDrain();
                          else if (!error)
                              self->writeNext();
                      });
}

void TlsConnection::cancel() {
    asio::post(executor(), [self = shared_from_this()] {
        if (self->cancelled_)
            return;
        self->cancelled_ = true;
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
        // drain limit the socket closes under it.
        if (!self->writing_) {
            self->shutdownAndDrain();
            return;
        }
        self->drainTimer_.expires_after(drainLimit);
        self->drainTimer_.async_wait([self](std::error_code error) {
            if (error != asio::error::operation_aborted && !self->draining_)
                self->closeSocket();
        });
    });
}

void TlsConnection::shutdownAndDrain() {
    auto& socket = stream_->next_layer();
    if (draining_ || !socket.is_open())
        return;
    draining_ = true;
    std::error_code ignored;
    socket.cancel(ignored);
    // Nothing of ours is in flight: no reason to keep the descriptor a moment longer.
    if (!wroteAnything_) {
        closeSocket();
        return;
    }
    socket.shutdown(asio::socket_base::shutdown_send, ignored);
    drainTimer_.expires_after(drainLimit);
    drainTimer_.async_wait([self = shared_from_this()](std::error_code error) {
        if (error != asio::error::operation_aborted)
            self->closeSocket();
    });
    drain();
}

void TlsConnection::drain() {
    auto& socket = stream_->next_layer();
    if (!socket.is_open())
        return;
    socket.async_read_some(asio::buffer(drainBuffer_), [self = shared_from_this()](
                                                           std::error_code error, std::size_t) {
        if (error == asio::error::operation_aborted && self->stream_->next_layer().is_open()) {
            return;  // the read cancelled in cancel() completing
        }
        if (error) {
            self->closeSocket();
            return;
        }
        self->drain();
    });
}

void TlsConnection::closeSocket() {
    std::error_code ignored;
    drainTimer_.cancel();
    stream_->next_layer().close(ignored);
}

std::optional<Bytes> TlsConnection::peerFingerprint() const {
    return fingerprint_;
}

}  // namespace quorveline
