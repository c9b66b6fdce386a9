// Every BYE the host decides reaches the tablet before the channel closes:
// refusals of the hello, messages out of order and streams the frame decoder
// refuses, each played many times by a tablet written in Python over the real
// control server's hand-over, against the real host and sessions on a
// synthetic screen. A well-behaved tablet is served afterwards.
#include <gtest/gtest.h>

#include "QuorvelineScreen/host/agendador_real.h"
#include "QuorvelineScreen/host/screen_host.h"
#include "QuorvelineScreen/monitor/monitor_virtual.h"
#include "QuorvelineScreen/session/fabrica_de_sessao.h"
#include "QuorvelineScreen/sondas/dubles_de_tela.h"
#include "QuorvelineScreen/touch/injetor_de_eventos.h"
#include "fakes/motor_em_linhas.h"
#include "fakes/python_tls_fixture.h"
#include "fakes/tablet_em_processo.h"

namespace quorveline {
namespace {

using json::Json;

// The real host and sessions on threads of their own; the screen is the
// self-test's synthetic one, so no display is needed.
struct MotorSintetico : testing::MotorEmLinhas {
    MotorSintetico() {
        const auto executor = io.get_executor();
        auto recursos = std::make_shared<RecursosSinteticos>();
        DependenciasDoMotor dep;
        dep.agendador = std::make_shared<AgendadorReal>(executor);
        dep.permissoes = std::make_shared<PermissoesConcedidas>();
        dep.injetor = std::make_shared<InjetorDeEventos>(executor, std::make_shared<DestinoMudo>());
        dep.estenderDisponivel = [] { return true; };
        dep.acordarTela = [] {};
        dep.sessao = fabricaDeSessaoReal(executor);
        dep.monitor = [executor, recursos, agendador = dep.agendador](
                          std::function<void(const EstadoDoMonitor&)> aoMudar,
                          std::function<bool()>) -> std::shared_ptr<MonitorDoHost> {
            PoliticaDeCortesia politica;
            politica.vigiarCursor = false;
            PonteiroDoMonitor semPonteiro{[] { return std::optional<Ponto>(); }, [](Ponto) {},
                                          [](std::uint32_t) { return Retangulo{}; }};
            return MonitorVirtual::criar(executor, recursos, agendador, std::move(politica),
                                         std::move(aoMudar), std::move(semPonteiro));
        };
        ScreenConfig config;
        config.touchEnabled = false;
        config.csvPerFrame = false;
        ligar(
            config,
            [](const ScreenConsentRequest&, std::function<void(ScreenConsentAnswer)> responder) {
                responder(ScreenConsentAnswer::allow);
                return std::function<void()>([] {});
            },
            std::move(dep));
        rodar();
    }
};

Json helloEmJson(std::int64_t proto = 1) {
    return testing::helloDeTabletAvc(1280, 800, proto).toJson();
}

struct DespedidaDoHost : testing::PythonTlsFixture {
    void SetUp() override {
        PythonTlsFixture::SetUp();
        harness->trust(fingerprint, "Tablet de teste");
        motor = std::make_unique<MotorSintetico>();
    }
    void TearDown() override {
        motor.reset();
        harness.reset();
    }

    // Opens the screen channel `id` and hands the server's offer to the host.
    void abrirCanal(const std::string& id) {
        connect(id);
        peer.call({{"op", "screen_hello"}, {"id", id}});
        const Json ack = recv(id);
        ASSERT_EQ(ack["message"]["type"], "session.hello_ack") << ack.dump();
        ++canais;
        ASSERT_TRUE(harness->waitForEvents<server_event::ScreenChannel>(canais));
        motor->host->accept(harness->eventsOf<server_event::ScreenChannel>().at(canais - 1).offer);
    }

    // What the channel brought up to its end: "BYE <code> <text>", then
    // "eof"; the heartbeat and state messages are left out.
    std::vector<std::string> despedida(const std::string& id) {
        std::vector<std::string> itens;
        for (;;) {
            const Json a = peer.call({{"op", "recv"}, {"id", id}, {"timeout", 5}, {"hex", true}});
            if (a.value("eof", false)) {
                itens.push_back("eof");
                return itens;
            }
            if (a.value("timeout", false)) {
                itens.push_back("sem fim em 5 s");
                return itens;
            }
            if (a.value("frame_type", 0) == ScreenFrameType::bye)
                itens.push_back("BYE " + std::to_string(a.value("code", -1)) + " " +
                                a.value("text", ""));
        }
    }

    std::unique_ptr<MotorSintetico> motor;
    std::size_t canais = 0;
};

std::string cabecalho(std::uint8_t tipo, std::uint32_t anunciado) {
    const Bytes b{
        static_cast<std::uint8_t>(anunciado >> 24), static_cast<std::uint8_t>(anunciado >> 16),
        static_cast<std::uint8_t>(anunciado >> 8), static_cast<std::uint8_t>(anunciado), tipo};
    return testing::hexOf(b);
}

TEST_F(DespedidaDoHost, CadaRecusaEErroDeEnquadramentoChegaComSeuByeAntesDoFecho) {
    struct Caso {
        const char* nome;
        // What the tablet sends once its channel is open.
        Json comando;
        // The BYE it must get; a text ending in ':' is a prefix.
        std::string bye;
    };
    Json helloSemTamanho = helloEmJson();
    helloSemTamanho.erase("widthPx");
    const std::vector<Caso> casos = {
        {"proto 2",
         {{"op", "send"}, {"type", "screen.hello"}, {"payload", helloEmJson(2)}},
         "BYE 2 proto 2 incompatível; o Mac fala 1"},
        {"hello inválido",
         {{"op", "send"}, {"type", "screen.hello"}, {"payload", helloSemTamanho}},
         "BYE 3 screen.hello invalido:"},
        {"PING do tablet",
         {{"op", "frame"}, {"frame_type", ScreenFrameType::ping}, {"data_hex", "0000000000000001"}},
         "BYE 3 mensagem fora de ordem"},
        {"INPUT de 9000 bytes",
         {{"op", "raw"}, {"data_hex", cabecalho(ScreenFrameType::input, 9000)}},
         "BYE 3 tipo 0x40 anuncia 9000 bytes, acima de 256"},
        {"JSON de 65537 bytes",
         {{"op", "raw"}, {"data_hex", cabecalho(ScreenFrameType::json, 65537)}},
         "BYE 3 tipo 0x1 anuncia 65537 bytes, acima de 65536"},
        {"FRAME_STATS de 39 bytes",
         {{"op", "raw"}, {"data_hex", cabecalho(ScreenFrameType::frameStats, 39)}},
         "BYE 3 tipo 0x14 anuncia 39 bytes, abaixo de 40"},
    };
    constexpr int tentativas = 30;
    for (const auto& caso : casos) {
        int certas = 0;
        std::string primeiraFalha;
        for (int i = 0; i < tentativas; ++i) {
            const std::string id = "t" + std::to_string(canais);
            abrirCanal(id);
            Json comando = caso.comando;
            comando["id"] = id;
            const Json enviado = peer.call(comando);
            ASSERT_EQ(enviado.value("ok", false), true) << enviado.dump();
            const auto itens = despedida(id);
            const bool prefixo = caso.bye.back() == ':';
            const bool certo = itens.size() == 2 && itens[1] == "eof" &&
                               (prefixo ? itens[0].rfind(caso.bye, 0) == 0 : itens[0] == caso.bye);
            certas += certo ? 1 : 0;
            if (!certo && primeiraFalha.empty())
                primeiraFalha = Json(itens).dump();
            close(id);
        }
        EXPECT_EQ(certas, tentativas) << caso.nome << "; primeira falha: " << primeiraFalha;
    }

    // The host still serves a tablet that behaves.
    abrirCanal("bom");
    const Json iniciou =
        peer.call({{"op", "screen_stream"}, {"id", "bom"}, {"hello", helloEmJson()}});
    ASSERT_EQ(iniciou.value("ok", false), true) << iniciou.dump();
    const Json registro = peer.call(
        {{"op", "screen_log"}, {"id", "bom"}, {"wait_for", "state streaming"}, {"timeout", 20}});
    EXPECT_TRUE(registro.value("found", false)) << registro.dump();
    peer.call({{"op", "screen_bye"}, {"id", "bom"}, {"code", 0}});
}

}  // namespace
}  // namespace quorveline
