#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <deque>
#include <memory>

#include "QuorvelineCore/session/connection.h"

namespace quorveline {

// A TLS connection over TCP. The socket's executor must be a strand of its own:
// every completion runs there. The socket arrives configured (TlsParameters).
class TlsConnection final : public Connection, public std::enable_shared_from_this<TlsConnection> {
  public:
    enum class Role { client, server };
    using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

    using Strand = asio::strand<asio::any_io_executor>;

    // `socket` was opened or accepted on `strand`.
    static std::shared_ptr<TlsConnection> create(Strand strand, asio::ip::tcp::socket socket,
                                                 std::shared_ptr<asio::ssl::context> context,
                                                 Role role);

    asio::any_io_executor executor() const override;
    void start(CompletionHandler onReady) override;
    void readSome(std::span<std::uint8_t> buffer, ReadHandler handler) override;
    // Raised only from the withdrawn state and lowered whenever asked, so a
    // frame's reads change the socket's setting a few times at most.
    void awaitAtLeast(std::size_t bytes) override;
    void write(std::shared_ptr<const Bytes> bytes, CompletionHandler handler) override;
    void cancel() override;
    std::optional<Bytes> peerFingerprint() const override;
    std::string remoteDescription() const override { return remote_; }
    std::optional<std::uint16_t> remotePort() const override { return remotePort_; }

    // The TLS stream and its strand, for an owner that takes the connection
    // over (a screen channel) once nothing is pending on it.
    const std::shared_ptr<Stream>& stream() const { return stream_; }
    const Strand& strand() const { return strand_; }

    // How long a closed connection that wrote frames keeps reading what the
    // peer still sends, so that those frames are not lost to a reset.
    static constexpr std::chrono::seconds drainLimit{2};

  private:
    TlsConnection(Strand strand, asio::ip::tcp::socket socket,
                  std::shared_ptr<asio::ssl::context> context, Role role);
    std::size_t readAvailable(std::span<std::uint8_t> buffer);
    void writeNext();
    void shutdownAndDrain();
    void drain();
    void closeSocket();

    Strand strand_;
    std::shared_ptr<asio::ssl::context> context_;
    std::shared_ptr<Stream> stream_;
    Role role_;
    asio::steady_timer drainTimer_;
    std::string remote_;
    std::optional<std::uint16_t> remotePort_;
    std::deque<std::pair<std::shared_ptr<const Bytes>, CompletionHandler>> writes_;
    bool writing_ = false;
    bool ready_ = false;
    bool cancelled_ = false;
    bool draining_ = false;
    bool wroteAnything_ = false;
    int readLowWater_ = 1;  // the socket's receive low-water mark
    std::optional<Bytes> fingerprint_;
    std::array<std::uint8_t, 4096> drainBuffer_{};
};

}  // namespace quorveline
