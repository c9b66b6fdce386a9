// A real session on Xorg's dummy driver: the virtual monitor, X11 capture and
// x264 behind it, a tablet played by a channel that answers every frame.
// Skipped outside scripts/with-xorg-dummy; by hand:
//   scripts/with-xorg-dummy build-cc/QuorvelineScreen/screen_tests --gtest_filter=XorgDummySessao.*
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineScreen/display/limites_do_display.h"
#include "QuorvelineScreen/host/agendador_real.h"
#include "QuorvelineScreen/monitor/monitor_real.h"
#include "QuorvelineScreen/session/sessao.h"
#include "QuorvelineScreen/touch/injetor_de_eventos.h"
#include "QuorvelineScreen/touch/x11/destino_xtest.h"
#include "fakes/motor_em_linhas.h"
#include "fakes/sessao_de_tablet.h"
#include "fakes/tablet_em_processo.h"
#include "support/subprocess.h"

namespace quorveline {
namespace {

// The tablet's side: keeps what arrives, completes every write at once and
// answers each FRAME with its statistics, as a fast tablet would.
class TabletNoCanal final : public testing::TabletEmProcesso {
  public:
    bool esperar(const std::function<bool()>& pronto, double segundos) {
        return TabletEmProcesso::esperar(
            pronto, std::chrono::milliseconds(static_cast<int>(segundos * 1000)));
    }

    std::vector<std::string> itens;
    Bytes video;

  private:
    void anotar(std::uint8_t tipo, const Bytes& payload) override {
        if (tipo == ScreenFrameType::json) {
            const auto env = ControlMessage::peek(payload);
            const auto j = json::parse(std::string(payload.begin(), payload.end()));
            itens.push_back(env.envelope.type == "screen.state"
                                ? "state " + j["payload"]["state"].get<std::string>()
                                : env.envelope.type);
        } else if (tipo == ScreenFrameType::codecConfig) {
            itens.push_back("CODEC_CONFIG");
            video.insert(video.end(), payload.begin(), payload.end());
        } else if (tipo == ScreenFrameType::frame) {
            const auto h = ScreenFrameHeader::decode(payload);
            itens.push_back("FRAME " + std::to_string(h.frameId) + " flags " +
                            std::to_string(h.flags));
            video.insert(video.end(), payload.begin() + 32, payload.end());
        } else if (tipo == ScreenFrameType::bye) {
            itens.push_back("BYE");
        }
    }
};

int monitoresNoXrandr() {
    const auto saida = testing::runProcess({"xrandr", "--listmonitors"}, true).output;
    std::smatch m;
    return std::regex_search(saida, m, std::regex("Monitors: (\\d+)")) ? std::stoi(m[1]) : -1;
}

TEST(XorgDummySessao, SessaoRealTransmiteDecodificavelEInjetaOToque) {
    if (!testing::xorgDummyAtivo())
        GTEST_SKIP() << "só no Xorg do driver dummy (scripts/with-xorg-dummy)";
    testing::dummy0Principal();
    testing::LinhasDeIo linhas;
    linhas.rodar();
    auto& io = linhas.io;

    auto agendador = std::make_shared<AgendadorReal>(io.get_executor());
    auto monitor =
        fabricaDeMonitorReal(io.get_executor(), agendador, std::make_shared<MemoryDefaults>(),
                             false)([](const EstadoDoMonitor&) {}, [] { return false; });
    auto canal = std::make_shared<TabletNoCanal>();
    auto toque = std::make_shared<EstadoDoToque>();
    toque->ligado.gravar(true);
    std::shared_ptr<DestinoDeEventosDeMouse> destino = DestinoXTest::abrir();
    ASSERT_TRUE(destino);
    std::mutex mFim;
    std::optional<MotivoDeFim> fim;
    auto p =
        testing::parametrosDoTablet(1, "tablet-xorg", "Tab X", canal, toque,
                                    std::make_shared<InjetorDeEventos>(io.get_executor(), destino));
    p.ganchos.terminou = [&](auto, const MotivoDeFim& m, auto) {
        std::lock_guard l(mFim);
        fim = m;
    };
    AmbienteDaSessao amb;
    amb.tempo = tempoDaSessaoReal(io.get_executor());
    auto sessao = Sessao::criar(p, amb);
    sessao->iniciar();

    sessao->transmitir(ScreenMode::extend, testing::pedidoDe1280x800("tablet-xorg", "Tab X"), 1,
                       monitor);
    ASSERT_TRUE(canal->esperar(
        [&] { return canal->itens.size() >= 5 && canal->itens.back() == "state streaming"; }, 120))
        << ::testing::PrintToString(canal->itens);
    {
        std::lock_guard l(canal->m);
        EXPECT_EQ(std::vector<std::string>(canal->itens.begin(), canal->itens.begin() + 5),
                  (std::vector<std::string>{"state preparing-display", "screen.session",
                                            "CODEC_CONFIG", "FRAME 0 flags 1", "state streaming"}));
    }
    // Animate part of the virtual output until the tablet has had sixty
    // frames, however long a loaded machine takes to capture and encode them;
    // the bound, in repaints rather than time, only guards against a capture
    // that stopped.
    constexpr int quadrosAnimados = 60;
    constexpr int repinturasNoMaximo = 7500;
    auto tela = monitor->telaAtual();
    ASSERT_TRUE(tela && tela->displayID());
    const auto limites = LimitesDoDisplay::criar(*tela->displayID())->limites();
    Display* x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x);
    const auto raiz = DefaultRootWindow(x);
    GC gc = XCreateGC(x, raiz, 0, nullptr);
    const auto inicioDaAnimacao = std::chrono::steady_clock::now();
    for (int i = 0; canal->quadrosAteAgora() < quadrosAnimados; ++i) {
        ASSERT_LT(i, repinturasNoMaximo)
            << "só " << canal->quadrosAteAgora() << " quadros em " << i << " repinturas";
        XSetForeground(x, gc, (i * 0x10305) & 0xFFFFFF);
        XFillRectangle(x, raiz, gc, static_cast<int>(limites.x) + (i * 7) % 400,
                       static_cast<int>(limites.y) + 100, 200, 200);
        XFlush(x);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::printf(
        "%d quadros animados em %.1f s\n", canal->quadrosAteAgora(),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - inicioDaAnimacao).count());
    // A key-frame request is served by the next frame handed to the encoder.
    std::size_t antes = 0;
    {
        std::lock_guard l(canal->m);
        antes = canal->itens.size();
    }
    canal->aoReceber(ScreenWireItem::frame(ScreenFrameType::requestIdr, {0}), 0);
    // The screen keeps changing until the key frame is seen, so that frames
    // keep reaching the encoder on a slow machine too.
    const auto chaveVista = [&] {
        for (auto i = antes; i < canal->itens.size(); ++i)
            if (std::regex_search(canal->itens[i], std::regex("^FRAME \\d+ flags [13]$")))
                return true;
        return false;
    };
    bool comChave = false;
    for (int i = 0; i < 1000 && !comChave; ++i) {
        XFillRectangle(x, raiz, gc, static_cast<int>(limites.x) + 600, static_cast<int>(limites.y),
                       50 + i % 50, 50);
        XFlush(x);
        comChave = canal->esperar(chaveVista, 0.1);
    }
    ASSERT_TRUE(comChave) << "nenhum quadro-chave depois do pedido";
    {
        // At most one frame in the encoder's hands went out before the key frame.
        std::lock_guard l(canal->m);
        std::vector<std::string> frames;
        for (auto i = antes; i < canal->itens.size(); ++i)
            if (canal->itens[i].rfind("FRAME", 0) == 0)
                frames.push_back(canal->itens[i]);
        std::size_t k = 0;
        while (k < frames.size() && !std::regex_search(frames[k], std::regex("flags [13]$")))
            ++k;
        EXPECT_LE(k, 2u) << ::testing::PrintToString(frames);
    }
    XFreeGC(x, gc);

    // A touch at the middle of the picture puts the pointer at the output's centre.
    ScreenInputEvent e;
    e.action = ScreenInputAction::move;
    e.x = 32768;
    e.y = 32768;
    canal->aoReceber(ScreenWireItem::frame(ScreenFrameType::input, e.encode()),
                     MonotonicEngineClock::shared()->nanos());
    // The injector posts on its own time: the pointer is polled until it
    // arrives, for 30 s at most.
    int rx = 0, ry = 0;
    const auto noCentro = [&] {
        Window r, c;
        int wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(x, raiz, &r, &c, &rx, &ry, &wx, &wy, &mask);
        return std::abs(rx - (limites.x + limites.largura / 2)) <= 2 &&
               std::abs(ry - (limites.y + limites.altura / 2)) <= 2;
    };
    for (int i = 0; i < 300 && !noCentro(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XCloseDisplay(x);
    EXPECT_NEAR(rx, limites.x + limites.largura / 2, 2);
    EXPECT_NEAR(ry, limites.y + limites.altura / 2, 2);

    // The tablet pauses: the display stays for the courtesy.
    canal->aoReceber(ScreenWireItem::frame(ScreenFrameType::bye,
                                           ScreenBye(ScreenByeCode::paused, "pausa").encode()),
                     0);
    {
        std::lock_guard l(mFim);
        EXPECT_EQ(fim, MotivoDeFim::byeRecebido(9));
    }
    monitor->soltar(1, 60.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(monitoresNoXrandr(), 2);

    Bytes video;
    int quadros = 0;
    {
        std::lock_guard l(canal->m);
        video = canal->video;
        quadros = canal->quadros;
    }
    EXPECT_GE(quadros, quadrosAnimados);
    const auto arquivo = std::filesystem::temp_directory_path() /
                         ("sessao-xorg-" + std::to_string(::getpid()) + ".h264");
    {
        std::ofstream f(arquivo, std::ios::binary);
        f.write(reinterpret_cast<const char*>(video.data()),
                static_cast<std::streamsize>(video.size()));
    }
    const auto probe = testing::runProcess(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_read_frames,width,height", "-of", "csv=p=0", arquivo.string()},
        true);
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(probe.output, m, std::regex(R"((\d+),(\d+),(\d+))")))
        << probe.output;
    EXPECT_EQ(m[1], "1280");
    EXPECT_EQ(m[2], "800");
    EXPECT_EQ(std::stoi(m[3]), quadros);
    std::filesystem::remove(arquivo);

    monitor->encerrar(0.9);
    sessao.reset();
    linhas.parar();
}

}  // namespace
}  // namespace quorveline
