/*
 * Checks the TLS layer with real connections over loopback, where each side's callback accepts or
 * refuses the other by its certificate fingerprint. connectOnce runs a server and a client on one
 * io_context and records how far each got in an Outcome, which the table test compares with what
 * each row expects. Another test lets the openssl command line tool connect as the client, so it
 * needs that tool installed. The rest covers socket options, address filtering, the ready-made
 * checks and the credential built from an identity.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <thread>

#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/tls_configuration.h"
#include "support/log_capture.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

using namespace quorveline;
using asio::ip::tcp;
using quorveline::testing::ChildProcess;
using quorveline::testing::LogCapture;
using quorveline::testing::TempDir;
using SslStream = asio::ssl::stream<tcp::socket>;

namespace {

// One side of a connection with its own freshly generated certificate. The credential is built
// from the identity, so identity must stay declared first.
struct Party {
    CertificateIdentity identity = CertificateIdentity::generate("Quorveline", SystemClock().now());
    TlsCredential credential = SecIdentityFactory::makeIdentity(identity).identity;
};

// Accepts exactly one fingerprint and counts how often it is asked.
struct Pin {
    Bytes expected;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Bytes> lastSeen = std::make_shared<Bytes>();

    // The returned callback holds copies of the shared pointers, not of the counter, so calls made
    // through a copy kept elsewhere still show up in this Pin.
    TLSConfiguration::VerifyPeer verifier() const {
        return [expected = expected, calls = calls, lastSeen = lastSeen](auto fingerprint) {
            ++*calls;
            *lastSeen = Bytes(fingerprint.begin(), fingerprint.end());
            return DeviceIdentifier::fingerprintsEqual(fingerprint, expected);
        };
    }
};

// The error codes start as would_block, which counts as an error, so a step whose handler never
// ran reads as failed and can still be told apart from a real refusal. In the same way echoed
// starts at 0, which differs from the byte the client sends.
struct Outcome {
    asio::error_code serverHandshake = asio::error::would_block;
    asio::error_code clientHandshake = asio::error::would_block;
    asio::error_code clientRead = asio::error::would_block;
    std::optional<Bytes> serverSawFingerprint;
    std::optional<Bytes> clientSawFingerprint;
    std::optional<std::uint16_t> serverSawRemotePort;
    char echoed = 0;
};

// One connection over loopback: the server handshakes and echoes one byte; the
// client handshakes, writes one byte and reads the echo.
Outcome connectOnce(const TlsParameters& server, asio::ssl::context& clientContext,
                    const TlsParameters* clientParameters) {
    // The handlers run inside run_for below, on this one thread, which is why they can capture the
    // locals by reference and write the outcome without a lock.
    asio::io_context io;
    tcp::acceptor acceptor(io);
    // Port 0 lets the system pick a free port, which is then read back for the client.
    server.openAcceptor(acceptor, 0);
    const std::uint16_t port = acceptor.local_endpoint().port();

    Outcome outcome;
    auto serverStream = std::make_shared<SslStream>(io, server.context());
    auto clientStream = std::make_shared<SslStream>(io, clientContext);
    auto serverByte = std::make_shared<char>(0);

    acceptor.async_accept(serverStream->next_layer(), [&](asio::error_code error) {
        // An ASSERT leaves only the lambda it stands in, so a failed accept marks the test as
        // failed and connectOnce still returns.
        ASSERT_FALSE(error) << error.message();
        server.configureSocket(serverStream->next_layer());
        outcome.serverSawRemotePort = TLSConfiguration::remotePort(serverStream->next_layer());
        serverStream->async_handshake(asio::ssl::stream_base::server, [&](asio::error_code ec) {
            outcome.serverHandshake = ec;
            if (ec) {
                // Closing the socket lets the client see the end of the connection now instead of
                // waiting for the time limit.
                serverStream->next_layer().close();
                return;
            }
            outcome.serverSawFingerprint = TLSConfiguration::peerFingerprint(*serverStream);
            asio::async_read(*serverStream, asio::buffer(serverByte.get(), 1),
                             [&](asio::error_code readError, std::size_t) {
                                 if (!readError)
                                     asio::write(*serverStream, asio::buffer(serverByte.get(), 1));
                             });
        });
    });

    // Opened by hand because the options need an existing descriptor and are set before
    // connecting.
    clientStream->next_layer().open(tcp::v4());
    if (clientParameters != nullptr)
        clientParameters->configureSocket(clientStream->next_layer());
    clientStream->next_layer().async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](asio::error_code error) {
            ASSERT_FALSE(error) << error.message();
            clientStream->async_handshake(asio::ssl::stream_base::client, [&](asio::error_code ec) {
                outcome.clientHandshake = ec;
                if (ec)
                    return;
                outcome.clientSawFingerprint = TLSConfiguration::peerFingerprint(*clientStream);
                static const char ping = 'q';
                asio::error_code writeError;
                // The overload with an error code keeps a refused connection from throwing out of
                // the handler; the read that follows reports the failure.
                asio::write(*clientStream, asio::buffer(&ping, 1), writeError);
                asio::async_read(*clientStream, asio::buffer(&outcome.echoed, 1),
                                 [&](asio::error_code readError, std::size_t) {
                                     outcome.clientRead = readError;
                                 });
            });
        });
    // Returns as soon as no work is left; 10 s is only the limit for a connection that hangs.
    io.run_for(std::chrono::seconds(10));
    return outcome;
}

}  // namespace

TEST(TLSConfiguration, PeersArePinnedByCertificateFingerprint) {
    const Party server;
    const Party client;
    const Party stranger;

    // The rows vary who trusts whom. An empty refusalLine means that no log line is checked; the
    // others name the certificate that was presented, not the one that was expected.
    struct Row {
        const char* name;
        bool loopback;
        Bytes serverTrusts;  // the client fingerprint the server accepts
        Bytes clientTrusts;  // the server fingerprint the client accepts
        bool clientHasCertificate;
        bool accepted;
        std::string refusalLine;
    };
    const Row rows[] = {
        {"pinned peer accepted", false, client.identity.fingerprint(),
         server.identity.fingerprint(), true, true, ""},
        {"pinned peer accepted on loopback", true, client.identity.fingerprint(),
         server.identity.fingerprint(), true, true, ""},
        {"unknown client certificate refused", false, stranger.identity.fingerprint(),
         server.identity.fingerprint(), true, false,
         "certificado do cliente recusado: " + client.identity.shortFingerprint()},
        {"server is not the pinned one", false, client.identity.fingerprint(),
         stranger.identity.fingerprint(), true, false,
         "certificado do servidor recusado: " + server.identity.shortFingerprint()},
        {"client without certificate refused", true, client.identity.fingerprint(),
         server.identity.fingerprint(), false, false, ""},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture logs;
        // New pins for each row, so the call counts start at 0.
        const Pin serverPin{row.serverTrusts};
        const Pin clientPin{row.clientTrusts};
        const TlsParameters serverParameters =
            row.loopback
                ? TLSConfiguration::loopbackServerParameters(server.credential,
                                                             serverPin.verifier())
                : TLSConfiguration::serverParameters(server.credential, serverPin.verifier());
        const TlsParameters clientParameters =
            TLSConfiguration::clientParameters(client.credential, clientPin.verifier());

        // Has no certificate and accepts any server, so the refusal in that row can only come from
        // the server.
        asio::ssl::context bare(asio::ssl::context::tls_client);
        bare.set_verify_mode(asio::ssl::verify_none);
        const Outcome outcome =
            row.clientHasCertificate
                ? connectOnce(serverParameters, clientParameters.context(), &clientParameters)
                : connectOnce(serverParameters, bare, nullptr);

        // The port is read on accept, before the handshake, so refused connections have it as
        // well.
        EXPECT_TRUE(outcome.serverSawRemotePort.has_value());
        if (row.accepted) {
            EXPECT_FALSE(outcome.serverHandshake) << outcome.serverHandshake.message();
            EXPECT_FALSE(outcome.clientHandshake) << outcome.clientHandshake.message();
            EXPECT_FALSE(outcome.clientRead) << outcome.clientRead.message();
            EXPECT_EQ(outcome.echoed, 'q');
            EXPECT_EQ(outcome.serverSawFingerprint, client.identity.fingerprint());
            EXPECT_EQ(outcome.clientSawFingerprint, server.identity.fingerprint());
            EXPECT_EQ(*serverPin.calls, 1);
            EXPECT_EQ(*clientPin.calls, 1);
            continue;
        }
        // Refused: the server never gets a working connection, and the client
        // never reads a byte from it.
        EXPECT_TRUE(outcome.serverHandshake);
        // A value other than would_block proves that the handshake handler ran and failed, and did
        // not just run out of time.
        EXPECT_NE(outcome.serverHandshake, asio::error::would_block);
        // In TLS 1.3 the client can finish its handshake before the server has judged the client
        // certificate, so the refusal may only appear at its first read.
        EXPECT_TRUE(outcome.clientHandshake || outcome.clientRead);
        EXPECT_NE(outcome.echoed, 'q');
        if (!row.refusalLine.empty()) {
            EXPECT_TRUE(logs.contains(row.refusalLine)) << row.refusalLine;
        }
        if (!row.clientHasCertificate) {
            // Without a certificate there is no fingerprint to ask about, so the handshake fails
            // without reaching the callback.
            EXPECT_EQ(*serverPin.calls, 0);
        }
    }
}

TEST(TLSConfiguration, LoopbackParametersBindLocallyAndAdmitOnlyLocalPeers) {
    const Party server;
    const TlsParameters loopback = TLSConfiguration::loopbackServerParameters(
        server.credential, TLSConfiguration::acceptingAny());
    const TlsParameters network =
        TLSConfiguration::serverParameters(server.credential, TLSConfiguration::acceptingAny());

    asio::io_context io;
    tcp::acceptor acceptor(io);
    loopback.openAcceptor(acceptor, 0);
    EXPECT_EQ(acceptor.local_endpoint().address(), asio::ip::make_address("127.0.0.1"));
    EXPECT_NE(acceptor.local_endpoint().port(), 0);

    // Being a loopback address is not enough: one exact IPv4 address counts as local, also in its
    // IPv4-mapped IPv6 form, while another address of the same block and the IPv6 loopback are
    // refused. The network parameters admit them all.
    const struct {
        const char* address;
        bool local;
    } peers[] = {{"127.0.0.1", true},        {"127.5.6.7", false},          {"::1", false},
                 {"::ffff:127.0.0.1", true}, {"192.168.1.20", false},       {"10.0.0.5", false},
                 {"fe80::1", false},         {"::ffff:192.168.1.20", false}};
    for (const auto& peer : peers) {
        const tcp::endpoint remote(asio::ip::make_address(peer.address), 50000);
        EXPECT_EQ(loopback.admits(remote), peer.local) << peer.address;
        EXPECT_TRUE(network.admits(remote)) << peer.address;
    }

    // Sockets get no-delay and keep-alive 10 s / 3 probes / 5 s.
    tcp::socket socket(io);
    socket.open(tcp::v4());
    network.configureSocket(socket);
    asio::ip::tcp::no_delay noDelay;
    asio::socket_base::keep_alive keepAlive;
    socket.get_option(noDelay);
    socket.get_option(keepAlive);
    EXPECT_TRUE(noDelay.value());
    EXPECT_TRUE(keepAlive.value());
    // Together the three values mean that on an idle connection a silent peer is given up after
    // about 10 + 3 * 5 = 25 s.
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &value, &length);
    EXPECT_EQ(value, 10);
    ::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &value, &length);
    EXPECT_EQ(value, 3);
    ::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &value, &length);
    EXPECT_EQ(value, 5);
}

TEST(TLSConfiguration, OpensslClientOnlyGetsInWithTls13AndACertificate) {
    const Party server;
    const Party client;
    TempDir dir;
    const auto certPath = dir / "client.cer";
    const auto keyPath = dir / "client.pem";
    files::writeAtomically(certPath, client.identity.certificateDER(),
                           files::Permissions::ownerOnly);
    const std::string pem = client.identity.privateKey().privateKeyPem();
    files::writeAtomically(keyPath, Bytes(pem.begin(), pem.end()), files::Permissions::ownerOnly);

    // The rows differ only in the version flag, so the version alone decides the result.
    const struct {
        const char* name;
        std::vector<std::string> flags;
        bool accepted;
    } rows[] = {
        {"TLS 1.2 refused",
         {"-tls1_2", "-cert", certPath, "-certform", "DER", "-key", keyPath},
         false},
        {"TLS 1.3 with a certificate accepted",
         {"-tls1_3", "-cert", certPath, "-certform", "DER", "-key", keyPath},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto calls = std::make_shared<std::atomic<int>>(0);
        // Accepts every fingerprint, so a refusal cannot come from pinning, and calls shows
        // whether the handshake got as far as judging the client certificate.
        const TlsParameters parameters =
            TLSConfiguration::serverParameters(server.credential, [calls](auto) {
                ++*calls;
                return true;
            });
        asio::io_context io;
        tcp::acceptor acceptor(io);
        parameters.openAcceptor(acceptor, 0);
        const std::uint16_t port = acceptor.local_endpoint().port();

        SslStream stream(io, parameters.context());
        std::atomic<bool> finished = false;
        asio::error_code handshake = asio::error::would_block;
        std::optional<Bytes> fingerprint;
        acceptor.async_accept(stream.next_layer(), [&](asio::error_code error) {
            ASSERT_FALSE(error);
            stream.async_handshake(asio::ssl::stream_base::server, [&](asio::error_code ec) {
                handshake = ec;
                if (!ec)
                    fingerprint = TLSConfiguration::peerFingerprint(stream);
                finished = true;
            });
        });
        // The server runs on its own thread because this one blocks while it waits for the openssl
        // process.
        std::thread serverThread([&] { io.run_for(std::chrono::seconds(15)); });

        std::vector<std::string> argv = {"openssl", "s_client", "-connect",
                                         "127.0.0.1:" + std::to_string(port)};
        argv.insert(argv.end(), row.flags.begin(), row.flags.end());
        ChildProcess sClient(argv, true);
        const auto result = sClient.wait(std::chrono::seconds(15));
        // Ends the loop at once even if no client ever connected. handshake and fingerprint are
        // plain variables written on the server thread, so they may be read only after the join.
        io.stop();
        serverThread.join();

        ASSERT_TRUE(finished) << result.output;
        if (row.accepted) {
            EXPECT_FALSE(handshake) << handshake.message() << "\n" << result.output;
            EXPECT_EQ(fingerprint, client.identity.fingerprint());
            EXPECT_EQ(*calls, 1);
            EXPECT_EQ(result.exitCode, 0) << result.output;
        } else {
            EXPECT_TRUE(handshake);
            EXPECT_EQ(*calls, 0);
            EXPECT_NE(result.exitCode, 0) << result.output;
        }
    }
}

TEST(TLSConfiguration, StockChecks) {
    const Bytes expected(32, 0x11);
    const auto only = TLSConfiguration::acceptingOnly(expected);
    EXPECT_TRUE(only(expected));
    // Only the lowest bit of the last byte changes, 0x11 to 0x10, so a comparison that skipped the
    // end would be caught. The check after it drops the last byte: a matching prefix is not
    // enough.
    Bytes other = expected;
    other[31] ^= 1;
    EXPECT_FALSE(only(other));
    EXPECT_FALSE(only(Bytes(expected.begin(), expected.end() - 1)));
    EXPECT_TRUE(TLSConfiguration::acceptingAny()(other));
}

TEST(SecIdentityFactory, BuildsAnInMemoryCredentialAndRefusesBrokenIdentities) {
    const Party party;
    const auto result = SecIdentityFactory::makeIdentity(party.identity);
    EXPECT_EQ(result.source, SecIdentityFactory::Source::inMemory);
    // A credential held in memory counts as the fallback source.
    EXPECT_TRUE(result.isFallback());
    EXPECT_EQ(result.identity.fingerprint(), party.identity.fingerprint());
    EXPECT_EQ(rawValue(result.source), "inMemory");

    EXPECT_EQ(TlsCredentialError::invalidCertificate().message(),
              "o DER do certificado não é um certificado X.509 válido");
    EXPECT_EQ(TlsCredentialError::invalidPrivateKey().message(),
              "a chave privada não pôde ser convertida para SecKey");
    EXPECT_EQ(TlsCredentialError::unavailable(-25300).message(),
              "não foi possível montar a credencial TLS.\nO Keychain recusou com -25300 e o "
              "caminho alternativo não está disponível.");
}
