/*
 * Drives the session telemetry with a hand-set clock and invented frames, then checks the exact
 * text of its per-second line, its closing summary and its CSV. A frame is registered when
 * encoded, then when written, and is completed by the statistics the tablet sends back under the
 * same id. Times are in nanoseconds, and the tablet's are on its own clock, so figures that span
 * both machines need the remote clock to be set first.
 */
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "QuorvelineScreen/session/telemetria.h"

namespace quorveline {
namespace {

constexpr std::int64_t kMsT = 1'000'000;

// The telemetry reads the time from agora, so a test moves time by assigning to it. The closure
// holds this, which means the fixture must stay where it was built. relogio is declared before tel
// because tel's constructor takes it.
struct TelemetriaDeTeste {
    std::shared_ptr<RelogioRemoto> relogio = std::make_shared<RelogioRemoto>();
    std::int64_t agora = 1'000'000'000;
    Telemetria tel;
    explicit TelemetriaDeTeste(std::unique_ptr<ArquivoCSV> csv = nullptr)
        : tel(60, std::move(csv), relogio, [this] { return agora; }) {}
    // θ = +100 ms, round trip 2 ms.
    void comRelogio() { relogio->registrar(0, 101 * kMsT, 101 * kMsT, 2 * kMsT); }
    // A frame encoded 5 ms after capture, written, and rendered by the
    // tablet 10 + 3 + 2 ms later.
    void quadroRenderizado(std::uint32_t id, std::int64_t tCap, std::uint8_t status = 0) {
        // Worked through for a capture at 1000 ms: encoded at 1005, written at 1006, received at
        // 1115 on the tablet's clock, which is 1015 on ours. That gives cap_cod 5, cod_rec 1015 -
        // 1005 = 10 (the write is inside it), rec_dec 3, dec_ren 2 and a total of 20.
        const auto tCod = tCap + 5 * kMsT;
        tel.registrarCodificado(id, tCap, tCod, 968, 0);
        tel.registrarEscrito(id, tCod + kMsT);
        const auto tRec = tCod + 100 * kMsT + 10 * kMsT;
        tel.receberStats({id, status, tRec, tRec + kMsT, tRec + 3 * kMsT, tRec + 5 * kMsT});
    }
};

TEST(Telemetria, PerSecondLineWithoutAClock) {
    TelemetriaDeTeste t;
    t.tel.iniciarSegundos();
    t.tel.registrarCodificado(0, 1'000'000'000, 1'004'000'000, 968, ScreenFrameFlag::key);
    t.tel.registrarEscrito(0, 1'005'000'000);
    // Statistics before the write completion: counted once, the late write not at all.
    t.tel.registrarCodificado(1, 1'016'000'000, 1'020'000'000, 468, 0);
    // Without a clock these tiny tablet times cannot be placed on our time line, but the frame
    // still counts as rendered. The repeat two lines down must not raise fps_ren to 2.0.
    t.tel.receberStats({1, 0, 5, 6, 7, 8});
    t.tel.registrarEscrito(1, 1'021'000'000);
    t.tel.receberStats({1, 0, 5, 6, 7, 8});
    t.tel.contarDescVT(1'030'000'000);
    t.tel.contarDescRede(1'040'000'000);
    t.tel.contarDescFonte();
    t.agora = 2'000'000'000;
    EXPECT_EQ(t.tel.fecharSegundo(),
              "stats t=1 fps_env=1.0 fps_ren=1.0 mbps=0.0 idr=1 desc_vt=1 desc_rede=1 desc_cli=0 "
              "desc_fonte=1 sem_retorno=1 rtt_ms=- cap_cod=4.0/4.0 cod_rec=-/- total=-/-");
    // Two closes 0.2 ms apart divide by 1 ms.
    t.tel.registrarCodificado(2, 1'900'000'000, 1'901'000'000, 68, 0);
    // The 68 bytes alone would print 0.5, so the rate includes some 32 bytes of overhead per
    // frame: 100 x 8 bits in 1 ms is 0.8 Mbit/s. One frame in 1 ms likewise gives 1000 fps.
    t.tel.registrarEscrito(2, 2'000'100'000);
    t.agora += 200'000;
    EXPECT_EQ(t.tel.fecharSegundo().substr(0, 45), "stats t=2 fps_env=1000.0 fps_ren=0.0 mbps=0.8");
}

TEST(Telemetria, PerSecondLineWithAClockAndThePurge) {
    TelemetriaDeTeste t;
    // The exchange 0, 101, 101, 2 ms gives an offset of ((101 - 0) + (101 - 2)) / 2 = 100 ms.
    t.comRelogio();
    t.tel.iniciarSegundos();
    t.quadroRenderizado(0, 1'000'000'000);
    t.tel.registrarCodificado(1, 1'100'000'000, 1'105'000'000, 100, 0);
    t.tel.registrarEscrito(1, 1'106'000'000);
    t.agora = 2'000'000'000;
    EXPECT_EQ(t.tel.fecharSegundo(),
              "stats t=1 fps_env=2.0 fps_ren=1.0 mbps=0.0 idr=0 desc_vt=0 desc_rede=0 desc_cli=0 "
              "desc_fonte=0 sem_retorno=1 rtt_ms=2.00 cap_cod=5.0/5.0 cod_rec=10.0/10.0 "
              "total=20.0/20.0");
    // Frame 1 never gets an answer: gone more than 5 s after its write.
    t.agora = 6'106'000'000;
    // The purge happens while closing a second. Frame 1 was written at 1.106 s, so at 6.106 s it
    // is exactly 5 s old and stays; one nanosecond later it goes.
    t.tel.fecharSegundo();
    EXPECT_EQ(t.tel.semRetorno(), 1);
    t.agora = 6'106'000'001;
    t.tel.fecharSegundo();
    EXPECT_EQ(t.tel.semRetorno(), 0);
}

// Times count from the first capture: the drop 0.5 s after it is left out, the frame 2 s after it
// is in. Two frames remain and the tablet dropped one, hence desc_pct=50.00. No second is closed
// here, and fps_ren_p05 prints 0.0.
TEST(Telemetria, SummaryLeavesTheWarmUpOut) {
    TelemetriaDeTeste t;
    t.comRelogio();
    t.tel.iniciarSegundos();
    t.quadroRenderizado(0, 1'000'000'000);     // warm-up: sets the first capture
    t.tel.contarDescRede(1'500'000'000);       // warm-up: not in the summary
    t.quadroRenderizado(1, 3'000'000'000);     // after the warm-up
    t.quadroRenderizado(2, 3'100'000'000, 2);  // dropped by the tablet
    t.tel.registrarToque(3.0);
    ScreenSessionInfo info;
    info.transport = ScreenTransportKind::usb;
    info.mode = ScreenMode::mirror;
    const auto s = t.tel.resumo(info, 1280, 800, 2.5, "eof");
    // Memory use differs from run to run, so it is masked here and only checked to be positive.
    const auto linha = std::regex_replace(s.linha, std::regex("rss_mb=[0-9.]+"), "rss_mb=X");
    EXPECT_EQ(linha,
              "resumo transporte=usb modo=mirror tamanho=1280x800 fps=60 duracao_s=2.5 "
              "cap_cod=5.0/5.0 cod_rec=10.0/10.0 rec_dec=3.0/3.0 dec_ren=2.0/2.0 total=20.0/20.0 "
              "toque=3.0/3.0 desc_pct=50.00 fps_ren_p05=0.0 rtt_ms=2.00 rss_mb=X fim=eof");
    EXPECT_GT(s.rssMb, 0);

    TelemetriaDeTeste vazia;
    // With no data the latencies and rtt_ms print zeros, while toque prints a dash.
    const auto nada = vazia.tel.resumo(info, 1280, 800, 0.5, "bye 9");
    EXPECT_NE(nada.linha.find(" total=0.0/0.0 toque=- desc_pct=0.00 fps_ren_p05=0.0 rtt_ms=0.00 "),
              std::string::npos)
        << nada.linha;
}

TEST(Telemetria, TouchValuesKeepTheNewest20000) {
    TelemetriaDeTeste t;
    // This adds 20,001 values, one more than is kept, so the oldest, 0, must be the one that goes.
    for (int i = 0; i <= 20'000; ++i)
        t.tel.registrarToque(i);
    const auto v = t.tel.toquesOrdenados();
    ASSERT_EQ(v.size(), 20'000u);
    EXPECT_EQ(v.front(), 1);
    EXPECT_EQ(v.back(), 20'000);
}

TEST(Telemetria, TabletTimesThatDoNotFitAreLeftOut) {
    EXPECT_EQ(diferenca(5, 3), 2);
    // max - (-1) and min - 1 do not fit in 64 bits; the result is empty instead of a wrapped
    // number.
    EXPECT_EQ(diferenca(std::numeric_limits<std::int64_t>::max(), -1), std::nullopt);
    EXPECT_EQ(diferenca(std::numeric_limits<std::int64_t>::min(), 1), std::nullopt);
    TelemetriaDeTeste t;
    t.tel.iniciarSegundos();
    t.tel.registrarCodificado(0, 1'000'000'000, 1'001'000'000, 10, 0);
    // The differences between these times overflow. The latencies are lost, but the frame must
    // still count as rendered.
    t.tel.receberStats({0, 0, std::numeric_limits<std::int64_t>::min(), 0,
                        std::numeric_limits<std::int64_t>::max(), 1});
    t.agora = 2'000'000'000;
    EXPECT_NE(t.tel.fecharSegundo().find("fps_ren=1.0"), std::string::npos);
}

TEST(Telemetria, CsvIsPrivateAndReadableByPythonsCsv) {
    // The process id keeps runs side by side from sharing a folder. The last part does not exist
    // yet, so criar() has to make it, with the mode checked below.
    const auto pasta = std::filesystem::temp_directory_path() /
                       ("telemetria-csv-" + std::to_string(::getpid())) / "screen";
    std::filesystem::remove_all(pasta.parent_path());
    auto csv = ArquivoCSV::criar(7, pasta);
    ASSERT_TRUE(csv);
    const auto caminho = csv->caminho();
    EXPECT_EQ(caminho.filename().string().rfind("sessao-7-", 0), 0u);
    auto outro = ArquivoCSV::criar(7, pasta);  // same second: a new name, nothing overwritten
    ASSERT_TRUE(outro);
    EXPECT_NE(outro->caminho(), caminho);
    struct stat st {};
    ASSERT_EQ(::stat(pasta.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(caminho.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        TelemetriaDeTeste t(std::move(csv));
        t.quadroRenderizado(0, 1'000'000'000);  // no clock: empty theta, rtt, cod_rec, total
        t.comRelogio();
        t.quadroRenderizado(1, 1'100'000'000, 2);
        t.tel.fecharCSV();
        t.quadroRenderizado(2, 1'200'000'000);  // after the close: not written
    }
    // Three rows are expected, the heading and frames 0 and 1, each with 18 columns. Frame 0 came
    // before the clock, yet its 3.00 and 2.00 are filled in because both ends of those intervals
    // are tablet times. The last value printed is frame 1's status, 2.
    const std::string comando =
        "/usr/bin/python3 -c \"import csv,sys; r=list(csv.reader(open(sys.argv[1]))); "
        "assert all(len(x)==18 for x in r), r; print(len(r)); print(r[1][11:]); print(r[2][3])\" " +
        caminho.string();
    FILE* p = ::popen(comando.c_str(), "r");
    ASSERT_TRUE(p);
    char buffer[512] = {};
    std::string saida;
    while (std::fgets(buffer, sizeof buffer, p))
        saida += buffer;
    // A failed assert in the script shows up as a non-zero exit status.
    EXPECT_EQ(::pclose(p), 0) << saida;
    EXPECT_EQ(saida, "3\n['', '', '5.00', '', '3.00', '2.00', '']\n2\n");
    std::filesystem::remove_all(pasta.parent_path());
}

}  // namespace
}  // namespace quorveline
