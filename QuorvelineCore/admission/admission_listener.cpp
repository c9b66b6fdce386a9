/*
 * Runs an accept loop with one accept or retry outstanding at a time. acceptNext() asks the gate
 * for room, and each completion hands its socket to the gate and calls acceptNext() again. A
 * refusal leaves paused_ set until the gate's acceptMore hook restarts the loop, and a failed
 * accept goes to acceptLater() or stop(). generation_ ties pending handlers to the acceptor they
 * were started for, so stop() and listen() need not wait for them.
 */
#include "QuorvelineCore/admission/admission_listener.h"

#include <asio/bind_executor.hpp>
#include <asio/error.hpp>
#include <asio/steady_timer.hpp>

#include <fcntl.h>

namespace quorveline {

std::shared_ptr<AdmissionListener> AdmissionListener::create(
    asio::any_io_executor strand, AdmissionPolicy::Limits limits,
    AdmissionGate::FirstMessage firstMessage, AdmissionGate::Hooks gateHooks, Hooks hooks) {
    std::shared_ptr<AdmissionListener> listener(new AdmissionListener(strand, std::move(hooks)));
    std::weak_ptr<AdmissionListener> weak = listener;
    // The listener owns the gate and the gate owns this hook, so a shared pointer here would keep
    // both alive for ever.
    gateHooks.acceptMore = [weak] {
        auto self = weak.lock();
        if (self && self->paused_) {
            self->paused_ = false;
            self->acceptNext();
        }
    };
    listener->gate_ = AdmissionGate::create(std::move(strand), limits, std::move(firstMessage),
                                            std::move(gateHooks));
    return listener;
}

// registrations_ reads the member hooks_, since the parameter is already moved from; hooks_ must
// stay declared before it.
AdmissionListener::AdmissionListener(asio::any_io_executor strand, Hooks hooks)
    : strand_(std::move(strand)),
      hooks_(std::move(hooks)),
      registrations_(hooks_.socketExecutor ? hooks_.socketExecutor() : strand_) {}

bool AdmissionListener::isTransient(const std::error_code& error) {
    // no_descriptors is this process's own limit, too_many_files_open_in_system the whole
    // machine's.
    return error == asio::error::connection_aborted || error == asio::error::no_descriptors ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory ||
           error == std::errc::too_many_files_open_in_system ||
           error == std::errc::connection_reset || error == std::errc::protocol_error;
}

void AdmissionListener::listen(std::unique_ptr<asio::ip::tcp::acceptor> acceptor) {
    stop();
    acceptor_ = std::move(acceptor);
    std::error_code ignored;
    acceptor_->listen(backlog, ignored);  // the queue this listener relies on
    ++generation_;
    acceptNext();
}

void AdmissionListener::stop() {
    if (acceptor_) {
        std::error_code ignored;
        acceptor_->close(ignored);
        acceptor_.reset();
    }
    ++generation_;
    // The cancelled accept's handler returns at its generation check before it clears accepting_,
    // so it is cleared here or the next listen() would never accept. With paused_ cleared first,
    // an acceptMore during dropWaiters() restarts nothing.
    accepting_ = paused_ = false;
    gate_->dropWaiters();
}

void AdmissionListener::close() {
    stop();
    gate_->close();
}

std::optional<std::uint16_t> AdmissionListener::port() const {
    if (!acceptor_)
        return std::nullopt;
    std::error_code error;
    const auto endpoint = acceptor_->local_endpoint(error);
    if (error)
        return std::nullopt;
    return endpoint.port();
}

void AdmissionListener::acceptNext() {
    if (!acceptor_ || accepting_)
        return;
    if (!gate_->mayAccept()) {
        // The line is full of waiters it should serve: newcomers wait in the
        // system's queue until the gate has room (acceptMore).
        paused_ = true;
        return;
    }
    accepting_ = true;
    // The socket runs on its own executor, while the handler is bound to the strand that guards
    // this state.
    acceptor_->async_accept(
        hooks_.socketExecutor(),
        asio::bind_executor(strand_, [weak = weak_from_this(), generation = generation_](
                                         std::error_code error, asio::ip::tcp::socket socket) {
            auto self = weak.lock();
            if (!self || generation != self->generation_ || !self->acceptor_)
                return;
            self->accepting_ = false;
            if (error == asio::error::operation_aborted)
                return;
            if (error) {
                if (self->hooks_.failed(error))
                    self->acceptLater();
                else
                    self->stop();
                return;
            }
            // A process started from here (a link's opener, a helper) must not
            // inherit the peer's socket: it would keep the connection open
            // after we close it, the peer still waiting on us.
            ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
            const auto& policy = self->gate_->policy();
            // The gate has not counted this socket yet: with 10 placed and 5 waiting, 16 are asked
            // for.
            self->registrations_.cover(policy.placedCount() + policy.waitingCount() + 1);
            std::error_code endpointError;
            const auto remote = socket.remote_endpoint(endpointError);
            if (!endpointError) {
                std::string address = remote.address().to_string();
                // The hook may rewrite address, and arrive() counts the newcomer under the result.
                if (auto newcomer = self->hooks_.newcomer(std::move(socket), remote, address))
                    self->gate_->arrive(std::move(newcomer), address);
            }
            // Reached for dropped sockets too, or one peer already gone would end the loop.
            self->acceptNext();
        }));
}

void AdmissionListener::acceptLater() {
    // Holds off acceptNext() during the pause, whoever calls it.
    accepting_ = true;
    auto timer = std::make_shared<asio::steady_timer>(strand_, retryDelay);
    timer->async_wait(
        [weak = weak_from_this(), generation = generation_, timer](const std::error_code& error) {
            auto self = weak.lock();
            if (error || !self || generation != self->generation_)
                return;
            self->accepting_ = false;
            self->acceptNext();
        });
}

}  // namespace quorveline
