/*
 * Drives a real Sessao from hello to final summary, with a manual clock and scripted channel,
 * monitor, encoder, touch injector and permissions. BancadaDeSessao wires one session to them and
 * records its hooks; the tests push in wire messages, captured images or capture events and then
 * read what was sent, submitted to the encoder or injected. Time stands still between steps:
 * queued and delayed work runs when the clock is advanced, even by zero, and an encoded frame
 * comes out when the test calls sair. The last test goes one level up and lets the host build,
 * admit and shut down such sessions.
 */
#include <gtest/gtest.h>

#include "QuorvelineScreen/host/eventos.h"
#include "fakes/sessao_fakes.h"
#include "host_bancada.h"

namespace quorveline::testing {
namespace {

// Nanoseconds in a millisecond: avancar, capture times and wire timestamps count nanoseconds here,
// while avancarMs takes milliseconds.
constexpr std::int64_t kMs = 1'000'000;

ScreenHelloPayload helloDoTablet() {
    auto h = helloValido();
    h.decoders[0].name = "c2.android.avc.decoder";
    return h;
}

Bytes mensagemDeHello(const ScreenHelloPayload& h) {
    return ControlMessage::encode("screen.hello", h, std::nullopt,
                                  std::chrono::system_clock::now());
}

// One session on scripted surroundings. The hooks capture this object's address, so it is built in
// place and must not be copied or moved. A test picks how far to go: construct (waiting for the
// hello), hello(), transmitir() (preparing) or emTransmissao() (first frame sent).
struct BancadaDeSessao {
    std::shared_ptr<TempoManual> tempo = std::make_shared<TempoManual>();
    std::shared_ptr<CanalDeSessao> canal = std::make_shared<CanalDeSessao>();
    std::shared_ptr<MonitorDeSessao> monitor = std::make_shared<MonitorDeSessao>();
    std::shared_ptr<InjetorDeTeste> injetor = std::make_shared<InjetorDeTeste>();
    std::shared_ptr<PermissoesDeSessao> permissoes = std::make_shared<PermissoesDeSessao>();
    std::shared_ptr<EstadoDoToque> toque = std::make_shared<EstadoDoToque>();
    // Hook calls as they came, so a test can check their order as well as their presence.
    std::vector<std::string> ganchos;
    std::optional<MotivoDeFim> fim;
    std::optional<ScreenSessionSummary> resumo;
    // Counts the end hook's calls; fim alone could not tell one ending from two.
    int terminados = 0;
    // Declared last so this reference is dropped first, while the members its hooks write to still
    // exist.
    std::shared_ptr<Sessao> s;

    explicit BancadaDeSessao(bool csv = false, std::optional<std::filesystem::path> pasta = {}) {
        // Touch starts switched on; a test that wants a touch refused changes this or another
        // condition itself.
        toque->ligado.gravar(true);
        ParametrosDaSessao p;
        p.id = 3;
        p.peer = tablet("tab-1", "Tablet da Ana");
        p.canal = canal;
        p.toque = toque;
        p.injetor = injetor;
        p.permissoes = permissoes;
        p.csvPorQuadro = csv;
        p.ganchos.recebeuHello = [this](auto, const ScreenHelloPayload&) {
            ganchos.push_back("recebeuHello");
        };
        p.ganchos.mudouEstado = [this](auto) { ganchos.push_back("mudouEstado"); };
        p.ganchos.precisaDePermissao = [this](ScreenPermission perm) {
            ganchos.push_back("precisaDePermissao " + std::string(rawValue(perm)));
        };
        p.ganchos.pedirParaAcordar = [this] { ganchos.push_back("pedirParaAcordar"); };
        p.ganchos.terminou = [this](auto, const MotivoDeFim& m,
                                    const std::optional<ScreenSessionSummary>& r) {
            ++terminados;
            fim = m;
            resumo = r;
        };
        AmbienteDaSessao amb;
        amb.tempo = tempo;
        amb.limites = [](std::uint32_t id) {
            return LimitesDoDisplay::criar(
                id,
                [](std::uint32_t) {
                    // An origin other than zero lets the touch tests check that the injector's map
                    // carries the display's position and not just its size.
                    return Retangulo{1920, 0, 1280, 800};
                },
                [] { return std::int64_t{0}; });
        };
        amb.vigiarReconfiguracao = false;
        amb.pastaDoCsv = pasta;
        s = Sessao::criar(std::move(p), amb);
        s->iniciar();
        // Runs what iniciar() left due now, without letting time pass.
        tempo->avancar(0);
    }

    void hello() { canal->chegar(ScreenFrameType::json, mensagemDeHello(helloDoTablet())); }

    // Admitted and preparing at `fps`; the monitor answers at once.
    void transmitir(std::int64_t fps = 60, std::int64_t bitrate = 8000) {
        // Plays the host's part: the hello leaves the session in autorizando, and the transmitir
        // call below then moves it to preparando.
        hello();
        PedidoDeTela pedido;
        pedido.chave = {"tab-1", 1280, 800, fps, ScreenMode::extend};
        pedido.bitrateKbps = bitrate;
        s->transmitir(ScreenMode::extend, pedido, 1, monitor);
        // After this step cod() can be used, unless the test made the opening fail.
        tempo->avancar(0);
    }
    // A new captured image at `tCap`, handed to the delivery queue.
    void imagem(std::int64_t tCap) {
        // The capture time is passed on as given, so a test can make two images share one instant
        // or stamp one ahead of the clock.
        monitor->entrega(CaixaDeImagem{std::make_shared<ImagemNV12>(2, 2)}, tCap);
        tempo->avancar(0);
    }
    CodificadorDeTeste& cod() { return *monitor->tela->cod; }
    // Streaming: the first image encoded and sent.
    void emTransmissao(std::int64_t fps = 60, std::int64_t bitrate = 8000) {
        transmitir(fps, bitrate);
        imagem(tempo->agora());
        // This uses up submission 0 and frame id 0: in tests that start here the submission count
        // is already 1 and the next image is submission 1.
        cod().sair(0);
    }
    std::optional<std::string> byeEnviado() const {
        // With position 0, rfind can match only at the beginning, so this is a starts-with test;
        // the BYE prefixes further down use the same idiom.
        for (const auto& i : canal->resumoDosItens())
            if (i.rfind("BYE", 0) == 0)
                return i;
        return std::nullopt;
    }
};

// --- states, handshake, heartbeat ------------------------------------------

TEST(Sessao, HelloJustBeforeTheDeadlineIsAcceptedAndTheHostHearsTheStateFirst) {
    BancadaDeSessao b;
    // Traffic is marked as read up to 4.9 s so that the 3 s silence rule cannot fire first; the 5
    // s hello deadline is the one under test.
    b.canal->leitura = b.tempo->agora() + 4'900 * kMs;
    b.tempo->avancar(4'900 * kMs);
    b.hello();
    EXPECT_EQ(b.s->estado(), EstadoDaSessao::autorizando);
    EXPECT_EQ(b.ganchos, (std::vector<std::string>{"mudouEstado", "recebeuHello"}));
    // This brings the total to 6.9 s: a hello deadline left armed would have fired at 5 s.
    b.tempo->avancar(2'000 * kMs);
    EXPECT_EQ(b.terminados, 0);
}

TEST(Sessao, NoHelloEndsWithTimeoutByeAndNoSummary) {
    BancadaDeSessao b;
    b.canal->leitura = b.tempo->agora() + 4'900 * kMs;  // pings answered, only no hello
    b.tempo->avancar(5'000 * kMs);
    EXPECT_EQ(b.byeEnviado(), "BYE 8 sem screen.hello em 5 s");
    ASSERT_EQ(b.terminados, 1);
    EXPECT_EQ(b.fim, MotivoDeFim::of(MotivoDeFim::Kind::semHello));
    EXPECT_FALSE(b.resumo);
    // The channel is closed with 0.5 here, where a BYE of ours has to leave first;
    // EndsOnceWhateverCallsFirst, where none is sent, expects 0.0.
    EXPECT_EQ(b.canal->fechadoCom, 0.5);
    // The injector is released once as the session ends, even though no touch was injected.
    EXPECT_EQ(b.injetor->solturas, 1);
}

TEST(Sessao, SilenceOfExactlyThreeSecondsSurvivesAndMoreEnds) {
    BancadaDeSessao b;
    b.hello();
    const auto pingsAntes = b.canal->enviados.size();
    b.tempo->avancar(3'000 * kMs);
    EXPECT_EQ(b.terminados, 0);
    // Twelve PINGs fit in 3 s at that pace; asking for more than ten leaves room at the edges.
    EXPECT_GT(b.canal->enviados.size(), pingsAntes + 10);  // a PING every 250 ms
    // The limit is strict: 3,000 ms of silence is still allowed, and the session ends one 250 ms
    // step later, at 3,250 ms.
    b.tempo->avancar(250 * kMs);
    EXPECT_EQ(b.byeEnviado(), "BYE 8 sem trafego em 3 s");
    EXPECT_EQ(b.fim, MotivoDeFim::of(MotivoDeFim::Kind::semTrafego));
}

TEST(Sessao, ProtocolViolationsAndIgnoredItems) {
    struct Caso {
        const char* nome;
        std::function<void(BancadaDeSessao&)> enviar;
        // Empty when no BYE is expected; an empty fim below means the session must go on.
        std::optional<std::string> bye;
        std::optional<MotivoDeFim> fim;
    };
    // Three outcomes are told apart: a violation answered with BYE 3, items passed over while the
    // session keeps running, and an unreadable BYE, which ends the session as code 0 with no BYE
    // sent back.
    const std::vector<Caso> casos = {
        {"hello repetido",
         [](BancadaDeSessao& b) {
             b.hello();
             b.hello();
         },
         "BYE 3 screen.hello repetido",
         MotivoDeFim{MotivoDeFim::Kind::protocolo, 0, "screen.hello repetido"}},
        {"PING do tablet", [](BancadaDeSessao& b) { b.canal->chegar(0x16, ScreenPing::encode(1)); },
         "BYE 3 mensagem fora de ordem",
         MotivoDeFim{MotivoDeFim::Kind::protocolo, 0, "0x16 vindo do tablet"}},
        {"0x18 e 0x41",
         [](BancadaDeSessao& b) {
             b.canal->chegar(0x18, {1, 2});
             b.canal->chegar(0x41, {1});
             b.canal->aoReceber(ScreenWireItem::discarded(0x50, 3), 0);
         },
         std::nullopt, std::nullopt},
        {"BYE ilegivel", [](BancadaDeSessao& b) { b.canal->chegar(0x1F, {}); }, std::nullopt,
         MotivoDeFim::byeRecebido(0)},
        {"outra mensagem de controle",
         [](BancadaDeSessao& b) {
             b.canal->chegar(
                 0x01, ControlMessage::encode("screen.state", ScreenStatePayload{}, std::nullopt,
                                              std::chrono::system_clock::now()));
         },
         std::nullopt, std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        BancadaDeSessao b;
        c.enviar(b);
        EXPECT_EQ(b.byeEnviado(), c.bye);
        EXPECT_EQ(b.fim, c.fim);
        EXPECT_EQ(b.terminados, c.fim ? 1 : 0);
    }
}

TEST(Sessao, InvalidHelloEndsWithItsReason) {
    BancadaDeSessao b;
    auto h = helloDoTablet();
    h.widthPx = -1;
    b.canal->chegar(ScreenFrameType::json, mensagemDeHello(h));
    ASSERT_TRUE(b.fim);
    EXPECT_EQ(b.fim->kind, MotivoDeFim::Kind::helloInvalido);
    ASSERT_TRUE(b.byeEnviado());
    // Only the fixed prefix is compared; the reason after it is left open.
    EXPECT_EQ(b.byeEnviado()->rfind("BYE 3 screen.hello invalido: ", 0), 0u);
}

TEST(Sessao, EndsOnceWhateverCallsFirst) {
    BancadaDeSessao b;
    // The tablet's BYE comes first and settles the reason. The silence ending with its own BYE 8
    // and the channel's end that follow must change nothing: one end hook, reason still code 9, no
    // BYE sent.
    b.canal->chegar(0x1F, ScreenBye(ScreenByeCode::paused, "pausa").encode());
    b.s->encerrar(MotivoDeFim::of(MotivoDeFim::Kind::semTrafego), ScreenBye(8, "x"));
    b.canal->aoTerminar(FimDoCanal::eof());
    EXPECT_EQ(b.terminados, 1);
    EXPECT_EQ(b.fim, MotivoDeFim::byeRecebido(9));
    EXPECT_FALSE(b.byeEnviado());
    EXPECT_EQ(b.canal->fechadoCom, 0.0);
    EXPECT_EQ(b.s->estado(), EstadoDaSessao::encerrando);
    // Once encerrando, the state is final: a preparation that finishes late must not bring the
    // session back.
    EXPECT_FALSE(b.s->marcarEstado(EstadoDaSessao::preparando));
}

TEST(Sessao, EqualStateIsSentOnceAndAgainWhenTouchChanges) {
    BancadaDeSessao b;
    b.s->enviarEstado(ScreenStateName::awaitingApproval);
    b.s->enviarEstado(ScreenStateName::awaitingApproval);
    // Duplicates are judged on the whole message, not just the state's name: the same name goes
    // out again because its input part changed.
    b.toque->ligado.gravar(false);
    b.s->enviarEstado(ScreenStateName::awaitingApproval);
    std::vector<json::Json> estados;
    for (const auto& i : b.canal->enviados)
        if (i.tipoJSON == "screen.state")
            estados.push_back(*i.json);
    ASSERT_EQ(estados.size(), 2u);
    EXPECT_EQ(estados[0]["input"]["enabled"], true);
    EXPECT_EQ(estados[1]["input"]["enabled"], false);
    EXPECT_EQ(estados[1]["input"]["reason"], "disabled");
}

TEST(Sessao, PongFeedsTheCheckedRemoteClock) {
    BancadaDeSessao b;
    const auto t1 = b.tempo->agora();
    // The PING left at t1, the tablet got it at t1 + 5,000 ms and answered at t1 + 5,001 ms on its
    // clock, and the answer arrived at t1 + 3 ms. The round trip is 3 ms minus the 1 ms spent in
    // the tablet, hence a deltaMin of 2 ms; the offset between the clocks cancels out.
    b.canal->chegar(0x17, ScreenPong{t1, t1 + 5'000 * kMs, t1 + 5'001 * kMs}.encode(),
                    t1 + 3 * kMs);
    // A tablet time that cannot be related to ours is dropped, not trapped on.
    b.canal->chegar(0x17,
                    ScreenPong{t1, std::numeric_limits<std::int64_t>::max(),
                               std::numeric_limits<std::int64_t>::min()}
                        .encode(),
                    t1 + 3 * kMs);
    // Still one sample: subtracting the int64 extremes of the second PONG would overflow, so it
    // must leave no trace.
    ASSERT_EQ(b.s->relogio()->quantidade(), 1u);
    EXPECT_EQ(b.s->relogio()->atual()->deltaMin, 2 * kMs);
}

TEST(Sessao, HelloLogLineEscapesAndCutsTheModel) {
    Eventos::limpar();
    auto h = helloValido();
    // The cut falls at 64 characters counted before escaping: the first part has 8, newline
    // included, so 56 of the 100 letters remain although the escaped text is longer than 64.
    h.model = std::string("Tab \"X\"\n") + std::string(100, 'a');
    const auto linha = linhaDoHello(4, h);
    EXPECT_EQ(linha.rfind("sessao 4 hello modelo=\"Tab \\\"X\\\"\\n" + std::string(56, 'a') +
                              "\" tela=2560x1600 hz=60.0 modo=extend transporte=wifi sdk=0",
                          0),
              0u)
        << linha;
}

// --- streaming --------------------------------------------------------------

TEST(SessaoTransmissao, StartSequenceIsExactAndTheFirstFrameSwitchesToStreaming) {
    BancadaDeSessao b;
    b.transmitir();
    EXPECT_EQ(b.s->estado(), EstadoDaSessao::preparando);
    b.imagem(b.tempo->agora());
    ASSERT_EQ(b.cod().submissoes.size(), 1u);
    EXPECT_TRUE(b.cod().submissoes[0].key);
    // Handing the image to the encoder is not enough: the state changes when the encoded key frame
    // comes out.
    EXPECT_EQ(b.s->estado(), EstadoDaSessao::preparando);
    b.cod().sair(0);
    EXPECT_EQ(b.s->estado(), EstadoDaSessao::transmitindo);
    // The order is part of the contract: the session and the codec configuration precede the first
    // frame, which needs both, and streaming is announced only after that frame.
    EXPECT_EQ(b.canal->resumoDosItens(),
              (std::vector<std::string>{"state preparing-display", "screen.session", "CODEC_CONFIG",
                                        "FRAME 0 flags 1", "state streaming"}));
    const auto& sessao = *std::find_if(b.canal->enviados.begin(), b.canal->enviados.end(),
                                       [](auto& i) { return i.tipoJSON == "screen.session"; });
    EXPECT_EQ((*sessao.json)["width"], 1280);
    EXPECT_EQ((*sessao.json)["fps"], 60);
    EXPECT_EQ((*sessao.json)["content"]["w"], 1280);
    // The three mudouEstado stand for autorizando, preparando and transmitindo, in that order.
    EXPECT_EQ(b.ganchos, (std::vector<std::string>{"mudouEstado", "recebeuHello", "mudouEstado",
                                                   "mudouEstado"}));
    b.canal->completarEscritas(b.tempo->agora());
    // 1.5 s stays below the 3 s silence limit, so no traffic has to be marked as read; the summary
    // reports it as duracao_s=1.5.
    b.tempo->avancar(1'500 * kMs);
    b.s->encerrar(MotivoDeFim::of(MotivoDeFim::Kind::desconectada),
                  ScreenBye(ScreenByeCode::normal, "desconectado no Mac"));
    ASSERT_TRUE(b.resumo);
    EXPECT_EQ(b.resumo->linha.rfind("resumo transporte=wifi modo=extend tamanho=1280x800 fps=60 "
                                    "duracao_s=1.5 ",
                                    0),
              0u)
        << b.resumo->linha;
    // Only through the owner's token: detaching leaves nothing installed.
    EXPECT_FALSE(b.monitor->entrega);
}

TEST(SessaoTransmissao, ANonKeyFrameBeforeTheFirstKeyFrameIsNotSentAndTakesNoId) {
    BancadaDeSessao b;
    b.transmitir();
    b.imagem(b.tempo->agora());
    // Makes the encoder return an ordinary frame although a key frame was asked of it.
    b.cod().submissoes[0].key = false;
    b.cod().sair(0);
    EXPECT_TRUE(b.canal->frames().empty());
    EXPECT_EQ(b.s->estado(), EstadoDaSessao::preparando);
    b.tempo->avancarMs(20);  // the owed key frame comes from the last image
    ASSERT_EQ(b.cod().submissoes.size(), 2u);
    b.cod().sair(1);
    ASSERT_EQ(b.canal->frames().size(), 1u);
    EXPECT_EQ(b.canal->frames()[0].frameId, 0u);
}

TEST(SessaoTransmissao, DropLimits) {
    // The second value is three frame times of the bitrate: 50,000 kbit/s is 6,250,000 bytes/s,
    // times 3/60 gives 312,500. The same sum for 8,000 kbit/s gives only 50,000, so there a floor
    // of 128 KiB applies.
    EXPECT_EQ(Sessao::limiteDeBytes(8'000, 60), 131'072);
    EXPECT_EQ(Sessao::limiteDeBytes(50'000, 60), 312'500);
    // A tenth of a second of frames, 6 at 60 fps and 12 at 120, but not below 4: at 30 fps the
    // tenth would be 3.
    EXPECT_EQ(Sessao::limiteSemRetorno(60), 6);
    EXPECT_EQ(Sessao::limiteSemRetorno(30), 4);
    EXPECT_EQ(Sessao::limiteSemRetorno(120), 12);
}

TEST(SessaoTransmissao, UnansweredFramesDropNewImages) {
    for (auto [fps, limite] : {std::pair{60, 6}, std::pair{30, 4}}) {
        SCOPED_TRACE(fps);
        BancadaDeSessao b;
        b.emTransmissao(fps);
        for (int i = 1; i <= limite; ++i) {
            b.tempo->avancarMs(5);
            b.imagem(b.tempo->agora());
            b.cod().sair(b.cod().submissoes.size() - 1);
        }
        b.canal->completarEscritas(b.tempo->agora());
        // limite + 1 written frames without statistics: the next image is dropped.
        const auto antes = b.cod().submissoes.size();
        // At 60 fps, frame 0 plus 6 more make 7 unanswered against a limit of 6; at 30 fps it is 5
        // against 4.
        b.imagem(b.tempo->agora() + 1);
        EXPECT_EQ(b.cod().submissoes.size(), antes);
        // One answer brings it back under the limit.
        b.canal->chegar(0x14, ScreenFrameStats{0, 0, 1, 2, 3, 4}.encode());
        // The statistics of frame 0 bring the count down to the limit itself, which is still
        // allowed.
        b.imagem(b.tempo->agora() + 2);
        EXPECT_EQ(b.cod().submissoes.size(), antes + 1);
    }
}

TEST(SessaoTransmissao, BytesInFlightAboveTheLimitDropNewImages) {
    BancadaDeSessao b;
    b.emTransmissao(60, 8'000);
    // One byte above limiteDeBytes(8'000, 60). The bound is inclusive: exactly 131'072 bytes in
    // flight lets the image through below.
    b.canal->transito = 131'073;
    const auto antes = b.cod().submissoes.size();
    b.imagem(b.tempo->agora());
    EXPECT_EQ(b.cod().submissoes.size(), antes);
    b.canal->transito = 131'072;
    b.imagem(b.tempo->agora());
    EXPECT_EQ(b.cod().submissoes.size(), antes + 1);
}

TEST(SessaoTransmissao, EqualCaptureTimesGetPresentationTimesOneMicrosecondApart) {
    BancadaDeSessao b;
    b.emTransmissao();
    const auto t = b.tempo->agora() + 10 * kMs;
    b.imagem(t);
    // A repeated capture time must not repeat a presentation time: the second is pushed 1,000 ns
    // past the first, so they keep increasing even when counted in microseconds.
    b.imagem(t);
    const auto& subs = b.cod().submissoes;
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[1].pts, t);
    EXPECT_EQ(subs[2].pts, t + 1000);
}

TEST(SessaoTransmissao, AStillScreenGetsExactlyOneRefreshAfter150Ms) {
    BancadaDeSessao b;
    b.emTransmissao();
    b.tempo->avancarMs(140);
    EXPECT_EQ(b.cod().submissoes.size(), 1u);
    b.tempo->avancarMs(30);  // the first refresh step at or after 150 ms
    ASSERT_EQ(b.cod().submissoes.size(), 2u);
    EXPECT_TRUE(b.cod().submissoes[1].key);
    EXPECT_TRUE(b.cod().submissoes[1].refresco);
    b.cod().sair(1);
    // Flags 3 is the key bit, seen alone as 1 in a session's first frame, plus 2 for the refresh.
    EXPECT_EQ(b.canal->frames().back().flags, 3);
    // The refresh does not count as a new image, so another second of stillness adds no
    // submission.
    b.tempo->avancarMs(1'000);
    EXPECT_EQ(b.cod().submissoes.size(), 2u);
    // A new image re-arms it.
    b.imagem(b.tempo->agora());
    b.tempo->avancarMs(170);
    // Two more than before: the new image and its own refresh.
    EXPECT_EQ(b.cod().submissoes.size(), 4u);
}

TEST(SessaoTransmissao, RequestIdrWithAForcedKeyFrameInFlightAddsNone) {
    BancadaDeSessao b;
    b.emTransmissao();
    b.tempo->avancarMs(170);  // the refresh key frame is now inside the encoder
    ASSERT_EQ(b.cod().submissoes.size(), 2u);
    // The request arrives while a key frame is still inside the encoder. That one will answer it,
    // so the next image goes in as an ordinary frame and the 40 ms that follow add no submission.
    b.canal->chegar(0x15, {0});
    b.imagem(b.tempo->agora());
    b.tempo->avancarMs(40);
    ASSERT_EQ(b.cod().submissoes.size(), 3u);
    EXPECT_FALSE(b.cod().submissoes[2].key);
    // Once it came out the request is served by the next image.
    b.cod().sair(1);
    b.cod().sair(2);
    b.imagem(b.tempo->agora());
    // The key frame that came out has settled the first request, so this image is ordinary too.
    // The second request finds none in flight and turns the next image into a key frame.
    EXPECT_FALSE(b.cod().submissoes.back().key);
    b.canal->chegar(0x15, {0});
    b.imagem(b.tempo->agora());
    EXPECT_TRUE(b.cod().submissoes.back().key);
}

TEST(SessaoTransmissao, AMonitorArrivingAfterTheEndGetsTheHostsCourtesy) {
    struct Caso {
        MotivoDeFim motivo;
        // Seconds the display may stay for a tablet that comes back; empty means no courtesy.
        std::optional<double> prazo;
    };
    // A pause from either side keeps the display for 60 s and lost traffic for 20 s; a normal
    // goodbye, a disconnection, a shutdown or a failed preparation keeps it for none.
    const std::vector<Caso> casos = {
        {MotivoDeFim::byeRecebido(0), std::nullopt},
        {MotivoDeFim::byeRecebido(9), 60.0},
        {MotivoDeFim::of(MotivoDeFim::Kind::pausaDoMac), 60.0},
        {MotivoDeFim::of(MotivoDeFim::Kind::desconectada), std::nullopt},
        {MotivoDeFim::of(MotivoDeFim::Kind::encerramento), std::nullopt},
        {MotivoDeFim{MotivoDeFim::Kind::falhaNoPreparo, 0, "x"}, std::nullopt},
        {MotivoDeFim::of(MotivoDeFim::Kind::semTrafego), 20.0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(textoDoMotivo(c.motivo));
        const auto pasta = std::filesystem::temp_directory_path() /
                           ("sessao-tardia-" + std::to_string(::getpid()));
        // The cases share one folder named after the process id, so leftovers are cleared before
        // each.
        std::filesystem::remove_all(pasta);
        BancadaDeSessao b(true, pasta);
        // Ends the session in the middle of the opening, just before the screen is handed over.
        // Nobody will use that screen any more, so the session has to give it back itself, exactly
        // once.
        b.monitor->antesDeEntregar = [&] { b.s->encerrar(c.motivo, std::nullopt); };
        b.transmitir();
        ASSERT_EQ(b.monitor->solturas.size(), 1u);
        EXPECT_EQ(b.monitor->solturas[0].second, c.prazo);
        // Nothing was streamed: no file was left behind.
        EXPECT_TRUE(!std::filesystem::exists(pasta) || std::filesystem::is_empty(pasta));
        std::filesystem::remove_all(pasta);
    }
}

TEST(SessaoTransmissao, OpeningFailuresEndWithTheirBye) {
    struct Caso {
        FalhaDeTela falha;
        std::string bye;
        MotivoDeFim::Kind kind;
    };
    // Only the missing extend mode counts as a refusal; the other two are preparation failures,
    // told apart by their BYE code.
    const std::vector<Caso> casos = {
        {FalhaDeTela::estenderIndisponivel(), "BYE 12 ", MotivoDeFim::Kind::recusada},
        {FalhaDeTela::semPermissao(), "BYE 7 ", MotivoDeFim::Kind::falhaNoPreparo},
        {FalhaDeTela::codificador("sem x264"), "BYE 6 ", MotivoDeFim::Kind::falhaNoPreparo},
    };
    for (const auto& c : casos) {
        BancadaDeSessao b;
        b.monitor->falha = c.falha;
        b.transmitir();
        ASSERT_TRUE(b.fim);
        EXPECT_EQ(b.fim->kind, c.kind);
        EXPECT_EQ(b.byeEnviado()->rfind(c.bye, 0), 0u) << *b.byeEnviado();
    }
}

TEST(SessaoTransmissao, PreparationLongerThan25SecondsEnds) {
    BancadaDeSessao b;
    // No image follows, so the session stays in preparando although the monitor answered at once.
    b.transmitir();
    // Without this the 3 s silence rule would end the session long before the preparation limit.
    b.canal->leitura = b.tempo->agora() + 30'000 * kMs;
    b.tempo->avancar(25'000 * kMs);
    EXPECT_EQ(b.byeEnviado(), "BYE 6 preparando acima de 25 s");
}

// --- capture events and touch ------------------------------------------------

TEST(SessaoCaptura, RevokedPermissionPollsAndResumesWithAKeyFrame) {
    BancadaDeSessao b;
    b.emTransmissao();
    b.permissoes->gravacao = false;
    b.monitor->eventos(EventoDaFonte::falhou({FalhaDaFonte::Kind::semPermissao, "sem permissão"}));
    EXPECT_EQ(b.canal->resumoDosItens().back(), "state needs-screen-recording");
    EXPECT_NE(std::find(b.ganchos.begin(), b.ganchos.end(), "precisaDePermissao screenRecording"),
              b.ganchos.end());
    b.canal->leitura = b.tempo->agora() + 10'000 * kMs;
    b.tempo->avancarMs(3'000);
    // Three seconds of polling while the permission is still denied must not restart the capture.
    EXPECT_EQ(b.monitor->tela->fonteDeTeste->inicios, 0);
    // Emptying the encoder leaves no forced key frame in flight that could take the place of the
    // one the resumed capture owes.
    b.cod().sairTodas();  // the still screen's refresh came out meanwhile
    b.permissoes->gravacao = true;
    b.tempo->avancarMs(1'000);
    EXPECT_EQ(b.monitor->tela->fonteDeTeste->inicios, 1);
    EXPECT_EQ(b.canal->resumoDosItens().back(), "state streaming");
    b.imagem(b.tempo->agora());
    // The stream resumes from a key frame so that decoding does not depend on pictures from before
    // the gap.
    EXPECT_TRUE(b.cod().submissoes.back().key);
}

TEST(SessaoCaptura, AnotherFailureRetriedTwiceEndsAboutTwoSecondsLater) {
    BancadaDeSessao b;
    b.emTransmissao();
    // Both retries are set to fail, and the session gives up after the second, about 2 s after the
    // capture fell. The checks at 1,990 and 2,010 ms bracket that moment.
    b.monitor->tela->fonteDeTeste->falhas = {true, true};
    b.canal->leitura = b.tempo->agora() + 10'000 * kMs;
    b.monitor->eventos(EventoDaFonte::falhou({FalhaDaFonte::Kind::outra, "captura caiu"}));
    b.tempo->avancarMs(1'990);
    EXPECT_EQ(b.terminados, 0);
    b.tempo->avancarMs(20);
    EXPECT_EQ(b.byeEnviado(), "BYE 6 captura parou");
    EXPECT_EQ(b.fim->kind, MotivoDeFim::Kind::falhaNaCaptura);
}

TEST(SessaoCaptura, ASleepingScreenShowsAsleepAndATouchWakesInsteadOfInjecting) {
    BancadaDeSessao b;
    b.emTransmissao();
    b.monitor->eventos(EventoDaFonte::de(EventoDaFonte::Kind::semImagem));
    EXPECT_EQ(b.canal->resumoDosItens().back(), "state mac-asleep");
    // With no picture to aim at, the touch only asks the host to wake the screen and is then
    // discarded.
    b.canal->chegar(0x40, ScreenInputEvent{}.encode());
    EXPECT_EQ(b.ganchos.back(), "pedirParaAcordar");
    EXPECT_TRUE(b.injetor->injetados.empty());
    b.monitor->eventos(EventoDaFonte::de(EventoDaFonte::Kind::imagemVoltou));
    EXPECT_EQ(b.canal->resumoDosItens().back(), "state streaming");
    b.imagem(b.tempo->agora());
    EXPECT_TRUE(b.cod().submissoes.back().key);
}

TEST(SessaoCaptura, TouchesAreInjectedOnlyWhenAllowed) {
    struct Caso {
        const char* nome;
        std::function<void(BancadaDeSessao&)> preparar;
        bool injetado;
    };
    // Each refusing case changes a single condition of the first one, so a failure points at the
    // check that stopped working.
    const std::vector<Caso> casos = {
        {"liberado", [](BancadaDeSessao&) {}, true},
        {"toque desligado", [](BancadaDeSessao& b) { b.toque->ligado.gravar(false); }, false},
        {"computador bloqueado", [](BancadaDeSessao& b) { b.toque->macBloqueado.gravar(true); },
         false},
        {"sem acessibilidade", [](BancadaDeSessao& b) { b.permissoes->acessibilidade = false; },
         false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        BancadaDeSessao b;
        b.emTransmissao();
        c.preparar(b);
        b.canal->chegar(0x40, ScreenInputEvent{}.encode());
        EXPECT_EQ(b.injetor->injetados.size(), c.injetado ? 1u : 0u);
    }
    // All switches are as in the allowed case; the preparing state alone keeps this touch out.
    BancadaDeSessao preparando;
    preparando.transmitir();
    preparando.canal->chegar(0x40, ScreenInputEvent{}.encode());
    EXPECT_TRUE(preparando.injetor->injetados.empty());
}

TEST(SessaoCaptura, TouchLatencyNeedsAClockAndFitsIn64Bits) {
    BancadaDeSessao b;
    b.emTransmissao();
    ScreenInputEvent e;
    e.tEvt = 10 * kMs;
    // The injection is reported as happening now and the clock does not move in this test, which
    // makes the latency below exact.
    b.injetor->tPost = b.tempo->agora();
    // No PONG has come yet, so this touch is injected but cannot be timed: its timestamp is on the
    // tablet's clock.
    b.canal->chegar(0x40, e.encode());
    ASSERT_EQ(b.injetor->injetados.size(), 1u);
    EXPECT_EQ(b.injetor->mapas[0].limites, (Retangulo{1920, 0, 1280, 800}));
    EXPECT_EQ(b.injetor->mapas[0].larguraDoConteudo, 1280);
    const auto t1 = b.tempo->agora();
    // θ = +100 ms: the tablet's clock is ahead.
    b.canal->chegar(0x17, ScreenPong{t1, t1 + 101 * kMs, t1 + 101 * kMs}.encode(), t1 + 2 * kMs);
    // The PONG above gives an offset of ((101 - 0) + (101 - 2)) / 2 = 100 ms. An event the tablet
    // stamps now + 97 ms therefore happened at now - 3 ms on this clock, and its injection at now
    // gives 3.0 ms.
    e.tEvt = b.tempo->agora() + 100 * kMs - 3 * kMs;
    b.canal->chegar(0x40, e.encode());
    // Taking the offset from the smallest int64 would overflow. This touch must add no sample, or
    // the median could move away from 3.0.
    e.tEvt = std::numeric_limits<std::int64_t>::min();
    b.canal->chegar(0x40, e.encode());
    b.s->encerrar(MotivoDeFim::of(MotivoDeFim::Kind::eof), std::nullopt);
    ASSERT_TRUE(b.resumo);
    ASSERT_TRUE(b.resumo->touchLatency);
    EXPECT_DOUBLE_EQ(b.resumo->touchLatency->p50Ms, 3.0);
}

// --- the host builds real sessions --------------------------------------------

TEST(ScreenHostSessoesReais, NumberedLoggedAdmittedAndRefusedAfterShutdown) {
    // The log is not part of the bench, so it is emptied before its recent lines are searched
    // below.
    Eventos::limpar();
    auto tempo = std::make_shared<TempoManual>();
    Bancada b;
    b.monitor->tela = std::make_shared<TelaGravada>();
    // The host gets real sessions but on the manual clock; the lambda keeps its own reference to
    // it.
    b.fabrica = [tempo](ParametrosDaSessao p) -> std::shared_ptr<SessaoDoHost> {
        AmbienteDaSessao a;
        a.tempo = tempo;
        a.limites = [](std::uint32_t id) {
            return LimitesDoDisplay::criar(
                id, [](std::uint32_t) { return Retangulo{}; }, [] { return std::int64_t{0}; });
        };
        a.vigiarReconfiguracao = false;
        return Sessao::criar(std::move(p), a);
    };
    b.criar();
    auto c1 = std::make_shared<CanalDeSessao>();
    auto c2 = std::make_shared<CanalDeSessao>();
    const auto convite =
        ScreenAuthorization::invite(Uuid::parse("6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9").value());
    auto s1 = b.host->aceitar(c1, tablet("tab-1", "Tab A"), ScreenTransportKind::wifi, std::nullopt,
                              convite);
    auto s2 = b.host->aceitar(c2, tablet("tab-2", "Tab B"), ScreenTransportKind::usb, 40'000,
                              ScreenAuthorization::loopback());
    ASSERT_TRUE(std::dynamic_pointer_cast<Sessao>(s1));
    // Sessions are numbered from 1 in the order they are accepted, whatever their transport.
    EXPECT_EQ(s1->id(), 1);
    EXPECT_EQ(s2->id(), 2);
    const auto linhas = Eventos::recentes();
    const auto tem = [&](const std::string& texto) {
        return std::any_of(linhas.begin(), linhas.end(), [&](const std::string& l) {
            return l.find(texto) != std::string::npos;
        });
    };
    EXPECT_TRUE(
        tem(" canal screen de tab-1 (Tab A) transporte=wifi "
            "autorizacao=invite(screenId: 6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9)"));
    EXPECT_TRUE(tem(" canal screen de tab-2 (Tab B) transporte=usb autorizacao=loopback"));

    // The real session's hello reaches the admission, and the stream starts preparing.
    c1->chegar(ScreenFrameType::json, mensagemDeHello(helloDoTablet()));
    // Runs the steps queued between the hello, the admission and the opening of the screen, with
    // no time passing.
    tempo->avancar(0);
    EXPECT_EQ(s1->estado(), EstadoDaSessao::preparando);
    const auto itens = c1->resumoDosItens();
    EXPECT_NE(std::find(itens.begin(), itens.end(), "screen.session"), itens.end());
    EXPECT_EQ(b.ultimaFase()->kind, ScreenPhase::Kind::preparing);

    b.host->shutdown();
    EXPECT_EQ(c1->resumoDosItens().back(), "BYE 9 o Quorveline no Mac está saindo");
    EXPECT_EQ(s1->estado(), EstadoDaSessao::encerrando);
    auto c3 = std::make_shared<CanalDeSessao>();
    // After shutdown aceitar hands back no session, even for a channel that would only have asked
    // for consent.
    EXPECT_FALSE(b.host->aceitar(c3, tablet("tab-3", "Tab C"), ScreenTransportKind::wifi,
                                 std::nullopt, ScreenAuthorization::needsConsent()));
}

}  // namespace
}  // namespace quorveline::testing
