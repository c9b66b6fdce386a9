/*
 * Runs a small TLS server that completes or refuses handshakes and prints the outcome, without
 * exchanging application data. One coroutine accepts connections and spawns another for each of
 * them. Both run on a single background thread, while the calling thread blocks on standard input,
 * whose end stops everything.
 */
#include "QuorvelineScreen/sondas/escuta_de_teste.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <iostream>
#include <thread>

#include "QuorvelineCore/identity/tls_configuration.h"
#include "QuorvelineScreen/sondas/identidade_de_teste.h"
#include "QuorvelineScreen/sondas/regras_das_sondas.h"

namespace quorveline::SondasDeTela {

namespace {

using FluxoDaEscuta = asio::ssl::stream<asio::ip::tcp::socket>;

// Takes the shared pointer by value, so the coroutine's frame keeps the stream alive for as long
// as the connection is handled. A refused client returns early, and its socket closes when the
// stream is destroyed.
asio::awaitable<void> atenderNaEscuta(std::shared_ptr<FluxoDaEscuta> fluxo) {
    bool aceito = false;
    try {
        co_await fluxo->async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        aceito = true;
    } catch (const std::exception&) {
    }
    emitir(aceito ? "escuta aceita" : "escuta recusada");
    if (!aceito)
        co_return;
    // Holds an accepted connection open for a second without blocking the io thread, so other
    // handshakes proceed meanwhile.
    asio::steady_timer espera(fluxo->get_executor(), std::chrono::seconds(1));
    co_await espera.async_wait(asio::use_awaitable);
    asio::error_code ignorado;
    fluxo->lowest_layer().close(ignorado);
}

asio::awaitable<void> aceitarNaEscuta(asio::ip::tcp::acceptor& acceptor, TlsParameters parametros) {
    for (;;) {
        asio::ip::tcp::socket socket(acceptor.get_executor());
        co_await acceptor.async_accept(socket, asio::use_awaitable);
        parametros.configureSocket(socket);
        auto fluxo = std::make_shared<FluxoDaEscuta>(std::move(socket), parametros.context());
        asio::co_spawn(acceptor.get_executor(), atenderNaEscuta(fluxo), asio::detached);
    }
}

}  // namespace

std::optional<Bytes> lerFingerprintHex(const std::string& texto) {
    // Checking the length first guarantees that the inner loop finds two digits for each byte.
    if (texto.size() != 64)
        return std::nullopt;
    Bytes bytes;
    for (std::size_t i = 0; i < texto.size(); i += 2) {
        unsigned valor = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
            const char c = texto[j];
            unsigned d = 0;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
            // The first digit ends up in the high half: "a0" gives 10, then 10 * 16 + 0 = 160.
            valor = valor * 16 + d;
        }
        bytes.push_back(static_cast<std::uint8_t>(valor));
    }
    return bytes;
}

int rodarEscuta(const Bytes& fingerprintDoCliente) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    try {
        const auto doHost = IdentidadeDeTeste::gerar();
        auto parametros = TLSConfiguration::loopbackServerParameters(
            *doHost.identidade, TLSConfiguration::acceptingOnly(fingerprintDoCliente));
        parametros.openAcceptor(acceptor, 0);
        // Nothing is accepted yet: the coroutine starts once the thread below calls run().
        asio::co_spawn(io, aceitarNaEscuta(acceptor, parametros), asio::detached);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "escuta: %s\n", e.what());
        return 1;
    }
    // Printed before the io thread exists, so the port line comes ahead of any handshake outcome.
    emitir("escuta porta=" + std::to_string(acceptor.local_endpoint().port()));
    std::thread fio([&io] { io.run(); });
    std::string linha;
    // The lines read are discarded; just the end of input matters.
    while (std::getline(std::cin, linha)) {
    }
    // Stopping abandons connections that are still being handled, so the join does not wait for
    // them.
    io.stop();
    fio.join();
    return 0;
}

}  // namespace quorveline::SondasDeTela
