#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "QuorvelineCore/admission/admission_gate.h"
#include "QuorvelineCore/admission/socket_registration_reserve.h"

namespace quorveline {

// A listening socket whose newcomers go through an admission gate, the one
// accept loop of every listener of this program: it accepts while the gate
// may take one more, stops while the gate's line is full of waiters it
// should serve (newcomers then wait in the system's queue, in their order)
// and goes on once the gate has room. A failed accept (out of descriptors, as
// a rule: the pending connection stays pending) is tried again after a
// pause, not at once. Strand only, but for create().
class AdmissionListener : public std::enable_shared_from_this<AdmissionListener> {
  public:
    // The accept queue's length asked of the system (which caps it at
    // net.core.somaxconn): newcomers past the gate's line wait there.
    static constexpr int backlog = 4096;
    static constexpr std::chrono::milliseconds retryDelay{100};

    struct Hooks {
        // The executor each accepted socket runs on.
        std::function<asio::any_io_executor()> socketExecutor;
        // What of an accepted socket waits at the gate, and under which
        // address it is counted; none: it is closed unread.
        std::function<std::unique_ptr<AdmissionGate::Newcomer>(
            asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& remote,
            std::string& address)>
            newcomer;
        // An accept failed: true tries again after retryDelay, false stops
        // the listener (until listen() again).
        std::function<bool(const std::error_code& error)> failed;
    };

    // The gate's hooks but acceptMore, which is the listener's own.
    static std::shared_ptr<AdmissionListener> create(asio::any_io_executor strand,
                                                     AdmissionPolicy::Limits limits,
                                                     AdmissionGate::FirstMessage firstMessage,
                                                     AdmissionGate::Hooks gateHooks, Hooks hooks);

    // Accepts from `acceptor`, listening already, from now on; an earlier
    // acceptor closes.
    void listen(std::unique_ptr<asio::ip::tcp::acceptor> acceptor);
    // Closes the acceptor and every waiter; the placed ones go on.
    void stop();
    // stop(), and the gate serves no more.
    void close();
    bool listening() const { return acceptor_ != nullptr; }
    std::optional<std::uint16_t> port() const;

    AdmissionGate& gate() { return *gate_; }
    const std::shared_ptr<AdmissionGate>& sharedGate() const { return gate_; }

    // Failures of one accept that say nothing about the listener itself.
    static bool isTransient(const std::error_code& error);

  private:
    AdmissionListener(asio::any_io_executor strand, Hooks hooks);
    void acceptNext();
    void acceptLater();

    asio::any_io_executor strand_;
    Hooks hooks_;
    // Made on the newcomers' io_context, ahead of them.
    SocketRegistrationReserve registrations_;
    std::shared_ptr<AdmissionGate> gate_;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
    // Each acceptor's accepts carry its generation: a late completion of a
    // closed one does nothing.
    std::uint64_t generation_ = 0;
    bool accepting_ = false;  // an accept or its retry is under way
    bool paused_ = false;     // the gate's line is full
};

}  // namespace quorveline
