#include "QuorvelineCore/identity/tls_configuration.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/ip/v6_only.hpp>
#include <asio/ssl/context.hpp>
#include <mutex>
#include <string>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/crypto/crypto_error.h"
#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/crypto/x509_certificate.h"
#include "QuorvelineCore/identity/device_identifier.h"

namespace quorveline {

namespace {

// One per context: the caller's check, the word that names the other side in
// log lines, and the lock that keeps the checks of one context in sequence.
struct PeerVerifier {
    PeerVerifier(TLSConfiguration::VerifyPeer verifyPeer, std::string role)
        : verifyPeer(std::move(verifyPeer)), role(std::move(role)) {}

    TLSConfiguration::VerifyPeer verifyPeer;
    std::string role;
    std::mutex serial;
    Log log = Log::core("tls");
};

void freePeerVerifier(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<PeerVerifier*>(pointer);
}

// The verifier is stored in the SSL_CTX itself, so it lives exactly as long as
// the context and every connection that still holds a reference to it.
int peerVerifierIndex() {
    static const int index =
        SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freePeerVerifier);
    return index;
}

// Replaces OpenSSL's chain verification: the leaf is judged by its fingerprint
// alone, so self-signed, expired and not-yet-valid certificates are all fine
// when their fingerprint is.
int verifyLeaf(X509_STORE_CTX* store, void* argument) {
    auto* verifier = static_cast<PeerVerifier*>(argument);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    Bytes fingerprint;
    if (leaf != nullptr) {
        try {
            fingerprint = crypto::sha256(crypto::certificateDer(leaf));
        } catch (const crypto::CryptoError&) {
            fingerprint.clear();
        }
    }
    if (fingerprint.empty()) {
        verifier->log.error("o " + verifier->role + " não apresentou certificado legível");
        X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
        return 0;
    }

    bool accepted = false;
    {
        std::lock_guard lock(verifier->serial);
        try {
            accepted = verifier->verifyPeer && verifier->verifyPeer(fingerprint);
        } catch (...) {
            accepted = false;
        }
    }
    if (!accepted) {
        verifier->log.error("certificado do " + verifier->role +
                            " recusado: " + DeviceIdentifier::shortFingerprint(fingerprint));
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

std::shared_ptr<asio::ssl::context> makeContext(const TlsCredential& identity,
                                                TLSConfiguration::VerifyPeer verifyPeer,
                                                bool server) {
    auto context = std::make_shared<asio::ssl::context>(server ? asio::ssl::context::tls_server
                                                               : asio::ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1) {
        crypto::throwOpenSslError("versão TLS");
    }
    identity.installOn(native);

    // Every connection runs a full handshake, so every peer meets verifyPeer:
    // no session tickets, no session cache.
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(native, 0);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    // Our certificate is self-signed and goes alone: without this, TLS tries
    // to build a chain for it from the store on every handshake, the
    // stranger's whose ClientHello is all it ever sends included.
    SSL_CTX_set_mode(native, SSL_MODE_NO_AUTO_CHAIN);

    auto* verifier = new PeerVerifier(std::move(verifyPeer), server ? "cliente" : "servidor");
    if (SSL_CTX_set_ex_data(native, peerVerifierIndex(), verifier) != 1) {
        delete verifier;
        crypto::throwOpenSslError("verificação TLS");
    }
    SSL_CTX_set_cert_verify_callback(native, verifyLeaf, verifier);
    SSL_CTX_set_verify(native,
                       server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER,
                       nullptr);
    return context;
}

void setIntOption(asio::ip::tcp::socket& socket, int level, int name, int value) {
    if (::setsockopt(socket.native_handle(), level, name, &value, sizeof value) != 0) {
        throw asio::system_error(asio::error_code(errno, asio::system_category()), "setsockopt");
    }
}

}  // namespace

void TlsParameters::configureSocket(asio::ip::tcp::socket& socket) const {
    socket.set_option(asio::socket_base::reuse_address(true));
    socket.set_option(asio::ip::tcp::no_delay(true));
    socket.set_option(asio::socket_base::keep_alive(true));
    setIntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(keepAliveIdle.count()));
    setIntOption(socket, IPPROTO_TCP, TCP_KEEPCNT, keepAliveProbes);
    setIntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(keepAliveInterval.count()));
}

void TlsParameters::openAcceptor(asio::ip::tcp::acceptor& acceptor, std::uint16_t port) const {
    auto bindAndListen = [&](const asio::ip::tcp::endpoint& endpoint, bool dualStack) {
        acceptor.open(endpoint.protocol());
        try {
            acceptor.set_option(asio::socket_base::reuse_address(true));
            if (dualStack)
                acceptor.set_option(asio::ip::v6_only(false));
            acceptor.bind(endpoint);
            acceptor.listen();
        } catch (...) {
            asio::error_code ignored;
            acceptor.close(ignored);
            throw;
        }
    };
    if (requiredLocalAddress_) {
        bindAndListen(asio::ip::tcp::endpoint(*requiredLocalAddress_, port), false);
        return;
    }
    try {
        bindAndListen(asio::ip::tcp::endpoint(asio::ip::tcp::v6(), port), true);
    } catch (const asio::system_error&) {
        // No IPv6 on this machine: IPv4 alone.
        bindAndListen(asio::ip::tcp::endpoint(asio::ip::tcp::v4(), port), false);
    }
}

bool TlsParameters::admits(const asio::ip::tcp::endpoint& remote) const {
    if (!acceptLocalOnly_)
        return true;
    // Exactly the relay's own address: the rest of 127.0.0.0/8 and ::1 are
    // other local programs, and the port is no proof of who dialled.
    asio::ip::address address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address == asio::ip::address(asio::ip::address_v4::loopback());
}

TlsParameters TLSConfiguration::clientParameters(const TlsCredential& identity,
                                                 VerifyPeer verifyPeer) {
    return TlsParameters(makeContext(identity, std::move(verifyPeer), false), false);
}

TlsParameters TLSConfiguration::serverParameters(const TlsCredential& identity,
                                                 VerifyPeer verifyPeer) {
    return TlsParameters(makeContext(identity, std::move(verifyPeer), true), true);
}

TlsParameters TLSConfiguration::loopbackServerParameters(const TlsCredential& identity,
                                                         VerifyPeer verifyPeer) {
    TlsParameters parameters = serverParameters(identity, std::move(verifyPeer));
    parameters.requiredLocalAddress_ = asio::ip::address_v4::loopback();
    parameters.acceptLocalOnly_ = true;
    return parameters;
}

TLSConfiguration::VerifyPeer TLSConfiguration::acceptingOnly(Bytes expectedFingerprint) {
    return [expected = std::move(expectedFingerprint)](std::span<const std::uint8_t> fingerprint) {
        return DeviceIdentifier::fingerprintsEqual(fingerprint, expected);
    };
}

TLSConfiguration::VerifyPeer TLSConfiguration::acceptingAny() {
    return [](std::span<const std::uint8_t>) { return true; };
}

std::optional<Bytes> TLSConfiguration::peerFingerprint(const SSL* connection) {
    if (connection == nullptr)
        return std::nullopt;
    X509* leaf = SSL_get0_peer_certificate(connection);
    if (leaf == nullptr)
        return std::nullopt;
    try {
        return crypto::sha256(crypto::certificateDer(leaf));
    } catch (const crypto::CryptoError&) {
        return std::nullopt;
    }
}

std::optional<std::uint16_t> TLSConfiguration::remotePort(const asio::ip::tcp::socket& socket) {
    asio::error_code error;
    const asio::ip::tcp::endpoint endpoint = socket.remote_endpoint(error);
    if (error)
        return std::nullopt;
    return endpoint.port();
}

}  // namespace quorveline
