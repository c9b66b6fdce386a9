#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include <openssl/types.h>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/identity/tls_credential.h"

namespace asio::ssl {
class context;
}

namespace quorveline {

// Everything a TLS listener or connection is set up with: the TLS context
// (TLS 1.3 only, our credential, peers pinned by certificate fingerprint) and the
// TCP and endpoint settings that go with it. Copies share one context.
class TlsParameters {
  public:
    static constexpr std::chrono::seconds keepAliveIdle{10};
    static constexpr int keepAliveProbes = 3;
    static constexpr std::chrono::seconds keepAliveInterval{5};

    asio::ssl::context& context() const { return *context_; }
    const std::shared_ptr<asio::ssl::context>& sharedContext() const { return context_; }

    bool isServer() const { return isServer_; }
    // Set for the loopback listener: it binds 127.0.0.1 only.
    const std::optional<asio::ip::address>& requiredLocalAddress() const {
        return requiredLocalAddress_;
    }
    bool acceptLocalOnly() const { return acceptLocalOnly_; }

    // TCP no-delay, keep-alive (idle 10 s, 3 probes 5 s apart) and address reuse.
    // The socket must be open; call it before connect for a dialled socket and
    // right after accept for an accepted one.
    void configureSocket(asio::ip::tcp::socket& socket) const;

    // Opens, binds and listens: on the required local address when there is one,
    // else on every address (IPv6 with IPv4 mapped, or IPv4 alone). Port 0 picks a
    // free port. Throws asio::system_error.
    void openAcceptor(asio::ip::tcp::acceptor& acceptor, std::uint16_t port) const;

    // Whether an accepted connection from `remote` may go on: with
    // acceptLocalOnly, only 127.0.0.1 (also written IPv4-mapped) does.
    bool admits(const asio::ip::tcp::endpoint& remote) const;

  private:
    friend struct TLSConfiguration;
    TlsParameters(std::shared_ptr<asio::ssl::context> context, bool isServer)
        : context_(std::move(context)), isServer_(isServer) {}

    std::shared_ptr<asio::ssl::context> context_;
    bool isServer_;
    std::optional<asio::ip::address> requiredLocalAddress_;
    bool acceptLocalOnly_ = false;
};

// Builds the TLS parameters of every connection. Trust comes only from the
// SHA-256 fingerprint of the peer's leaf certificate, which `verifyPeer` judges
// once per handshake; no certificate authority and no validity date takes part.
// Calls of one parameters' verifyPeer never overlap, but they run on whichever
// thread drives the handshake, so verifyPeer must be thread-safe.
struct TLSConfiguration {
    using VerifyPeer = std::function<bool(std::span<const std::uint8_t> fingerprint)>;

    // Presents the credential; the server must present a certificate that
    // verifyPeer accepts. Role word in log lines: "servidor".
    static TlsParameters clientParameters(const TlsCredential& identity, VerifyPeer verifyPeer);
    // Presents the credential and demands a client certificate that verifyPeer
    // accepts. Role word in log lines: "cliente".
    static TlsParameters serverParameters(const TlsCredential& identity, VerifyPeer verifyPeer);
    // The server parameters bound to 127.0.0.1, admitting loopback peers only.
    static TlsParameters loopbackServerParameters(const TlsCredential& identity,
                                                  VerifyPeer verifyPeer);

    // A check that accepts exactly this fingerprint (constant-time comparison).
    static VerifyPeer acceptingOnly(Bytes expectedFingerprint);
    // A check that accepts every certificate, for listeners that decide trust
    // later from the fingerprint of the established connection.
    static VerifyPeer acceptingAny();

    // SHA-256 of the peer's leaf certificate on an established connection.
    static std::optional<Bytes> peerFingerprint(const SSL* connection);
    template <typename Stream>
    static std::optional<Bytes> peerFingerprint(Stream& stream) {
        return peerFingerprint(static_cast<const SSL*>(stream.native_handle()));
    }

    static std::optional<std::uint16_t> remotePort(const asio::ip::tcp::socket& socket);
};

}  // namespace quorveline
