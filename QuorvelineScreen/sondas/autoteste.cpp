/*
 * Runs a screen host and a simulated tablet in one process, joined by TLS over loopback, and turns
 * what both ends report into a result. The host's work runs on an io_context served by two
 * threads, while the calling thread sets things up, polls for the end and tears down.
 * RecursosSinteticos links the two sides: the host opens its screen there, and the tablet's
 * callback fetches from that screen the picture that was sent. Teardown goes in order: host
 * shutdown, source stopped, tablet destroyed, verdict, io threads joined.
 */
#include "QuorvelineScreen/sondas/autoteste.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <fstream>
#include <thread>

#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/tls_configuration.h"
#include "QuorvelineCore/screen/screen_channel_offer.h"
#include "QuorvelineScreen/host/agendador_real.h"
#include "QuorvelineScreen/host/screen_host.h"
#include "QuorvelineScreen/monitor/monitor_virtual.h"
#include "QuorvelineScreen/session/fabrica_de_sessao.h"
#include "QuorvelineScreen/session/telemetria.h"
#include "QuorvelineScreen/sondas/dubles_de_tela.h"
#include "QuorvelineScreen/sondas/identidade_de_teste.h"
#include "QuorvelineScreen/sondas/tablet_simulado.h"
#include "QuorvelineScreen/touch/injetor_de_eventos.h"

namespace quorveline::SondasDeTela {

namespace {

using Relogio = std::chrono::steady_clock;

// On a still screen the refresh is the last frame the host owes; the run
// stays this long after it, so a frame sent later would be judged too.
constexpr auto observacaoAposORefresco = std::chrono::seconds(1);

// Polls on the calling thread, testing `pronto` before the clock, so a condition that already
// holds returns at once even with a zero deadline. Running out of time is not reported: a caller
// that cares must test its condition again. The sleep is not shortened near the end, so the wait
// can overrun by about one step.
template <typename Pronto>
void esperar(std::chrono::duration<double> prazo, std::chrono::milliseconds passo, Pronto pronto) {
    const auto fim = Relogio::now() + std::chrono::duration_cast<Relogio::duration>(prazo);
    while (!pronto() && Relogio::now() < fim)
        std::this_thread::sleep_for(passo);
}

// The size comes from the request and the rest is fixed; the 60 Hz here matches the `fps` given to
// the host's configuration.
ScreenHelloPayload helloDoAutoteste(std::int64_t largura, std::int64_t altura) {
    ScreenHelloPayload h;
    h.proto = 1;
    h.mode = ScreenMode::extend;
    h.app = "autoteste";
    h.model = "Tablet do autoteste";
    h.sdk = 34;
    h.transport = ScreenTransportName::wifi;
    h.widthPx = largura;
    h.heightPx = altura;
    h.refreshHz = 60.0;
    h.orientation = ScreenOrientation::landscape;
    h.decoders = {ScreenDecoderInfo{"video/avc", "autoteste.avc", true, true, true, false}};
    h.touch = ScreenTouchInfo{false, 2};
    return h;
}

// Hands every TLS connection the listener accepts to the host, as an invited
// tablet (no consent prompt).
asio::awaitable<void> aceitarConexoes(asio::io_context& io, asio::ip::tcp::acceptor& acceptor,
                                      TlsParameters parametros, std::shared_ptr<ScreenHost> host,
                                      TrustedPeer peer) {
    // The loop has no exit of its own: a failed async_accept throws, which ends the coroutine, and
    // asio::detached discards the exception.
    for (;;) {
        // Two threads run the io_context, so the connection gets a strand that its socket, its
        // handshake and the host's offer all share.
        auto strand = asio::make_strand(io.get_executor());
        asio::ip::tcp::socket socket(strand);
        co_await acceptor.async_accept(socket, asio::use_awaitable);
        parametros.configureSocket(socket);
        auto stream = std::make_shared<ScreenChannelOffer::TlsStream>(std::move(socket),
                                                                      parametros.context());
        // The handshake runs in its own coroutine, so a client that stalls in it does not hold up
        // the next accept.
        asio::co_spawn(
            strand,
            [stream, strand, host, peer]() -> asio::awaitable<void> {
                try {
                    co_await stream->async_handshake(asio::ssl::stream_base::server,
                                                     asio::use_awaitable);
                } catch (const std::exception&) {
                    co_return;  // not the pinned tablet
                }
                host->accept(ScreenChannelOffer{peer,
                                                stream,
                                                strand,
                                                {},
                                                ScreenTransport::wifi(),
                                                ScreenAuthorization::invite(Uuid::random())});
            },
            asio::detached);
    }
}

// The stream the tablet received, for checking with other tools.
struct Gravacao {
    // Opens two files, emptying them if they exist: the stream itself and a text list of key flags
    // beside it. For "a.h264" the list is "a.h264.chaves". A failed open does not throw; it shows
    // in the stream state, which the caller tests.
    explicit Gravacao(const std::string& caminho)
        : fluxo(caminho, std::ios::binary | std::ios::trunc),
          chaves(caminho + ".chaves", std::ios::trunc) {}
    std::ofstream fluxo;
    std::ofstream chaves;
};

}  // namespace

ResultadoDoAutoteste autoteste(const ArgumentosDoAutoteste& pedido) {
    std::optional<IdentidadeGerada> doHost;
    std::optional<IdentidadeGerada> doTablet;
    // Done before any thread starts, so a failure here can return with nothing to join.
    try {
        doHost = IdentidadeDeTeste::gerar();
        doTablet = IdentidadeDeTeste::gerar();
    } catch (const std::exception& e) {
        return ResultadoDoAutoteste::falhaInicial(std::string("identidade de teste: ") + e.what());
    }

    asio::io_context io;
    // Without the guard, io.run() could find no work and return before the first coroutine is
    // spawned.
    auto trabalho = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&io] { io.run(); });
    const auto executor = io.get_executor();

    // With no value the test pattern keeps moving for the whole run; with one, the source switches
    // to its page of text after that many pictures.
    auto recursos = std::make_shared<RecursosSinteticos>(
        pedido.telaParada ? std::optional<std::int64_t>(quadrosAntesDaTelaParada) : std::nullopt);
    DependenciasDoMotor dep;
    dep.agendador = std::make_shared<AgendadorReal>(executor);
    dep.permissoes = std::make_shared<PermissoesConcedidas>();
    dep.injetor = std::make_shared<InjetorDeEventos>(executor, std::make_shared<DestinoMudo>());
    dep.estenderDisponivel = [] { return true; };
    dep.intervaloDaPermissao = 1.0;
    dep.acordarTela = [] {};
    dep.sessao = fabricaDeSessaoReal(executor);
    dep.preAquecerCodificador = [] { return CodificadorVT::preAquecer(); };
    // The closure holds its own copy of the scheduler because `dep` is moved into the host further
    // down. It shares `recursos` with the tablet's callback, which is how the tablet finds the
    // screen that the host opened.
    dep.monitor = [executor, recursos, agendador = dep.agendador](
                      std::function<void(const EstadoDoMonitor&)> aoMudar,
                      std::function<bool()> telasDormindo) -> std::shared_ptr<MonitorDoHost> {
        PoliticaDeCortesia politica;
        if (telasDormindo)
            politica.telasDormindo = std::move(telasDormindo);
        politica.vigiarCursor = false;
        // No display exists: the pointer is never read or moved.
        PonteiroDoMonitor semPonteiro{[] { return std::optional<Ponto>(); }, [](Ponto) {},
                                      [](std::uint32_t) { return Retangulo{}; }};
        return MonitorVirtual::criar(executor, recursos, agendador, std::move(politica),
                                     std::move(aoMudar), std::move(semPonteiro));
    };
    ScreenConfig config;
    config.touchEnabled = false;
    config.csvPerFrame = false;
    config.fps = 60;
    auto host = ScreenHost::criar(
        config,
        [](const ScreenConsentRequest&, std::function<void(ScreenConsentAnswer)> responder) {
            responder(ScreenConsentAnswer::allow);
            return std::function<void()>([] {});
        },
        [](std::uint16_t) { return std::optional<UsbOrigin>(); }, std::move(dep));
    // Written by the event handler on an io thread and read by the calling thread, hence the
    // atomic holder. A later summary replaces an earlier one.
    auto resumo = std::make_shared<Atomico<std::optional<ScreenSessionSummary>>>(std::nullopt);
    host->events().attach(executor, [resumo](ScreenEvent& e) {
        if (const auto* s = std::get_if<ScreenEvent::Summary>(&e.value))
            resumo->gravar(s->summary);
    });

    // Every return from here on must call this once: destroying a std::thread that is still
    // joinable terminates the process. stop() makes run() return even with operations pending, so
    // the joins do not wait for open connections.
    const auto encerrarTudo = [&] {
        trabalho.reset();
        io.stop();
        for (auto& t : threads)
            t.join();
    };

    // Each end admits only the other's certificate.
    TrustedPeer peer;
    peer.deviceId = doTablet->certificado.deviceId();
    peer.fingerprint = DeviceIdentifier::base64URLEncode(doTablet->certificado.fingerprint());
    peer.displayName = "Tablet do autoteste";
    peer.platform = Platform::android;
    std::uint16_t porta = 0;
    asio::ip::tcp::acceptor acceptor(io);
    try {
        auto parametros = TLSConfiguration::loopbackServerParameters(
            *doHost->identidade,
            TLSConfiguration::acceptingOnly(doTablet->certificado.fingerprint()));
        // Port 0 lets the system choose a free port, which is read back on the next line for the
        // tablet to connect to.
        parametros.openAcceptor(acceptor, 0);
        porta = acceptor.local_endpoint().port();
        asio::co_spawn(io, aceitarConexoes(io, acceptor, parametros, host, peer), asio::detached);
    } catch (const std::exception&) {
        encerrarTudo();
        return ResultadoDoAutoteste::falhaInicial("listener");
    }
    if (porta == 0) {
        encerrarTudo();
        return ResultadoDoAutoteste::falhaInicial("listener não subiu em 5 s");
    }

    std::vector<std::string> falhas;
    std::shared_ptr<Gravacao> gravacao;
    if (!pedido.annexB.empty()) {
        gravacao = std::make_shared<Gravacao>(pedido.annexB);
        if (!gravacao->fluxo || !gravacao->chaves)
            falhas.push_back("não foi possível gravar " + pedido.annexB);
    }
    // Declared outside the block because the result has to outlive the tablet, whose destruction
    // at the closing brace comes before the verdict.
    ResultadoDoTablet r;
    {
        // A still screen's tablet never has enough frames to leave.
        TabletSimulado tablet(
            porta, *doTablet->identidade, doHost->certificado.fingerprint(),
            helloDoAutoteste(pedido.largura, pedido.altura),
            pedido.telaParada ? INT64_MAX : pedido.quadros,
            [recursos, parada = pedido.telaParada](
                std::int64_t tCap) -> std::optional<std::vector<std::uint8_t>> {
                // Before the host has opened a screen there is nothing to compare with. original()
                // takes the picture out of the store, so a second request for the same time finds
                // none, while imagemParada() hands out a copy and can be asked repeatedly.
                if (auto tela = recursos->ultima())
                    return parada ? tela->sintetica()->imagemParada(tCap)
                                  : tela->sintetica()->original(tCap);
                return std::nullopt;
            },
            duracaoMedida);
        if (pedido.telaParada)
            tablet.julgarTelaParada();
        if (gravacao)
            tablet.gravarEm(
                [gravacao](std::span<const std::uint8_t> bytes, std::optional<bool> key) {
                    // Bytes that come without a key flag are written to the stream but add no line
                    // to the list.
                    gravacao->fluxo.write(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<std::streamsize>(bytes.size()));
                    if (key)
                        gravacao->chaves << (*key ? "1\n" : "0\n");
                });
        tablet.iniciar();
        if (pedido.telaParada) {
            // A missing refresh is the verdict's to report, not the deadline's.
            std::optional<Relogio::time_point> refrescado;
            esperar(
                std::chrono::duration<double>(pedido.prazo), std::chrono::milliseconds(50), [&] {
                    // The moment is recorded once, at the first poll that sees the refresh, so the
                    // extra second counts from there, up to about 50 ms after the refresh itself.
                    // After that resultadoAtual() is no longer called in this loop.
                    if (!refrescado) {
                        const auto agora = tablet.resultadoAtual();
                        if (agora.telaParada && agora.telaParada->refresco())
                            refrescado = Relogio::now();
                    }
                    return tablet.terminou() ||
                           (refrescado && Relogio::now() - *refrescado >= observacaoAposORefresco);
                });
        } else {
            esperar(std::chrono::duration<double>(pedido.prazo), std::chrono::milliseconds(50),
                    [&] { return tablet.terminou(); });
            if (!tablet.terminou())
                falhas.push_back(textoDoPrazoEsgotado(pedido.prazo));
            // The summary arrives through the event handler and can trail the tablet's end, so it
            // gets up to three seconds more, even after a missed deadline. If it still has not
            // come, the verdict receives an empty one.
            esperar(std::chrono::seconds(3), std::chrono::milliseconds(50),
                    [&] { return resumo->ler().has_value(); });
        }
        host->shutdown();
        // The monitor closes the synthetic screen in the background; its
        // source must be stopped before the session it delivers to is gone.
        const auto fontePronta = [&] {
            auto tela = recursos->ultima();
            return !tela || tela->sintetica()->parada();
        };
        esperar(std::chrono::seconds(3), std::chrono::milliseconds(20), fontePronta);
        // Covers the case where the wait above ran out: interromper() joins the source's timer
        // thread before it returns. On a source that has already stopped it does no harm.
        if (auto tela = recursos->ultima())
            tela->sintetica()->interromper();
        // Closing makes a pending async_accept fail, which ends the accept loop. The captured
        // reference stays valid because encerrarTudo joins the io threads before the acceptor goes
        // out of scope.
        asio::post(io, [&acceptor] {
            asio::error_code ignorado;
            acceptor.close(ignorado);
        });
        r = tablet.resultadoAtual();
    }
    // The tablet's thread has ended: the recording is closed, whole, before
    // the result is reported and anyone reads it.
    if (gravacao && gravacao->fluxo && gravacao->chaves) {
        // Closing flushes what the streams still hold in memory, so a write error such as a full
        // disk may appear just here.
        gravacao->fluxo.close();
        gravacao->chaves.close();
        if (!gravacao->fluxo || !gravacao->chaves)
            falhas.push_back("não foi possível gravar " + pedido.annexB);
    }
    // The summary is read again this late so that one sent during the shutdown still counts; the
    // still-screen run does not wait for it earlier.
    auto resultado = avaliarAutoteste(pedido, std::move(falhas), r, resumo->ler());
    encerrarTudo();
    return resultado;
}

}  // namespace quorveline::SondasDeTela
