// The second listener of the control server: TLS on 127.0.0.1, dialled by the
// cable relay once per tunnelled connection. Its connections are handled like
// network ones; only their origin records the relay socket's port.
#include <asio/post.hpp>

#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/session/accepted_link.h"
#include "QuorvelineCore/session/control_server.h"
#include "QuorvelineCore/session/tls_connection.h"

namespace quorveline {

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
        if (self->cable_->listening())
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
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(ioExecutor_);
    tls.openAcceptor(*acceptor, 0);

    loopbackTls_ = std::move(tls);
    cable_->listen(std::move(acceptor));
    const auto generation = ++loopbackGeneration_;
    // Ready on a later turn of the strand, as a listener reports it: a stop
    // that came in between wins, and its waiters hear why.
    asio::post(strand_, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self || generation != self->loopbackGeneration_ || !self->cable_->listening())
            return;
        const std::uint16_t port = self->cable_->port().value_or(0);
        self->loopbackPort_ = port;
        self->logger_.notice("listener de loopback do cabo na porta " + std::to_string(port));
        auto waiters = std::move(self->loopbackWaiters_);
        self->loopbackWaiters_.clear();
        for (auto& waiter : waiters)
            waiter(port, nullptr);
    });
}

void ControlServer::stopLoopbackListenerLocked(const std::string& reason) {
    if (cable_)
        cable_->stop();
    loopbackPort_.reset();
    ++loopbackGeneration_;
    auto waiters = std::move(loopbackWaiters_);
    loopbackWaiters_.clear();
    const auto error = std::make_exception_ptr(LoopbackListenerError(reason));
    for (auto& waiter : waiters)
        waiter(0, error);
}

}  // namespace quorveline
