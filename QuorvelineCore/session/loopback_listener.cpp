// The second listener of the control server: TLS on 127.0.0.1, dialled by the
// cable relay once per tunnelled connection. Its connections are handled like
// network ones; only their origin records the relay socket's port.
#include <asio/bind_executor.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/session/accepted_link.h"
#include "QuorvelineCore/session/control_server.h"
#include "QuorvelineCore/session/tls_connection.h"

namespace quorveline {

namespace {

// Failures of one accept that say nothing about the listener itself.
bool isTransient(const std::error_code& error) {
    return error == asio::error::connection_aborted || error == asio::error::no_descriptors ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory ||
           error == std::errc::too_many_files_open_in_system;
}

}  // namespace

std::future<std::uint16_t> ControlServer::startLoopbackListener() {
    auto waiter = std::make_shared<std::promise<std::uint16_t>>();
    auto future = waiter->get_future();
    startLoopbackListener([waiter](std::uint16_t port, std::exception_ptr error) {
        if (error)
            waiter->set_exception(error);
        else
            waiter->set_value(port);
    });
    return future;
}

void ControlServer::startLoopbackListener(LoopbackPortDone done) {
    asio::post(strand_, [weak = weak_from_this(), done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) {
            done(0, std::make_exception_ptr(LoopbackListenerError("servidor parado")));
            return;
        }
        if (self->loopbackPort_) {
            done(*self->loopbackPort_, nullptr);
            return;
        }
        self->loopbackWaiters_.push_back(std::move(done));
        if (self->loopbackListener_)
            return;  // being opened: the waiter is answered with the others
        try {
            self->openLoopbackListenerLocked();
        } catch (...) {
            const auto error = std::current_exception();
            auto waiters = std::move(self->loopbackWaiters_);
            self->loopbackWaiters_.clear();
            for (auto& w : waiters)
                w(0, error);
        }
    });
}

void ControlServer::openLoopbackListenerLocked() {
    if (!credentialIdentity_)
        credentialIdentity_ = SecIdentityFactory::makeIdentity(deps_.identity).identity;
    // Who the peer is gets decided by its hello, as on the network.
    auto tls = TLSConfiguration::loopbackServerParameters(*credentialIdentity_,
                                                          TLSConfiguration::acceptingAny());
    auto listener = std::make_unique<asio::ip::tcp::acceptor>(ioExecutor_);
    tls.openAcceptor(*listener, 0);

    loopbackTls_ = std::move(tls);
    loopbackListener_ = std::move(listener);
    const auto generation = ++loopbackGeneration_;
    // Ready on a later turn of the strand, as a listener reports it: a stop
    // that came in between wins, and its waiters hear why.
    asio::post(strand_, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self || generation != self->loopbackGeneration_ || !self->loopbackListener_)
            return;
        std::error_code ignored;
        const std::uint16_t port = self->loopbackListener_->local_endpoint(ignored).port();
        self->loopbackPort_ = port;
        self->logger_.notice("listener de loopback do cabo na porta " + std::to_string(port));
        auto waiters = std::move(self->loopbackWaiters_);
        self->loopbackWaiters_.clear();
        for (auto& waiter : waiters)
            waiter(port, nullptr);
        self->acceptLoopback(generation);
    });
}

void ControlServer::acceptLoopback(std::uint64_t generation) {
    if (!loopbackListener_ || generation != loopbackGeneration_)
        return;
    if (!admission_->mayAccept()) {
        loopbackAcceptPaused_ = true;
        return;
    }
    auto connectionStrand = asio::make_strand(ioExecutor_);
    loopbackListener_->async_accept(
        connectionStrand,
        asio::bind_executor(strand_, [weak = weak_from_this(), generation, connectionStrand](
                                         std::error_code error, asio::ip::tcp::socket socket) {
            auto self = weak.lock();
            if (!self || generation != self->loopbackGeneration_ || !self->loopbackListener_)
                return;
            if (error == asio::error::operation_aborted)
                return;
            if (error && isTransient(error)) {
                logFolded(self->logger_, "cabo.aceitar." + error.message(),
                          "falha ao aceitar conexão de loopback: " + error.message(),
                          LogLevel::error, "falhas ao aceitar");
                auto timer = std::make_shared<asio::steady_timer>(self->strand_,
                                                                  std::chrono::milliseconds{100});
                timer->async_wait([weak, generation, timer](std::error_code) {
                    if (auto self = weak.lock())
                        self->acceptLoopback(generation);
                });
                return;
            }
            if (error) {
                self->logger_.error("listener de loopback falhou: " + error.message());
                self->stopLoopbackListenerLocked("listener de loopback falhou: " + error.message());
                return;
            }
            std::error_code endpointError;
            const auto remote = socket.remote_endpoint(endpointError);
            // The port only says which relay socket this is; it proves nothing.
            // Only the relay, on 127.0.0.1, may come in.
            if (endpointError || !self->loopbackTls_->admits(remote)) {
                logFolded(self->logger_, "cabo.recusada",
                          "conexão de loopback recusada de " +
                              (endpointError ? std::string("?") : remote.address().to_string()),
                          LogLevel::error, "conexões de loopback recusadas");
                std::error_code ignored;
                socket.close(ignored);
                self->acceptLoopback(generation);
                return;
            }
            // The relay's links all come from 127.0.0.1 and carry one
            // device's traffic: they count apart from the network's.
            self->admission_->arrive(
                std::make_unique<AcceptedLink>(std::move(socket), connectionStrand,
                                               ConnectionOrigin::loopback(remote.port())),
                "cabo " + remote.address().to_string());
            self->acceptLoopback(generation);
        }));
}

void ControlServer::stopLoopbackListenerLocked(const std::string& reason) {
    auto listener = std::move(loopbackListener_);
    loopbackListener_.reset();
    loopbackPort_.reset();
    ++loopbackGeneration_;
    if (listener) {
        std::error_code ignored;
        listener->close(ignored);
    }
    auto waiters = std::move(loopbackWaiters_);
    loopbackWaiters_.clear();
    const auto error = std::make_exception_ptr(LoopbackListenerError(reason));
    for (auto& waiter : waiters)
        waiter(0, error);
}

}  // namespace quorveline
