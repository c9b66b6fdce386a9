// Tablet after tablet on the real engine and Xorg's dummy driver: each gets
// its virtual display and gives RandR back as it found it, leaves no
// descriptor, thread or memory of its own behind, and none leaves the X server
// unable to answer. The tablets are in-process channels; RandR is
// read with `xrandr`. Skipped outside scripts/with-xorg-dummy; by hand:
//   scripts/with-xorg-dummy build-test/QuorvelineScreen/screen_tests
//       --gtest_filter=XorgDummySessoes.*
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <asio/post.hpp>
#include <atomic>
#include <regex>
#include <thread>

#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineScreen/display/display_virtual.h"
#include "QuorvelineScreen/host/screen_host.h"
#include "QuorvelineScreen/monitor/monitor_real.h"
#include "QuorvelineScreen/session/telemetria.h"
#include "fakes/motor_em_linhas.h"
#include "fakes/tablet_em_processo.h"
#include "support/open_descriptors.h"
#include "support/subprocess.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;

// A tablet on the other end of the session's channel: it answers every
// FRAME with its statistics at once and keeps the BYEs it gets.
class TabletEmMemoria final : public testing::TabletEmProcesso {
  public:
    void dizerHello(std::int64_t largura, std::int64_t altura) {
        dizer(ScreenFrameType::json,
              ControlMessage::encode(ScreenMessageType::hello,
                                     testing::helloDeTabletAvc(largura, altura), std::nullopt,
                                     std::chrono::system_clock::now()));
    }

    // Until a FRAME or a BYE came; the BYEs so far.
    std::vector<ScreenBye> esperarQuadroOuBye(std::chrono::seconds limite) {
        std::unique_lock l(m);
        cv.wait_for(l, limite, [this] { return quadros > 0 || !byes_.empty(); });
        return byes_;
    }

  private:
    void anotar(std::uint8_t tipo, const Bytes& payload) override {
        if (tipo == ScreenFrameType::bye)
            byes_.push_back(ScreenBye::decode(payload));
    }

    std::vector<ScreenBye> byes_;
};

// What RandR shows, as `xrandr --verbose` prints it.
struct Retrato {
    int conectadas = -1;
    int modos = -1;        // every output's modes, and those of none
    int monitores = -1;    // lit outputs
    int modosNossos = -1;  // modes our displays created
    std::string tela;      // the screen's current size

    friend bool operator==(const Retrato&, const Retrato&) = default;
    std::string texto() const {
        return "conectadas=" + std::to_string(conectadas) + " modos=" + std::to_string(modos) +
               " monitores=" + std::to_string(monitores) +
               " nossos=" + std::to_string(modosNossos) + " tela=" + tela;
    }
};

int contar(const std::string& texto, const std::regex& padrao) {
    return static_cast<int>(
        std::distance(std::sregex_iterator(texto.begin(), texto.end(), padrao), {}));
}

// None when `xrandr` got no answer from the X server within 10 s.
std::optional<Retrato> retrato() {
    // xrandr gives up with an X error when an output or mode goes away while it
    // lists them: a display being removed. That is asked again; only a server
    // that does not answer (timeout's 124) ends the look.
    auto r = testing::runProcess({"timeout", "10", "xrandr", "--verbose"}, true);
    for (int tentativa = 0; r.exitCode != 0 && r.exitCode != 124 && tentativa < 50; ++tentativa) {
        std::this_thread::sleep_for(20ms);
        r = testing::runProcess({"timeout", "10", "xrandr", "--verbose"}, true);
    }
    if (r.exitCode != 0)
        return std::nullopt;
    const std::string& texto = r.output;
    Retrato retrato;
    retrato.conectadas = contar(texto, std::regex(R"(\n\S+ connected)"));
    retrato.monitores =
        contar(texto, std::regex(R"(\n\S+ connected (primary )?\d+x\d+\+\d+\+\d+)"));
    retrato.modos = contar(texto, std::regex(R"(\n  \S+ \(0x[0-9a-f]+\))"));
    retrato.modosNossos = contar(texto, std::regex(R"(\n  QRVL-)"));
    std::smatch m;
    if (std::regex_search(texto, m, std::regex(R"(current (\d+ x \d+))")))
        retrato.tela = m[1];
    return retrato;
}

// The real engine of this desktop on threads of its own. A paired tablet
// that was not invited is let in as the person at the computer would, from
// the app's thread a moment later; an invited one is never asked about.
struct MotorDeSessoes : testing::MotorEmLinhas {
    MotorDeSessoes() {
        pausaAoDesligar = 300ms;
        ScreenConfig config;
        config.touchEnabled = false;
        ligar(
            config,
            [this](const ScreenConsentRequest& pedido,
                   std::function<void(ScreenConsentAnswer)> responder) {
                if (!permitir)
                    return testing::semConsentimento()(pedido, std::move(responder));
                asio::post(io, [responder] { responder(ScreenConsentAnswer::allow); });
                return std::function<void()>([] {});
            },
            dependenciasDoDesktop(io.get_executor(), nullptr, std::make_shared<MemoryDefaults>()));
        rodar();
    }

    std::shared_ptr<TabletEmMemoria> conectar(
        ScreenAuthorization autorizacao = ScreenAuthorization::invite(
            Uuid::parse("6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9").value())) {
        auto tablet = std::make_shared<TabletEmMemoria>();
        TrustedPeer peer;
        peer.deviceId = "tablet-seguido";
        peer.displayName = "Tablet seguido";
        host->aceitar(tablet, peer, ScreenTransportKind::wifi, std::nullopt, autorizacao);
        return tablet;
    }

    std::atomic<bool> permitir{false};
};

// Opens and closes X connections of its own all along, as the engine's other
// threads do at any moment (capture, bounds watcher, touch). Xlib holds its
// process-wide lock while a connection is set up, so a server grab anywhere
// in the process would stop both this thread and the grab's owner for good.
class AbridorDeConexoes {
  public:
    explicit AbridorDeConexoes(const bool& servidorPreso)
        : servidorPreso_(servidorPreso), linha_([this] {
              while (!parar_) {
                  if (Display* x = XOpenDisplay(nullptr))
                      XCloseDisplay(x);
                  std::this_thread::sleep_for(1ms);
              }
          }) {}
    ~AbridorDeConexoes() {
        parar_ = true;
        // Stuck on a server that stopped answering: left behind.
        if (servidorPreso_)
            linha_.detach();
        else
            linha_.join();
    }

  private:
    const bool& servidorPreso_;
    std::atomic<bool> parar_{false};
    std::thread linha_;
};

struct XorgDummySessoes : ::testing::Test {
    void SetUp() override {
        if (!testing::xorgDummyAtivo())
            GTEST_SKIP() << "só no Xorg do driver dummy (scripts/with-xorg-dummy)";
        testing::dummy0Principal();
        motor = std::make_unique<MotorDeSessoes>();
    }
    void TearDown() override {
        // An engine whose X server stopped answering waits on it for good:
        // it is left behind, and goes with the process.
        if (servidorPreso)
            (void)motor.release();
        motor.reset();
    }

    // Waits until the display of the session that ended is gone; false when
    // it stays or the X server stops answering. The engine waits a while
    // after each removal before it creates the next display, a pause this
    // test, which counts outputs, has no use for: it is skipped.
    bool esperarARemocao(int monitoresAntes) {
        const auto prazo = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            const auto r = retrato();
            if (!r) {
                servidorPreso = true;
                return false;
            }
            if (r->monitores == monitoresAntes && DisplayVirtual::remocoesEmCurso().ler() == 0)
                break;
            if (std::chrono::steady_clock::now() > prazo)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        DisplayVirtual::ultimaRemocaoNs().gravar(0);
        return true;
    }

    std::unique_ptr<MotorDeSessoes> motor;
    bool servidorPreso = false;
};

TEST_F(XorgDummySessoes, VinteECincoTabletsSeguidosTemDisplayEDevolvemORandR) {
    const auto antes = retrato();
    ASSERT_TRUE(antes);
    std::optional<Retrato> depoisDoPrimeiro;
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE("sessão " + std::to_string(i + 1));
        auto tablet = motor->conectar();
        tablet->dizerHello(1280, 800);
        const auto byes = tablet->esperarQuadroOuBye(20s);
        ASSERT_TRUE(byes.empty()) << byes.front().text;
        ASSERT_GT(tablet->quadrosAteAgora(), 0);
        const auto acesa = retrato();
        ASSERT_TRUE(acesa);
        EXPECT_EQ(acesa->monitores, antes->monitores + 1);

        tablet->dizer(ScreenFrameType::bye, ScreenBye(ScreenByeCode::normal, "").encode());
        ASSERT_TRUE(esperarARemocao(antes->monitores)) << "o display ficou";
        const auto depois = retrato();
        ASSERT_TRUE(depois);
        // Lit outputs, our modes and the screen as before the first tablet.
        EXPECT_EQ(depois->monitores, antes->monitores) << depois->texto();
        EXPECT_EQ(depois->modosNossos, antes->modosNossos) << depois->texto();
        EXPECT_EQ(depois->tela, antes->tela) << depois->texto();
        // The dummy driver calls an output connected for good once it was
        // lit: the first tablet may leave one more connected output (with the
        // driver's modes), and every later one takes that same output again.
        EXPECT_LE(depois->conectadas, antes->conectadas + 1) << depois->texto();
        if (!depoisDoPrimeiro)
            depoisDoPrimeiro = depois;
        else
            EXPECT_EQ(*depois, *depoisDoPrimeiro)
                << depois->texto() << " depois do primeiro: " << depoisDoPrimeiro->texto();
    }
}

// What the process holds, for comparing before and after sessions.
struct Recursos {
    testing::OpenDescriptors descritores;
    int linhas = 0;
    double rssMb = 0;

    std::string texto() const {
        return "descritores=" + descritores.text() + " linhas=" + std::to_string(linhas) +
               " rss_mb=" + decimal(rssMb, 1);
    }
};

Recursos recursosAgora() {
    return {testing::openDescriptors(), testing::threadCount(), memoriaResidenteMb()};
}

// The sessions' last threads (an encoder closing) end a moment after the
// display went: waits, bounded, until no more threads than `antes` run and,
// unless only those count, no descriptor is held beyond `antes`.
Recursos recursosAssentados(const Recursos& antes, bool soLinhas = false) {
    const auto prazo = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const auto r = recursosAgora();
        bool assentado = r.linhas <= antes.linhas;
        if (!soLinhas) {
            assentado = assentado && r.descritores.total <= antes.descritores.total;
            for (const auto& [tipo, n] : r.descritores.byKind)
                assentado = assentado && n <= antes.descritores.of(tipo);
        }
        if (assentado || std::chrono::steady_clock::now() > prazo)
            return r;
        std::this_thread::sleep_for(50ms);
    }
}

TEST_F(XorgDummySessoes, VinteTabletsSeguidosNaoDeixamDescritoresLinhasNemMemoria) {
    const auto antes = retrato();
    ASSERT_TRUE(antes);
    // Paired, not invited: each one is let in at the computer, as the app's
    // prompt does.
    motor->permitir = true;
    const auto sessao = [&](int n) {
        SCOPED_TRACE("sessão " + std::to_string(n));
        auto tablet = motor->conectar(ScreenAuthorization::needsConsent());
        tablet->dizerHello(1280, 800);
        const auto byes = tablet->esperarQuadroOuBye(20s);
        ASSERT_TRUE(byes.empty()) << byes.front().text;
        ASSERT_GT(tablet->quadrosAteAgora(), 0);
        tablet->dizer(ScreenFrameType::bye, ScreenBye(ScreenByeCode::normal, "").encode());
        ASSERT_TRUE(esperarARemocao(antes->monitores)) << "o display ficou";
    };
    const auto antesDaPrimeira = recursosAgora();
    // The first session also opens what the process keeps for every later one
    // (the engine's event loop, the shared X connection): counted from there.
    sessao(0);
    if (HasFatalFailure())
        return;
    const auto inicio = recursosAssentados(antesDaPrimeira, true);
    constexpr int sessoes = 20;
    for (int n = 1; n <= sessoes; ++n) {
        sessao(n);
        if (HasFatalFailure())
            return;
    }
    const auto fim = recursosAssentados(inicio);
    std::printf("antes da primeira sessão: %s\ndepois da primeira: %s\ndepois de mais %d: %s\n",
                antesDaPrimeira.texto().c_str(), inicio.texto().c_str(), sessoes,
                fim.texto().c_str());
    // Every kind on its own: an eventfd left over is an encoder's turn or a
    // capture's stop that outlived its session, a socket a capture's X
    // connection, a thread a capture or an encoder still running.
    for (const auto& tipo : {"eventfd", "socket", "pipe"})
        EXPECT_EQ(fim.descritores.of(tipo), inicio.descritores.of(tipo))
            << tipo << " " << fim.texto() << " no início: " << inicio.texto();
    EXPECT_LE(fim.descritores.total, inicio.descritores.total + 2)
        << fim.texto() << " no início: " << inicio.texto();
    EXPECT_LE(fim.linhas, inicio.linhas) << fim.texto() << " no início: " << inicio.texto();
    EXPECT_LE(fim.rssMb, inicio.rssMb + 4) << fim.texto() << " no início: " << inicio.texto();
}

TEST_F(XorgDummySessoes, CinquentaTabletsDeTresPorTresNaoPrendemOServidorX) {
    const auto antes = retrato();
    ASSERT_TRUE(antes);
    AbridorDeConexoes abridor(servidorPreso);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE("tablet " + std::to_string(i + 1));
        auto tablet = motor->conectar();
        tablet->dizerHello(3, 3);
        // The display opens and the encoder refuses a 2×2 stream.
        const auto byes = tablet->esperarQuadroOuBye(20s);
        // `xrandr` must get its answer after every one.
        ASSERT_TRUE(esperarARemocao(antes->monitores))
            << (servidorPreso ? "o xrandr não teve resposta do servidor X em 10 s"
                              : "o display ficou");
        ASSERT_EQ(byes.size(), 1u);
        EXPECT_EQ(byes[0].code, static_cast<std::uint8_t>(ScreenByeCode::internalError))
            << byes[0].text;
    }
    const auto depois = retrato();
    ASSERT_TRUE(depois);
    EXPECT_EQ(depois->monitores, antes->monitores);
    EXPECT_EQ(depois->modosNossos, antes->modosNossos);
}

}  // namespace
}  // namespace quorveline
