#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "QuorvelineCore/discovery/service_endpoint.h"
#include "QuorvelineCore/identity/tls_configuration.h"
#include "QuorvelineCore/session/connection.h"
#include "QuorvelineCore/session/tls_connection.h"

namespace quorveline {

// A TLS connection this computer opens: start() reaches the endpoint over TCP
// (its numeric address, else its host name resolved) and then runs the client
// handshake with the given parameters. Before the handshake succeeds nothing can
// be read or written.
class OutgoingTlsConnection final : public Connection,
                                    public std::enable_shared_from_this<OutgoingTlsConnection> {
  public:
    static std::shared_ptr<OutgoingTlsConnection> create(asio::any_io_executor io,
                                                         ServiceEndpoint target,
                                                         TlsParameters parameters);

    asio::any_io_executor executor() const override { return strand_; }
    void start(CompletionHandler onReady) override;
    void readSome(std::span<std::uint8_t> buffer, ReadHandler handler) override;
    void awaitAtLeast(std::size_t bytes) override;
    void write(std::shared_ptr<const Bytes> bytes, CompletionHandler handler) override;
    void cancel() override;
    void cancelDraining(std::chrono::nanoseconds drain) override;
    std::optional<Bytes> peerFingerprint() const override;
    std::string remoteDescription() const override;
    std::optional<std::uint16_t> remotePort() const override;

    // The remote end actually reached, once the TCP connection is up.
    std::optional<asio::ip::tcp::endpoint> remoteEndpoint() const;

  private:
    OutgoingTlsConnection(asio::any_io_executor io, ServiceEndpoint target,
                          TlsParameters parameters);
    void connectNext(std::shared_ptr<CompletionHandler> onReady);
    void connected(std::shared_ptr<CompletionHandler> onReady);
    std::shared_ptr<TlsConnection> inner() const;

    TlsConnection::Strand strand_;
    ServiceEndpoint target_;
    TlsParameters parameters_;
    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket socket_;
    std::vector<asio::ip::tcp::endpoint> candidates_;
    std::size_t next_ = 0;
    std::error_code lastError_;
    bool started_ = false;
    bool cancelled_ = false;

    mutable std::mutex mutex_;  // guards the two below for readers on other threads
    std::shared_ptr<TlsConnection> inner_;
    std::optional<asio::ip::tcp::endpoint> remote_;
};

}  // namespace quorveline
