#include "QuorvelineCore/admission/admission_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/bind_executor.hpp>
#include <asio/error.hpp>
#include <asio/steady_timer.hpp>

namespace quorveline {

namespace {

// How many connections wait in the listening socket's queue now: the system
// tells it in a listener's TCP_INFO.
std::uint32_t queuedConnections(asio::ip::tcp::acceptor& acceptor) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        info.tcpi_state != TCP_LISTEN)
        return 0;
    return info.tcpi_unacked;
}

}  // namespace

std::shared_ptr<AdmissionListener> AdmissionListener::create(
    asio::any_io_executor strand, AdmissionPolicy::Limits limits,
    AdmissionGate::FirstMessage firstMessage, AdmissionGate::Hooks gateHooks, Hooks hooks) {
    std::shared_ptr<AdmissionListener> listener(new AdmissionListener(strand, std::move(hooks)));
    std::weak_ptr<AdmissionListener> weak = listener;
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

AdmissionListener::AdmissionListener(asio::any_io_executor strand, Hooks hooks)
    : strand_(std::move(strand)), hooks_(std::move(hooks)) {}

bool AdmissionListener::isTransient(const std::error_code& error) {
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
            std::error_code endpointError;
            const auto remote = socket.remote_endpoint(endpointError);
            if (!endpointError) {
                // Others still wait behind it: it may have waited too.
                if (queuedConnections(*self->acceptor_) > 0)
                    self->gate_->fallingBehind();
                std::string address = remote.address().to_string();
                if (auto newcomer = self->hooks_.newcomer(std::move(socket), remote, address))
                    self->gate_->arrive(std::move(newcomer), address);
            }
            self->acceptNext();
        }));
}

void AdmissionListener::acceptLater() {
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
