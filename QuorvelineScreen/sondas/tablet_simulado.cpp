/*
 * Connects to a host on this machine over TLS, says hello, and then feeds what it reads to the
 * tablet rules and writes their answers back. A coroutine does this on a thread that runs the
 * state's own io_context. From iniciar until that thread ends, the rules belong to it: the
 * recorder and the still-screen judgement have to be set before, and a result is either copied
 * there by a posted handler or read after the join. The end is announced through an atomic flag
 * that other threads can poll.
 */
#include "QuorvelineScreen/sondas/tablet_simulado.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <future>
#include <thread>

#include "QuorvelineCore/identity/tls_configuration.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/util/atomico.h"

namespace quorveline {

namespace {

// The most taken in one read, not a limit on a frame: the rules' decoder is fed piece by piece.
constexpr std::size_t maiorLeitura = 262'144;

}  // namespace

// Held by the owner and by the running thread, so the raw pointers in the coroutine and the timer
// stay valid for as long as the context runs.
struct TabletSimulado::Estado {
    Estado(std::uint16_t p, TlsParameters tls, ScreenHelloPayload h, std::int64_t quadros,
           RegrasDoTablet::Original original, std::int64_t duracaoMinimaNs)
        : porta(p),
          parametros(std::move(tls)),
          stream(io, parametros.context()),
          hello(std::move(h)),
          regras(
              quadros, std::move(original), [] { return MonotonicEngineClock::shared()->nanos(); },
              duracaoMinimaNs),
          fecharDepois(io) {}

    std::uint16_t porta;
    // Declared ahead of the stream and the timer, which are built on it: members are destroyed in
    // reverse order, so both are gone before their context.
    asio::io_context io;
    TlsParameters parametros;
    asio::ssl::stream<asio::ip::tcp::socket> stream;
    ScreenHelloPayload hello;
    RegrasDoTablet regras;
    asio::steady_timer fecharDepois;
    // The target usually stays reached on later reads; without this flag each of them would set
    // the timer anew and put the closing off.
    bool fechamentoAgendado = false;
    // Kept apart from the rules' own flag, which is a plain bool that only the context's thread
    // may touch while it runs.
    Atomico<bool> terminou{false};
    std::thread thread;

    // Closing the socket makes a pending read fail, which brings the coroutine out of its loop.
    // That path calls this again, so a second call must do no harm; the error of closing twice is
    // dropped.
    void encerrar() {
        regras.terminar();
        terminou.gravar(true);
        asio::error_code ignorado;
        stream.lowest_layer().close(ignorado);
    }

    asio::awaitable<void> rodar();
};

asio::awaitable<void> TabletSimulado::Estado::rodar() {
    try {
        auto& socket = stream.next_layer();
        asio::ip::tcp::endpoint destino(asio::ip::make_address("127.0.0.1"), porta);
        // Opened by hand because options can only be set on an open socket, and here they are in
        // place before the connection is made.
        socket.open(destino.protocol());
        parametros.configureSocket(socket);
        co_await socket.async_connect(destino, asio::use_awaitable);
        co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        const Bytes envelope = ControlMessage::encode("screen.hello", hello, std::nullopt,
                                                      std::chrono::system_clock::now());
        // The encoded frame is a temporary that lives until the whole co_await expression is done,
        // so the buffer stays valid during the write.
        co_await asio::async_write(
            stream, asio::buffer(ScreenWire::encode(ScreenFrameType::json, envelope)),
            asio::use_awaitable);
    } catch (const std::exception& e) {
        // Up to the hello an error is a failure of the run, unlike the end of the stream further
        // down.
        regras.falhar(std::string("conexão falhou: ") + e.what());
        encerrar();
        co_return;
    }
    std::vector<std::uint8_t> buffer(maiorLeitura);
    while (!regras.terminou()) {
        std::size_t n = 0;
        try {
            n = co_await stream.async_read_some(asio::buffer(buffer), asio::use_awaitable);
        } catch (const std::exception&) {
            // The end of the stream or a closed connection: finished, not a failure.
            encerrar();
            co_return;
        }
        const auto respostas = regras.receber(std::span(buffer).first(n));
        // Answers go out one after another, since a TLS stream takes one write at a time. A write
        // that fails is not recorded, and the loop goes on to its next test.
        try {
            for (const auto& r : respostas)
                co_await asio::async_write(stream, asio::buffer(r), asio::use_awaitable);
        } catch (const std::exception&) {
        }
        if (regras.alvoAtingido() && !fechamentoAgendado) {
            // The host answers the goodbye by closing; give it a moment.
            fechamentoAgendado = true;
            fecharDepois.expires_after(std::chrono::milliseconds(300));
            // If the host closes sooner, the coroutine ends but this wait still runs out, keeping
            // the thread alive for up to 300 ms more.
            fecharDepois.async_wait([this](const asio::error_code& e) {
                if (!e)
                    encerrar();
            });
        }
    }
    encerrar();
}

TabletSimulado::TabletSimulado(std::uint16_t porta, const TlsCredential& identidade,
                               Bytes fingerprintDoHost, ScreenHelloPayload hello,
                               std::int64_t quadros, RegrasDoTablet::Original original,
                               std::int64_t duracaoMinimaNs)
    : estado_(std::make_shared<Estado>(
          porta,
          TLSConfiguration::clientParameters(identidade,
                                             TLSConfiguration::acceptingOnly(fingerprintDoHost)),
          std::move(hello), quadros, std::move(original), duracaoMinimaNs)) {}

// The join is required: destroying a joinable std::thread ends the process. There is nothing to
// join when iniciar was never called or resultadoAtual has already joined.
TabletSimulado::~TabletSimulado() {
    if (estado_->thread.joinable()) {
        // The handler must not own the state: on a context that already ran
        // out of work it is never run, and the state would then keep itself,
        // its recorder and the recording's open files alive.
        asio::post(estado_->io, [e = estado_.get()] { e->encerrar(); });
        estado_->thread.join();
    }
}

void TabletSimulado::gravarEm(RegrasDoTablet::Gravador gravador) {
    estado_->regras.gravarEm(std::move(gravador));
}

void TabletSimulado::julgarTelaParada() {
    estado_->regras.julgarTelaParada();
}

// The coroutine is queued before the thread starts, otherwise run() could find no work and return
// at once. To be called once only, as assigning over a joinable std::thread ends the process.
void TabletSimulado::iniciar() {
    auto e = estado_;
    asio::co_spawn(e->io, e->rodar(), asio::detached);
    e->thread = std::thread([e] { e->io.run(); });
}

bool TabletSimulado::terminou() const {
    return estado_->terminou.ler();
}

// While the context runs, the copy is made on its thread, so it never shows a frame half handled.
// Before the start or after the end the state is read directly, with the join first so that the
// thread's last writes are visible.
ResultadoDoTablet TabletSimulado::resultadoAtual() {
    auto e = estado_;
    if (!e->thread.joinable() || e->io.stopped()) {
        if (e->thread.joinable())
            e->thread.join();
        return e->regras.resultado();
    }
    // Shared with the handler, which may still run after this call has given up waiting.
    auto p = std::make_shared<std::promise<ResultadoDoTablet>>();
    auto f = p->get_future();
    // The handler does not own the state (see the destructor).
    asio::post(e->io, [p, estado = e.get()] { p->set_value(estado->regras.resultado()); });
    // The context may run out of work between the look above and the post:
    // then the copy is never taken there, the thread has ended, and the state
    // is read here. The bound only guards against a thread that hangs.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Wakes every 20 ms to see whether the context has stopped, since a handler posted too late
    // would never fulfil the promise.
    while (f.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (e->io.stopped()) {
            e->thread.join();
            return e->regras.resultado();
        }
        if (std::chrono::steady_clock::now() > limite) {
            ResultadoDoTablet semResposta;
            // Every count stays at its default here; only the text tells that the figures are not
            // the run's.
            semResposta.falhas.push_back("o tablet não respondeu em 1 min");
            return semResposta;
        }
    }
    return f.get();
}

}  // namespace quorveline
