#pragma once

#include <chrono>
#include <memory>

#include <asio/ip/tcp.hpp>

#include "NearbyShare/engine/nearby_transport.h"

namespace quorveline::nearby {

// A NearbyTransport over one TCP socket. The socket must be bound to the
// engine's strand executor, on which every handler then runs.
class TcpTransport final : public NearbyTransport,
                           public std::enable_shared_from_this<TcpTransport> {
  public:
    static std::shared_ptr<TcpTransport> create(
        asio::ip::tcp::socket socket, std::chrono::milliseconds linger = std::chrono::seconds{5});

    void start(Handlers handlers) override;
    void send(Bytes bytes, std::function<void()> sent) override;
    void finishSending(std::function<void()> done) override;
    void close() override;

  private:
    TcpTransport(asio::ip::tcp::socket socket, std::chrono::milliseconds linger);
    void readSome();
    void writeNext();
    void shutdownSending();

    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorveline::nearby
