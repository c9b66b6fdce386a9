// Tablet after tablet on the real engine and Xorg's dummy driver: each gets
// its virtual display and gives RandR back as it found it, and none leaves the
// X server unable to answer. The tablets are in-process channels; RandR is
// read with `xrandr`. Skipped outside scripts/with-xorg-dummy; by hand:
//   scripts/with-xorg-dummy build-test/QuorvelineScreen/screen_tests
//       --gtest_filter=XorgDummySessoes.*
#include <gtest/gtest.h>

#include <X11/Xlib.h>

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
#include "fakes/motor_em_linhas.h"
#include "fakes/tablet_em_processo.h"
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

// The real engine of this desktop on threads of its own.
struct MotorDeSessoes : testing::MotorEmLinhas {
    MotorDeSessoes() {
        pausaAoDesligar = 300ms;
        ScreenConfig config;
        config.touchEnabled = false;
        ligar(
            config, testing::semConsentimento(),
            dependenciasDoDesktop(io.get_executor(), nullptr, std::make_shared<MemoryDefaults>()));
        rodar();
    }

    std::shared_ptr<TabletEmMemoria> conectar() {
        auto tablet = std::make_shared<TabletEmMemoria>();
        TrustedPeer peer;
        peer.deviceId = "tablet-seguido";
        peer.displayName = "Tablet seguido";
        host->aceitar(tablet, peer, ScreenTransportKind::wifi, std::nullopt,
                      ScreenAuthorization::invite(
                          Uuid::parse("6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9").value()));
        return tablet;
    }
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
