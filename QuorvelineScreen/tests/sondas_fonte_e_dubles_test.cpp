// The self-test's synthetic source and doubles: the test pattern frame by
// frame, the kept copies, delivery and stopping, the PSNR, the libavcodec
// decoder (one picture per access unit, on our encoder's stream and on one the
// ffmpeg CLI makes), the synthetic screen and the throw-away identities.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "QuorvelineCore/identity/tls_credential.h"
#include "QuorvelineScreen/sondas/decodificador_de_teste.h"
#include "QuorvelineScreen/sondas/dubles_de_tela.h"
#include "QuorvelineScreen/sondas/identidade_de_teste.h"
#include "QuorvelineScreen/tests/no_processo_filho.h"
#include "QuorvelineScreen/video/annex_b.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

// Drives the synthetic source, the test decoder, the screen doubles and the throw-away identities,
// each through its own small scenario. This helper blocks the calling thread on a fresh io_context
// until one coroutine ends, then rethrows what it threw, so plain tests can start, stop, open and
// close things that are awaited. desenharPadraoDeTeste is the shared reference: it is first
// checked pixel by pixel, then redrawn to judge the source's kept copies and fed to the encoder to
// judge the decoder. Sources must be started before they deliver by timer, and counters are
// compared only after the stop has returned.
template <typename F>
void rodarSonda(F corpo) {
    // The context lives only for this call, so whatever goes on afterwards, such as a source's
    // timed deliveries, has to run somewhere else.
    asio::io_context io;
    std::exception_ptr erro;
    // The lambda's captures live in corpo, not in the coroutine frame, so corpo has to outlive the
    // run; as a parameter of this function it does. The completion handler only stores the
    // exception, for the caller's thread to see.
    asio::co_spawn(io, corpo(), [&](std::exception_ptr e) { erro = e; });
    io.run();
    if (erro)
        std::rethrow_exception(erro);
}

// Rows are read as packed, with no padding: in a picture 1280 wide, (130, 719) is index 719 × 1280
// + 130 = 920450. There is no bounds check, so x and y must lie inside the picture.
std::uint8_t lumaEm(const ImagemNV12& img, std::int64_t x, std::int64_t y) {
    return img.y[static_cast<std::size_t>(y * img.largura + x)];
}

TEST(FonteSintetica, PadraoQuadroAQuadro) {
    // 1280 wide: bars every 160 px, 40 px wide; row 200 is ramp 32 + 160*200/720 = 76.
    struct Caso {
        std::int64_t n;
        // Expected luma over the whole square in the top left corner.
        int quadrado;
        // Left edge of the first whole bar, in pixels.
        std::int64_t primeiraBarra;
    };
    // Bars advance 8 px a frame and wrap at their 160 px spacing: frame 24 gives 192 − 160 = 32,
    // frame 25 gives 200 − 160 = 40. The square's values fit 40 + (7n mod 170): 40 + 168 = 208 for
    // frame 24, then 175 wraps to 5 and gives 45.
    for (const Caso c : {Caso{0, 40, 0}, Caso{1, 47, 8}, Caso{24, 208, 32}, Caso{25, 45, 40}}) {
        SCOPED_TRACE(c.n);
        ImagemNV12 img(1280, 720);
        desenharPadraoDeTeste(img, c.n);
        EXPECT_EQ(lumaEm(img, 0, 0), c.quadrado);
        // The far corner shows that the square covers at least 128 by 128 pixels; row 200, used
        // for the bars, lies below it.
        EXPECT_EQ(lumaEm(img, 127, 127), c.quadrado);
        EXPECT_EQ(lumaEm(img, c.primeiraBarra, 200), 200);
        EXPECT_EQ(lumaEm(img, c.primeiraBarra + 39, 200), 200);
        // The first pixel past the 40 px bar is back on the ramp.
        EXPECT_EQ(lumaEm(img, c.primeiraBarra + 40, 200), 76);
        EXPECT_EQ(lumaEm(img, c.primeiraBarra + 160, 200), 200);
        // A bar starting at 0 has no pixel to its left; x = −1 would index the end of the row
        // above.
        if (c.primeiraBarra > 0) {
            EXPECT_EQ(lumaEm(img, c.primeiraBarra - 1, 200), 76);
        }
        // Outside square and bars: the ramp, 32 on the first row, 191 on the last.
        EXPECT_EQ(lumaEm(img, 130, 0), 32);
        // 32 + 160 × 719 / 720 is 191.78, cut to 191 by integer division. Column 130 is right of
        // the square and between bars in all four cases.
        EXPECT_EQ(lumaEm(img, 130, 719), 191);
        // 128 is the neutral chroma value, so the picture is pure grey and the luma plane carries
        // the whole pattern.
        EXPECT_TRUE(std::all_of(img.uv.begin(), img.uv.end(), [](auto v) { return v == 128; }));
    }
    // Narrow pictures: one-pixel bars, a square as tall as a short picture.
    ImagemNV12 estreita(6, 4);
    desenharPadraoDeTeste(estreita, 0);
    // 40 is the square's value on frame 0, so the square is clipped to the picture and hides any
    // bar beneath it.
    EXPECT_TRUE(std::all_of(estreita.y.begin(), estreita.y.end(), [](auto v) { return v == 40; }));
}

// Steps are made by hand, with no timer, so the count of frames and their capture times are exact.
TEST(FonteSintetica, GuardaCentoEVinteCopiasEEntregaUmaVez) {
    FonteSintetica fonte(64, 32, 30, true);
    std::vector<std::int64_t> entregues;
    fonte.definirEntrega([&](CaixaDeImagem img, std::int64_t t) {
        EXPECT_EQ(img.valor->largura, 64);
        entregues.push_back(t);
    });
    // The stamps run from 1000 to 121000, one step more than the source keeps copies for, so
    // exactly one copy has to go.
    for (std::int64_t t = 1; t <= 121; ++t)
        fonte.passo(t * 1000);
    EXPECT_EQ(fonte.desenhados(), 121);
    EXPECT_EQ(entregues.size(), 121u);
    EXPECT_EQ(fonte.guardados(), 120u);
    EXPECT_FALSE(fonte.original(1000));  // the oldest went past the limit
    EXPECT_FALSE(fonte.original(1500));  // never kept: nothing dropped
    EXPECT_EQ(fonte.guardados(), 120u);
    // Stamp 50000 belongs to the 50th step, which drew frame 49 because the pattern counts from
    // zero.
    const auto copia = fonte.original(50'000);
    // Stops here on a miss, since the copy is dereferenced below.
    ASSERT_TRUE(copia);
    ImagemNV12 esperada(64, 32);
    desenharPadraoDeTeste(esperada, 49);
    EXPECT_EQ(*copia, esperada.y);
    // Taking a copy removes it and every older one: 121 − 50 = 71. Lookups therefore have to be
    // made in capture order.
    EXPECT_EQ(fonte.guardados(), 71u);  // 51…121 remain
    // The same copy cannot be taken twice, and 20000, older than the one taken, went with it.
    EXPECT_FALSE(fonte.original(50'000));
    EXPECT_FALSE(fonte.original(20'000));
}

TEST(FonteSintetica, TimerEntregaAteParar) {
    auto fonte = FonteSintetica::criar(64, 32, 200, true);
    // Atomic because deliveries arrive on another thread while this one polls.
    std::atomic<int> entregues{0};
    fonte->definirEntrega([&](CaixaDeImagem, std::int64_t) { ++entregues; });
    // The io_context of this call is gone once iniciar returns, yet frames must keep coming.
    rodarSonda([&]() -> asio::awaitable<void> { co_await fonte->iniciar(); });
    // The minute only guards against a hang.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (entregues < 5 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Once parar has been awaited no delivery may still be under way, which is what makes the
    // count read next a final one.
    rodarSonda([&]() -> asio::awaitable<void> { co_await fonte->parar(); });
    const int aoParar = entregues;
    EXPECT_GE(aoParar, 5);
    // Leaves time for a timer that was not really stopped to show itself as an extra delivery.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entregues, aoParar);
    // Each picture drawn was also delivered, so stopping lost none between the two counts.
    EXPECT_EQ(fonte->desenhados(), aoParar);
    fonte->passo(1);  // a stray step after stopping delivers nothing
    EXPECT_EQ(entregues, aoParar);
}

// The screen's close stops the source on a network thread while the
// self-test, having seen it stopping, stops it too from its own. A thread
// joined twice may wait for ever, so the rounds run in a child process that
// is stopped past a minute.
TEST(FonteSintetica, ParadaPorVariasLinhasAoMesmoTempo) {
    // The child hands back its findings as text, and an empty answer means that all 20 rounds were
    // right.
    const auto saida = testing::noProcessoFilho(
        [] {
            std::string problemas;
            for (int rodada = 0; rodada < 20; ++rodada) {
                auto fonte = FonteSintetica::criar(64, 32, 1000, true);
                std::atomic<int> entregues{0};
                fonte->definirEntrega([&](CaixaDeImagem, std::int64_t) { ++entregues; });
                rodarSonda([&]() -> asio::awaitable<void> { co_await fonte->iniciar(); });
                // This wait has no limit of its own; the minute given to the child process covers
                // it. Two deliveries prove the timer is running before the stops race each other.
                while (entregues < 2)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // One slot per thread, sized beforehand, so the threads write to separate elements
                // and need no lock.
                std::vector<int> vistasAoVoltar(4);
                std::vector<std::thread> linhas;
                for (std::size_t i = 0; i < vistasAoVoltar.size(); ++i)
                    linhas.emplace_back([&, i] {
                        fonte->interromper();
                        // Read straight after interromper returns: a call that came back while
                        // another thread was still stopping the source could see a lower count
                        // than the final one.
                        vistasAoVoltar[i] = entregues;
                    });
                // All four must be joined before the comparison, and before the source, the
                // counter and the slots they refer to go away.
                for (auto& l : linhas)
                    l.join();
                // Whoever returned first, nothing was delivered after any of them.
                for (const int vistas : vistasAoVoltar)
                    if (vistas != entregues)
                        problemas += "rodada " + std::to_string(rodada) + ": " +
                                     std::to_string(vistas) + " entregues ao voltar, " +
                                     std::to_string(entregues.load()) + " depois\n";
            }
            return problemas;
        },
        std::chrono::minutes(1));
    // The order matters: a child that hung or failed has no answer, and the last check
    // dereferences it.
    ASSERT_FALSE(saida.parado) << "parar de várias linhas não voltou em 1 min";
    ASSERT_TRUE(saida.resposta) << "o processo filho falhou";
    EXPECT_EQ(*saida.resposta, "");
}

TEST(DecodificadorDeTeste, Psnr) {
    std::vector<std::uint8_t> a(64, 100), b(64, 101);
    // Equal planes have no error and so an infinite PSNR; 99 is the finite value used for it.
    EXPECT_EQ(psnr(a, a, 8, 8), 99);
    // Every sample is off by one, so the mean squared error is 1 and the result is 10 × log10(255²
    // / 1) = 48.13 dB.
    EXPECT_NEAR(psnr(a, b, 8, 8), 48.13, 0.005);
    // 63 samples cannot fill 8 × 8 = 64, and a plane of the wrong size scores 0, which fails any
    // quality threshold.
    EXPECT_EQ(psnr(std::span(a).first(63), a, 8, 8), 0);
}

TEST(DecodificadorDeTeste, ErrosAntesDeConfigurar) {
    DecodificadorDeTeste dec;
    // A four-byte start code, then 0x65, whose low five bits give type 5, a key picture slice.
    const std::vector<std::uint8_t> au{0, 0, 0, 1, 0x65, 0x88};
    EXPECT_EQ(dec.decodificar(au, 0).erro, "sem sessão");
    // The list holds types 5 and 6 and one empty unit; none is an SPS (7) or a PPS (8), and the
    // empty one has no header byte to read.
    EXPECT_EQ(dec.configurar({{0x65, 1}, {}, {0x06, 5}}), "CODEC_CONFIG sem parameter sets");
    // A refused configuration must leave the decoder without a session, not half set up.
    EXPECT_EQ(dec.decodificar(au, 0).erro, "sem sessão");
}

// Our encoder's stream of the synthetic pattern, one picture per access unit,
// each within the quality the self-test demands.
TEST(DecodificadorDeTeste, UmaImagemPorUnidadeDoNossoCodificador) {
    CodificadorVT cod(320, 240, 30, 4000);
    DecodificadorDeTeste dec;
    for (int i = 0; i < 30; ++i) {
        // Shared because the encoder is handed the picture while the test still needs its luma for
        // the comparison below.
        auto img = std::make_shared<ImagemNV12>(320, 240);
        desenharPadraoDeTeste(*img, i);
        // The encoder answers through a callback; the promise turns that into a wait, so each
        // picture is finished before the next one is sent.
        std::promise<ResultadoDaCodificacao> p;
        auto f = p.get_future();
        // Only the first picture is requested as a key frame; the later ones depend on those
        // decoded before them.
        ASSERT_TRUE(cod.codificar({img}, i, i == 0, false,
                                  [&p](ResultadoDaCodificacao r) { p.set_value(std::move(r)); }));
        const auto r = f.get();
        const auto* q = std::get_if<QuadroCodificado>(&r.valor);
        ASSERT_TRUE(q) << i;
        // The configuration comes with only some pictures, and has to reach the decoder before the
        // access unit it arrived with.
        if (q->config) {
            auto nals = dividirAnnexB(*q->config);
            ASSERT_EQ(dec.configurar(nals), std::nullopt);
        }
        const auto saida = dec.decodificar(q->au, i);
        ASSERT_FALSE(saida.erro) << i << ": " << *saida.erro;
        ASSERT_EQ(saida.w, 320);
        ASSERT_EQ(saida.h, 240);
        EXPECT_GE(psnr(*saida.y, img->y, 320, 240), 35) << i;
    }
}

// A stream the ffmpeg CLI makes with libx264 decodes frame for frame.
TEST(DecodificadorDeTeste, FluxoDoFfmpeg) {
    if (testing::runProcess({"sh", "-c", "command -v ffmpeg"}).exitCode != 0)
        GTEST_SKIP() << "ffmpeg ausente";
    testing::TempDir pasta;
    const auto arquivo = (pasta / "x.h264").string();
    // No B-frames (-bf 0), so decoding order is display order and each unit can give its picture
    // at once. aud=1 writes a delimiter before every picture, which the split below relies on, and
    // -g 6 puts a second key frame in the 12 pictures.
    const auto r = testing::runProcess({"ffmpeg",
                                        "-v",
                                        "error",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc=size=176x144:rate=25",
                                        "-frames:v",
                                        "12",
                                        "-c:v",
                                        "libx264",
                                        "-bf",
                                        "0",
                                        "-g",
                                        "6",
                                        "-x264-params",
                                        "aud=1",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-f",
                                        "h264",
                                        arquivo},
                                       true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::ifstream in(arquivo, std::ios::binary);
    const std::vector<std::uint8_t> fluxo((std::istreambuf_iterator<char>(in)), {});
    // Access units start at each delimiter; parameter sets go to the config.
    std::vector<std::vector<BytesDeVideo>> unidades;
    std::vector<BytesDeVideo> config;
    for (auto& nal : dividirAnnexB(fluxo)) {
        // The low five bits of the first byte are the unit's type: 0x67 gives 7. Types 9, 7 and 8
        // are delimiter, SPS and PPS. An empty unit counts as 0, so its missing header is not
        // read.
        const int tipo = nal.empty() ? 0 : nal[0] & 0x1f;
        if (tipo == 9)
            unidades.emplace_back();
        else if (tipo == 7 || tipo == 8)
            config.push_back(nal);
        else if (!unidades.empty())
            unidades.back().push_back(nal);
    }
    // One unit per picture asked of ffmpeg; a wrong split would show here and not as a decoder
    // error.
    ASSERT_EQ(unidades.size(), 12u);
    DecodificadorDeTeste dec;
    ASSERT_EQ(dec.configurar(config), std::nullopt);
    for (std::size_t i = 0; i < unidades.size(); ++i) {
        // The split removed the start codes, so they are put back before decoding; the index
        // serves as the timestamp.
        const auto saida = dec.decodificar(juntarAnnexB(unidades[i]), static_cast<std::int64_t>(i));
        ASSERT_FALSE(saida.erro) << i << ": " << *saida.erro;
        EXPECT_EQ(saida.w, 176);
        EXPECT_EQ(saida.h, 144);
    }
}

// Encoder double that takes no picture and only counts how often it is invalidated.
struct CodificadorContado final : Codificando {
    int invalidacoes = 0;
    std::int64_t largura() const override { return 64; }
    bool codificar(CaixaDeImagem, std::int64_t, bool, bool, SaidaDoCodificador) override {
        // Refuses every picture and never calls the output callback.
        return false;
    }
    void invalidar() override { ++invalidacoes; }
};

// Closing must be idempotent: the second call finds the screen closed and leaves the encoder
// alone.
TEST(TelaSintetica, FecharDuasVezesInvalidaUmaVez) {
    auto cod = std::make_shared<CodificadorContado>();
    auto fonte = FonteSintetica::criar(64, 32, 30, true);
    TelaSintetica tela(fonte, cod, {0, 0, 64, 32});
    rodarSonda([&]() -> asio::awaitable<void> {
        // The source is running when the first close comes, so that close has something to stop.
        co_await fonte->iniciar();
        co_await tela.fechar();
        co_await tela.fechar();
    });
    EXPECT_EQ(cod->invalidacoes, 1);
    EXPECT_FALSE(tela.displayID());
}

TEST(TelaSintetica, RecursosAbremOuRecusamOCodificador) {
    RecursosSinteticos recursos;
    PedidoDeTela pedido;
    pedido.chave = {"tablet", 320, 240, 30, ScreenMode::extend};
    pedido.bitrateKbps = 2000;
    std::shared_ptr<TelaAberta> tela;
    // The coroutine has no result of its own; the opened screen comes out through the captured
    // variable.
    rodarSonda([&]() -> asio::awaitable<void> { tela = co_await recursos.abrir(pedido); });
    ASSERT_TRUE(tela);
    EXPECT_EQ(recursos.ultima(), tela);
    EXPECT_EQ(tela->conteudo(), (ScreenRect{0, 0, 320, 240}));
    rodarSonda([&]() -> asio::awaitable<void> { co_await tela->fechar(); });
    EXPECT_EQ(recursos.ultima(), tela);  // kept after closing

    // Only the width changes, to an odd number, which 4:2:0 chroma cannot halve evenly. Opening is
    // expected to throw, and rodarSonda carries the exception to this thread.
    pedido.chave.largura = 321;
    std::optional<FalhaDeTela> falha;
    try {
        rodarSonda([&]() -> asio::awaitable<void> { co_await recursos.abrir(pedido); });
    } catch (const FalhaDeTela& f) {
        falha = f;
    }
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->kind(), FalhaDeTela::Kind::codificador);
    // A failed opening does not replace the last screen that did open.
    EXPECT_EQ(recursos.ultima(), tela);
}

TEST(IdentidadeDeTeste, DuasIdentidadesSemRelacaoUsaveisPeloTls) {
    const auto a = IdentidadeDeTeste::gerar();
    const auto b = IdentidadeDeTeste::gerar();
    EXPECT_NE(a.certificado.fingerprint(), b.certificado.fingerprint());
    EXPECT_NE(a.certificado.deviceId(), b.certificado.deviceId());
    // The TLS identity and the certificate returned together describe the same key holder.
    EXPECT_EQ(a.identidade->fingerprint(), a.certificado.fingerprint());
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_method()), SSL_CTX_free);
    a.identidade->installOn(ctx.get());
    // OpenSSL returns 1 only when the installed private key matches the installed certificate.
    EXPECT_EQ(SSL_CTX_check_private_key(ctx.get()), 1);
}

}  // namespace
}  // namespace quorveline
