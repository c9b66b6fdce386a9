// The simulated tablet over real TLS against a fake host in Python that
// replays streams the ffmpeg CLI makes: each end admits only the other's
// certificate, and what the tablet records is each scenario's exact outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "QuorvelineCore/identity/tls_credential.h"
#include "QuorvelineScreen/sondas/identidade_de_teste.h"
#include "QuorvelineScreen/sondas/tablet_simulado.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

void gravarArquivo(const std::filesystem::path& p, std::span<const std::uint8_t> b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct DesfechoDoTablet {
    ResultadoDoTablet resultado;
    int statusDoHost = -1;
};

DesfechoDoTablet rodarContraHostFalso(const std::string& cenario, bool tabletConhecido = true,
                                      const char* quadrosB = "0") {
    testing::TempDir pasta;
    const auto host = IdentidadeDeTeste::gerar();
    const auto tablet = IdentidadeDeTeste::gerar();
    const auto outro = IdentidadeDeTeste::gerar();
    gravarArquivo(pasta / "host.der", host.certificado.certificateDER());
    {
        std::ofstream chave(pasta / "host.key");
        chave << host.certificado.privateKey().privateKeyPem();
    }
    gravarArquivo(pasta / "tablet.der",
                  (tabletConhecido ? tablet : outro).certificado.certificateDER());
    const auto fluxo = (pasta / "fluxo.h264").string();
    const auto r = testing::runProcess({"ffmpeg",
                                        "-v",
                                        "error",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc=size=176x144:rate=25",
                                        "-frames:v",
                                        "8",
                                        "-c:v",
                                        "libx264",
                                        "-bf",
                                        quadrosB,
                                        "-g",
                                        "4",
                                        "-x264-params",
                                        "aud=1",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-f",
                                        "h264",
                                        fluxo},
                                       true);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto portaArq = pasta / "porta";
    testing::ChildProcess hostFalso(
        {"/usr/bin/python3",
         QUORVELINE_SOURCE_DIR "/QuorvelineScreen/tests/python/anfitriao_de_tela_falso.py",
         (pasta / "host.der").string(), (pasta / "host.key").string(),
         (pasta / "tablet.der").string(), fluxo, cenario, portaArq.string()},
        true);
    // The deadlines below only guard against a hang: python and ffmpeg may
    // take long to come up on a loaded machine.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(portaArq) && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream arq(portaArq);
    int porta = 0;
    arq >> porta;
    EXPECT_GT(porta, 0);
    DesfechoDoTablet d;
    {
        TabletSimulado t(static_cast<std::uint16_t>(porta), *tablet.identidade,
                         host.certificado.fingerprint(), ScreenHelloPayload{}, 8, nullptr);
        t.iniciar();
        const auto fim = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!t.terminou() && std::chrono::steady_clock::now() < fim)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(t.terminou());
        d.resultado = t.resultadoAtual();
    }
    d.statusDoHost = hostFalso.wait().exitCode;
    return d;
}

TEST(TabletSimulado, FluxoDoFfmpegPorTlsFixado) {
    const auto d = rodarContraHostFalso("limpo");
    EXPECT_EQ(d.statusDoHost, 0);
    EXPECT_EQ(d.resultado.falhas, std::vector<std::string>{});
    EXPECT_EQ(d.resultado.quadros, 8);
    EXPECT_EQ(d.resultado.key, 2);
    EXPECT_EQ(d.resultado.decodificados, 8);
    ASSERT_TRUE(d.resultado.sessao);
    EXPECT_EQ(d.resultado.sessao->width, 176);
}

TEST(TabletSimulado, CenariosDoHostFalso) {
    const auto segunda = rodarContraHostFalso("segunda-sessao");
    EXPECT_EQ(segunda.resultado.falhas, std::vector<std::string>{"segunda screen.session"});
    const auto bye = rodarContraHostFalso("bye-vazio");
    // The wire gives BYE at least one byte: an empty one breaks the framing,
    // which still ends the run without a code.
    EXPECT_EQ(bye.resultado.falhas,
              std::vector<std::string>{"enquadramento: tipo 0x1f anuncia 0 bytes, abaixo de 1"});
    EXPECT_EQ(bye.resultado.quadros, 1);
    EXPECT_FALSE(bye.resultado.byeRecebido);
}

// Each rule the host can break, over the wire from the fake host: the
// tablet's exact text (decoding a frame out of its place may add a
// decoder's complaint, left aside here).
TEST(TabletSimulado, RegrasQuebradasPeloHostFalso) {
    struct Caso {
        const char* cenario;
        const char* quadrosB;
        std::string primeiraFalha;
    };
    const Caso casos[] = {
        {"config-antes-da-sessao", "0", "CODEC_CONFIG antes da screen.session"},
        {"start-code-3", "0", "CODEC_CONFIG sem start code de 4 bytes"},
        {"limpo", "2", "SPS sem bitstream_restriction/max_num_reorder_frames=0"},
        {"primeiro-nao-key", "0", "primeiro FRAME não é KEY"},
        {"duas-keys-sem-config", "0", "KEY #1 sem CODEC_CONFIG antes"},
        {"ids-3-para-5", "0", "frameId 5 fora de sequência (esperado 4)"},
        {"tcap-no-mesmo-us", "0", "ptsUs não estritamente crescente no #1"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.cenario) + " bf=" + c.quadrosB);
        const auto d = rodarContraHostFalso(c.cenario, true, c.quadrosB);
        EXPECT_EQ(d.statusDoHost, 0);
        auto falhas = d.resultado.falhas;
        std::erase_if(falhas, [](const std::string& f) { return f.starts_with("decodificação"); });
        // Only the broken rule speaks (once per CODEC_CONFIG for the SPS).
        ASSERT_FALSE(falhas.empty());
        for (const auto& f : falhas)
            EXPECT_EQ(f, c.primeiraFalha);
    }
}

TEST(TabletSimulado, HostRecusaTabletNaoFixado) {
    const auto d = rodarContraHostFalso("limpo", false);
    EXPECT_NE(d.statusDoHost, 0);
    EXPECT_EQ(d.resultado.quadros, 0);
}

// A tablet that ended long before it is destroyed still lets its recorder
// go: whoever keeps the recording's files closes them when the tablet does.
TEST(TabletSimulado, SoltaOGravadorMesmoQuandoTerminouAntes) {
    std::uint16_t porta = 0;
    {
        // A port nobody listens on any more: the connection is refused at once.
        asio::io_context io;
        asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
        porta = a.local_endpoint().port();
    }
    const auto host = IdentidadeDeTeste::gerar();
    const auto tablet = IdentidadeDeTeste::gerar();
    auto gravacao = std::make_shared<int>(0);
    std::weak_ptr<int> vigia = gravacao;
    {
        TabletSimulado t(porta, *tablet.identidade, host.certificado.fingerprint(),
                         ScreenHelloPayload{}, 8, nullptr);
        t.gravarEm([gravacao](std::span<const std::uint8_t>, std::optional<bool>) {});
        gravacao.reset();
        t.iniciar();
        // Only a guard against a hang.
        const auto fim = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!t.terminou() && std::chrono::steady_clock::now() < fim)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(t.terminou());
        ASSERT_FALSE(t.resultadoAtual().falhas.empty());
        EXPECT_FALSE(vigia.expired());
    }
    EXPECT_TRUE(vigia.expired());
}

}  // namespace
}  // namespace quorveline
