// A tablet invited over Wi-Fi streams from the real engine on Xorg's dummy
// driver: the control server on loopback TLS sends the invitation, the tablet
// (Python, screen_tablet.py) opens the screen channel with its token, the
// host admits it and a real session drives the virtual monitor, X11 capture
// and x264. What the tablet writes goes through ffmpeg and ffprobe; the
// touch through XTest; the courtesy after a pause runs on a manual clock.
// Skipped outside scripts/with-xorg-dummy; by hand:
//   scripts/with-xorg-dummy build-cc/QuorvelineScreen/screen_tests
//       --gtest_filter=XorgDummyConvite.*
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineScreen/host/screen_host.h"
#include "QuorvelineScreen/monitor/monitor_real.h"
#include "fakes/motor_em_linhas.h"
#include "fakes/python_tls_fixture.h"
#include "fakes/tablet_em_processo.h"
#include "support/subprocess.h"

namespace quorveline {
namespace {

using json::Json;
using namespace std::chrono_literals;

struct SaidaNoXrandr {
    std::string nome;
    int largura = 0, altura = 0, x = 0, y = 0;
};

// The monitors `xrandr --listmonitors` lists, as " 1: +NAME 1280/339x800/212+1920+0  NAME".
std::vector<SaidaNoXrandr> saidasDoXrandr() {
    const auto texto = testing::runProcess({"xrandr", "--listmonitors"}, true).output;
    static const std::regex linha(R"(\d+: \+\*?(\S+) (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+))");
    std::vector<SaidaNoXrandr> saidas;
    for (std::sregex_iterator it(texto.begin(), texto.end(), linha), fim; it != fim; ++it)
        saidas.push_back({(*it)[1], std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]),
                          std::stoi((*it)[5])});
    return saidas;
}

// The output the virtual display took: any but the main one.
std::optional<SaidaNoXrandr> saidaVirtual() {
    for (const auto& s : saidasDoXrandr())
        if (s.nome != "DUMMY0")
            return s;
    return std::nullopt;
}

bool aguardarAte(const std::function<bool()>& pronto, std::chrono::milliseconds limite) {
    const auto prazo = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < prazo) {
        if (pronto())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return pronto();
}

// The real engine of this desktop on threads of its own, with the host's and
// the monitor's deadlines on a manual clock the test moves.
struct MotorNoXorg : testing::MotorEmLinhas {
    std::shared_ptr<AgendadorManual> relogio = std::make_shared<AgendadorManual>(
        std::chrono::time_point_cast<Instante::duration>(std::chrono::system_clock::now()));
    testing::Collector<ScreenPhase> fases;
    testing::Collector<ScreenSessionSummary> resumos;

    MotorNoXorg() {
        pausaAoDesligar = 300ms;
        auto memoria = std::make_shared<MemoryDefaults>();
        auto dep = dependenciasDoDesktop(io.get_executor(), nullptr, memoria);
        dep.agendador = relogio;
        dep.monitor = fabricaDeMonitorReal(io.get_executor(), relogio, memoria);
        ScreenConfig config;
        config.touchEnabled = true;
        ligar(config, testing::semConsentimento(), std::move(dep));
        host->events().attach(inlinePoster(), [this](const ScreenEvent& e) {
            if (const auto* f = std::get_if<ScreenEvent::Phase>(&e.value))
                fases.add(f->phase);
            if (const auto* r = std::get_if<ScreenEvent::Summary>(&e.value))
                resumos.add(r->summary);
        });
        rodar();
    }
    // The events reach the collectors until the threads stop.
    ~MotorNoXorg() { desligar(); }
};

struct XorgDummyConvite : testing::PythonTlsFixture {
    void SetUp() override {
        if (!testing::xorgDummyAtivo())
            GTEST_SKIP() << "só no Xorg do driver dummy (scripts/with-xorg-dummy)";
        testing::dummy0Principal();
        PythonTlsFixture::SetUp();
        harness->trust(fingerprint, "Tablet de teste");
        motor = std::make_unique<MotorNoXorg>();
        pasta = std::filesystem::temp_directory_path() /
                ("sessao-convite-" + std::to_string(::getpid()));
        std::filesystem::create_directories(pasta);
    }
    void TearDown() override {
        motor.reset();
        harness.reset();
        std::error_code ignorado;
        std::filesystem::remove_all(pasta, ignorado);
    }

    Json chamar(Json comando) {
        comando["id"] = "s";
        return peer.call(comando);
    }

    std::unique_ptr<MotorNoXorg> motor;
    std::filesystem::path pasta;
};

TEST_F(XorgDummyConvite, StreamsDecodableVideoAnswersTouchAndKeepsTheDisplayThroughThePause) {
    // The tablet's control link announces it can be a monitor; the computer invites it.
    connect("c");
    peer.call({{"op", "hello"}, {"id", "c"}, {"fields", {{"capabilities", {"screen.client"}}}}});
    ASSERT_EQ(recvControl("c")["message"]["type"], "session.hello_ack");
    const ScreenInvitePayload convite =
        harness->server->sendScreenInvite(deviceId, ScreenMode::extend).get();
    const Json chegou = recvControl("c");
    ASSERT_EQ(chegou["message"]["type"], "screen.invite") << chegou.dump();
    const std::string token = chegou["message"]["payload"]["token"];
    EXPECT_EQ(token, convite.token);
    send("c", "screen.invite_response", {{"screenId", convite.screenId}, {"accepted", true}});

    // With the invitation's token it opens the screen channel; the server's
    // offer goes to the host as the app hands it over.
    connect("s");
    peer.call({{"op", "screen_hello"}, {"id", "s"}, {"token", token}});
    ASSERT_EQ(recvControl("s")["message"]["type"], "session.hello_ack");
    ASSERT_TRUE(harness->waitForEvents<server_event::ScreenChannel>(1));
    auto oferta = harness->eventsOf<server_event::ScreenChannel>().at(0).offer;
    EXPECT_EQ(oferta.transport.kind(), ScreenTransportKind::wifi);
    motor->host->accept(std::move(oferta));

    const auto hello = testing::helloDeTabletAvc();
    const auto video = pasta / "tablet.h264";
    const Json iniciou =
        chamar({{"op", "screen_stream"},
                {"hello", hello.toJson()},
                {"out", video.string()},
                {"pipe",
                 {"ffmpeg", "-hide_banner", "-v", "error", "-stats", "-xerror", "-f", "h264", "-i",
                  "-", "-fps_mode", "passthrough", "-f", "null", "-"}}});
    ASSERT_EQ(iniciou.value("ok", false), true) << iniciou.dump();
    Json registro =
        chamar({{"op", "screen_log"}, {"wait_for", "state streaming"}, {"timeout", 60}});
    ASSERT_TRUE(registro.value("found", false)) << registro.dump();
    ASSERT_GE(registro["items"].size(), 5u);
    const std::vector<std::string> primeiros(registro["items"].begin(),
                                             registro["items"].begin() + 5);
    EXPECT_EQ(primeiros,
              (std::vector<std::string>{"state preparing-display", "screen.session", "CODEC_CONFIG",
                                        "FRAME 0 flags 1", "state streaming"}));
    ASSERT_FALSE(registro["messages"].empty());
    const Json sessao = registro["messages"][0]["payload"];
    EXPECT_EQ(sessao["width"], 1280);
    EXPECT_EQ(sessao["height"], 800);
    EXPECT_TRUE(motor->fases.waitFor([](const std::vector<ScreenPhase>& fs) {
        return std::any_of(fs.begin(), fs.end(), [](const ScreenPhase& f) {
            return f.kind == ScreenPhase::Kind::streaming;
        });
    }));

    std::optional<SaidaNoXrandr> saida;
    ASSERT_TRUE(aguardarAte([&] { return (saida = saidaVirtual()).has_value(); }, 30s));

    // Ten seconds of a 60 Hz client on part of the virtual output; halfway
    // through, the tablet asks for a key frame.
    const std::string animador =
        std::string(QUORVELINE_SOURCE_DIR) + "/QuorvelineScreen/tests/python/animar_saida.py";
    testing::ChildProcess animacao({"/usr/bin/python3", animador, std::to_string(saida->x + 100),
                                    std::to_string(saida->y + 100), "480", "360", "10"});
    std::this_thread::sleep_for(5s);
    const Json pedido = chamar({{"op", "screen_idr"}});
    ASSERT_EQ(pedido.value("ok", false), true) << pedido.dump();
    const auto pintou = animacao.wait(60s);
    EXPECT_EQ(pintou.exitCode, 0) << pintou.output;
    const Json saidas = chamar({{"op", "screen_close_outputs"}});

    // ffmpeg decoded every frame the tablet wrote, without an error line.
    EXPECT_EQ(saidas["exit"], 0) << saidas.dump();
    const std::string erros = saidas.value("stderr", "");
    std::string semProgresso;
    int decodificados = -1;
    {
        std::istringstream linhas(std::regex_replace(erros, std::regex("\r"), "\n"));
        static const std::regex progresso(R"(^frame=\s*(\d+))");
        for (std::string l; std::getline(linhas, l);) {
            std::smatch m;
            if (std::regex_search(l, m, progresso))
                decodificados = std::stoi(m[1]);
            else if (!l.empty())
                semProgresso += l + "\n";
        }
    }
    EXPECT_EQ(semProgresso, "");
    EXPECT_EQ(decodificados, saidas["pipe_frames"].get<int>());
    // Capture follows the screen's changes and coalesces those it cannot keep
    // up with, so how many of the 600 paints become frames depends on the
    // machine (the session bench measures it). What must hold anywhere: the
    // stream carried the animation, and every frame the tablet got decoded.
    EXPECT_EQ(static_cast<std::size_t>(decodificados), saidas["frames"].size());
    EXPECT_GE(decodificados, 2) << pintou.output;

    // The key frame answers the request within one frame interval: frames
    // captured before the request went out may still be in the encoder or on
    // the link, but of those captured after it at most one (captured while
    // the request travelled) precedes the key frame. Captures and the request
    // share this machine's monotonic clock.
    const auto probe =
        testing::runProcess({"ffprobe", "-v", "error", "-show_frames", "-show_entries",
                             "frame=key_frame", "-of", "csv=p=0", video.string()},
                            true);
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    std::vector<int> chaves;
    {
        std::istringstream linhas(probe.output);
        for (std::string l; std::getline(linhas, l);)
            if (!l.empty())
                chaves.push_back(l[0] == '1' ? 1 : 0);
    }
    const auto& quadros = saidas["frames"];
    ASSERT_EQ(chaves.size(), quadros.size());
    const std::int64_t tPedido = pedido["t_ns"];
    const auto msDesde = [tPedido](const Json& t) {
        return static_cast<double>(t.get<std::int64_t>() - tPedido) / 1e6;
    };
    std::size_t chave = pedido["frames_before"];
    std::size_t capturadosDepois = 0;
    std::string trilha;
    for (; chave < chaves.size() && !chaves[chave]; ++chave) {
        capturadosDepois += quadros[chave][3].get<std::int64_t>() > tPedido ? 1 : 0;
        trilha +=
            " " + quadros[chave][0].dump() + "@cap" + std::to_string(msDesde(quadros[chave][3]));
    }
    ASSERT_LT(chave, chaves.size()) << "nenhum quadro-chave depois do pedido";
    EXPECT_LE(capturadosDepois, 1u) << "antes da chave:" << trilha;
    EXPECT_EQ(quadros[chave][1].get<int>() & ScreenFrameFlag::key, ScreenFrameFlag::key);
    std::printf(
        "decodificados=%d; pedido de IDR: chave capturada %+.1f ms, recebida %+.1f ms "
        "depois, antes dela:%s\n",
        decodificados, msDesde(quadros[chave][3]), msDesde(quadros[chave][2]), trilha.c_str());

    // A touch in the middle of the picture puts the pointer at the output's centre.
    const Json toque = chamar({{"op", "screen_input"}, {"x", 32768}, {"y", 32768}});
    ASSERT_EQ(toque.value("ok", false), true) << toque.dump();
    const int cx = saida->x + static_cast<int>(32768.0 / 65535.0 * saida->largura);
    const int cy = saida->y + static_cast<int>(32768.0 / 65535.0 * saida->altura);
    std::string onde;
    EXPECT_TRUE(aguardarAte(
        [&] {
            onde = testing::runProcess({"xdotool", "getmouselocation"}, true).output;
            std::smatch m;
            return std::regex_search(onde, m, std::regex(R"(x:(\d+) y:(\d+))")) &&
                   std::abs(std::stoi(m[1]) - cx) <= 1 && std::abs(std::stoi(m[2]) - cy) <= 1;
        },
        30s))
        << onde << " esperado " << cx << "," << cy;

    // The tablet pauses: the phase says so and the output stays for the courtesy.
    ASSERT_EQ(chamar({{"op", "screen_bye"}, {"code", 9}, {"text", "pausa"}}).value("ok", false),
              true);
    ASSERT_TRUE(motor->fases.waitFor([](const std::vector<ScreenPhase>& fs) {
        return !fs.empty() && fs.back().kind == ScreenPhase::Kind::paused;
    })) << "fase final: "
        << (motor->fases.items().empty() ? -1 : static_cast<int>(motor->fases.items().back().kind));
    EXPECT_EQ(motor->fases.items().back().reason, ScreenPauseReason::paused);
    EXPECT_EQ(motor->fases.items().back().until, motor->relogio->agora() + 60s);
    // The tablet's PONGs and FRAME_STATS reached the summary: a round trip,
    // the tablet's stages and the touch's latency on its clock.
    ASSERT_TRUE(motor->resumos.waitForCount(1));
    const auto resumo = motor->resumos.items().at(0);
    EXPECT_EQ(resumo.endReason, "bye 9");
    EXPECT_GT(resumo.rttMs, 0) << resumo.linha;
    EXPECT_GT(resumo.total.p50Ms, 0) << resumo.linha;
    EXPECT_TRUE(resumo.touchLatency) << resumo.linha;
    // The rendered rate's 5th percentile counts idle seconds too (nothing
    // changes on the output once the animation ends, and a loaded machine
    // stretches that part), so only its presence in the line is a given.
    EXPECT_NE(resumo.linha.find(" fps_ren_p05="), std::string::npos) << resumo.linha;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(saidaVirtual());
    motor->relogio->avancar(59);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(saidaVirtual()) << "a cortesia de 60 s acabou antes";
    motor->relogio->avancar(1.5);
    EXPECT_TRUE(aguardarAte([] { return !saidaVirtual(); }, 30s))
        << "o display ficou depois da cortesia";
}

}  // namespace
}  // namespace quorveline
