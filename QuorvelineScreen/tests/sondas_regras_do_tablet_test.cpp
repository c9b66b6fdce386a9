// The simulated tablet's checks of the host's side of the screen channel, fed
// frames directly: a clean stream passes with every picture compared, and each
// broken rule gives exactly its text.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>

#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/screen/screen_records.h"
#include "QuorvelineScreen/sondas/fonte_sintetica.h"
#include "QuorvelineScreen/sondas/regras_do_tablet.h"
#include "QuorvelineScreen/video/annex_b.h"
#include "QuorvelineScreen/video/codificador_vt.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

using Quadro = ScreenWireItem::Frame;

// Builds a valid screen.session for the 320 × 240 pictures of codificarPadrao. The rules expect it
// first, before any configuration or frame, so most tests open with it.
Quadro sessaoDoTablet() {
    ScreenSessionPayload s;
    s.proto = 1;
    s.session = 1;
    s.width = 320;
    s.height = 240;
    s.fps = 30;
    s.bitrateKbps = 2000;
    s.content = {0, 0, 320, 240};
    return {ScreenFrameType::json, ControlMessage::encode("screen.session", s, std::nullopt,
                                                          std::chrono::system_clock::now())};
}

// Our encoder's stream of the synthetic pattern: key frames where asked.
struct FluxoDeTeste {
    // Same index as aus; empty where the encoder gave no configuration with that picture.
    std::vector<Bytes> configs;
    std::vector<Bytes> aus;
    // Original luma by capture time in nanoseconds, the key under which the tablet asks for it.
    std::map<std::int64_t, std::vector<std::uint8_t>> originais;
};

// Encodes n pictures of the pattern one at a time, with a key frame at each index in keys. Waiting
// for each result keeps the three collections in step.
FluxoDeTeste codificarPadrao(int n, std::set<int> keys) {
    CodificadorVT cod(320, 240, 30, 4000);
    FluxoDeTeste f;
    for (int i = 0; i < n; ++i) {
        auto img = std::make_shared<ImagemNV12>(320, 240);
        desenharPadraoDeTeste(*img, i);
        // Picture 0 is captured at 1 ms, picture 1 at 2 ms; the tests must send the same times or
        // the lookup misses.
        f.originais[(i + 1) * 1'000'000] = img->y;
        std::promise<ResultadoDaCodificacao> p;
        auto fut = p.get_future();
        EXPECT_TRUE(cod.codificar({img}, i, keys.count(i) > 0, false,
                                  [&p](ResultadoDaCodificacao r) { p.set_value(std::move(r)); }));
        const auto r = fut.get();
        // Throws if the encoder answered with a failure, which ends the calling test.
        const auto& q = std::get<QuadroCodificado>(r.valor);
        // An empty entry is stored so that later indices still match aus.
        f.configs.push_back(q.config.value_or(Bytes{}));
        f.aus.push_back(q.au);
    }
    return f;
}

// Wraps an access unit in a FRAME with the given id, key flag and capture time. None of these is
// checked against the contents, which lets the tests send frames that break a rule.
Quadro quadroDe(std::uint32_t id, bool key, std::int64_t tCap, const Bytes& au) {
    ScreenFrameHeader h{id, static_cast<std::uint16_t>(key ? ScreenFrameFlag::key : 0), tCap, 0, 0};
    return {ScreenFrameType::frame, h.encode(au)};
}

Quadro configDe(const Bytes& b) {
    return {ScreenFrameType::codecConfig, b};
}

TEST(RegrasDoTablet, FluxoLimpoComparaCadaImagem) {
    const auto f = codificarPadrao(4, {0});
    auto originais = f.originais;
    // Each reading of the clock gives a later time, so no two stamps are equal.
    std::int64_t agora = 0;
    RegrasDoTablet t(
        4,
        [&](std::int64_t tCap) -> std::optional<std::vector<std::uint8_t>> {
            auto it = originais.find(tCap);
            // A missing original gives nothing to compare, so the count of comparisons below
            // proves that all four were found.
            if (it == originais.end())
                return std::nullopt;
            return it->second;
        },
        [&] { return ++agora; });
    t.tratar(sessaoDoTablet());
    t.tratar(configDe(f.configs[0]));
    std::vector<Bytes> ultimas;
    // Only the replies to the last frame are kept, as that is the one that reaches the target of
    // 4.
    for (std::uint32_t i = 0; i < 4; ++i)
        ultimas = t.tratar(quadroDe(i, i == 0, (i + 1) * 1'000'000, f.aus[i]));
    const auto& r = t.resultado();
    EXPECT_EQ(r.falhas, std::vector<std::string>{});
    EXPECT_EQ(r.quadros, 4);
    EXPECT_EQ(r.key, 1);
    EXPECT_EQ(r.decodificados, 4);
    EXPECT_EQ(r.comparados, 4);
    EXPECT_GE(r.psnrMin, 35);
    // At the target: statistics, then the goodbye.
    ASSERT_EQ(ultimas.size(), 2u);
    // The message type is the byte at index 4 of the envelope; the payload starts after
    // envelopeSize bytes.
    EXPECT_EQ(ultimas[0][4], ScreenFrameType::frameStats);
    const auto stats =
        ScreenFrameStats::decode(std::span(ultimas[0]).subspan(ScreenWire::envelopeSize));
    // Ids count from 0, so the fourth frame is number 3.
    EXPECT_EQ(stats.frameId, 3u);
    EXPECT_EQ(stats.status, ScreenFrameStatsStatus::rendered);
    EXPECT_EQ(ultimas[1][4], ScreenFrameType::bye);
    EXPECT_EQ(ScreenBye::decode(std::span(ultimas[1]).subspan(ScreenWire::envelopeSize)).text,
              "autoteste: fim");
}

TEST(RegrasDoTablet, AlvoEsperaADuracaoMinimaDoFluxo) {
    const auto f = codificarPadrao(5, {0});
    // The clock moves by 10 at each reading, so stage times taken from a single reading would be
    // equal and fail the checks at the end.
    std::int64_t agora = 0;
    // Two frames, spanning 3 ms of capture time.
    RegrasDoTablet t(
        2, nullptr, [&] { return agora += 10; }, 3'000'000);
    t.tratar(sessaoDoTablet());
    t.tratar(configDe(f.configs[0]));
    std::vector<std::vector<Bytes>> respostas;
    for (std::uint32_t i = 0; i < 5; ++i)
        respostas.push_back(t.tratar(quadroDe(i, i == 0, (i + 1) * 1'000'000, f.aus[i])));
    EXPECT_EQ(t.resultado().falhas, std::vector<std::string>{});
    // Frames 0 to 2 span less than 3 ms: statistics only; frame 3 reaches it.
    for (std::size_t i = 0; i < 3; ++i) {
        // Frame 1 already meets the count of two, but spans only 2 − 1 = 1 ms, so there is no
        // goodbye yet.
        SCOPED_TRACE(i);
        EXPECT_EQ(respostas[i].size(), 1u);
    }
    // Frame 3 was captured at 4 ms, exactly 3 ms after frame 0, so reaching the minimum is enough.
    ASSERT_EQ(respostas[3].size(), 2u);
    EXPECT_EQ(respostas[3][1][4], ScreenFrameType::bye);
    EXPECT_TRUE(t.alvoAtingido());
    // Each stage of a decoded frame has its own time: receive, decode, done.
    const auto stats =
        ScreenFrameStats::decode(std::span(respostas[1][0]).subspan(ScreenWire::envelopeSize));
    EXPECT_EQ(stats.status, ScreenFrameStatsStatus::rendered);
    EXPECT_LT(stats.tRec, stats.tDec);
    EXPECT_LT(stats.tDec, stats.tRen);
}

TEST(RegrasDoTablet, CadaRegraQuebradaDaSeuTexto) {
    // Units 0 and 1 are key frames and unit 2 depends on what came before it; the cases pick among
    // them.
    const auto f = codificarPadrao(3, {0, 1});
    Bytes tresBytes = f.configs[0];
    // Dropping the first zero leaves a start code of three bytes, which is valid Annex B but not
    // accepted here.
    tresBytes.erase(tresBytes.begin());  // 00 00 01 …
    struct Caso {
        const char* nome;
        std::vector<Quadro> quadros;
        // The complete list, in order: a broken rule must not set off others beyond those named.
        std::vector<std::string> falhas;
    };
    // Frames carry nanoseconds but the rule compares microseconds: 5000 and 5999 both become 5, so
    // the second does not advance. After the jump from 2 to 5 the count goes on from 5, so frame 6
    // adds no further text.
    const std::vector<Caso> casos{
        {"segunda sessao", {sessaoDoTablet(), sessaoDoTablet()}, {"segunda screen.session"}},
        {"config antes da sessao",
         {configDe(f.configs[0]), sessaoDoTablet()},
         {"CODEC_CONFIG antes da screen.session"}},
        {"start code de 3 bytes",
         {sessaoDoTablet(), configDe(tresBytes)},
         {"CODEC_CONFIG sem start code de 4 bytes"}},
        {"config sem sps",
         {sessaoDoTablet(), configDe(Bytes{0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80})},
         // libavcodec refuses a PPS without its SPS (AVERROR_INVALIDDATA).
         {"CODEC_CONFIG sem SPS", "avcodec_open2 falhou: " + std::string("-1094995529")}},
        {"primeiro nao key",
         {sessaoDoTablet(), configDe(f.configs[0]), quadroDe(0, false, 1000, f.aus[2])},
         {"primeiro FRAME não é KEY", "decodificação do #0: sem saída do decodificador"}},
        {"duas keys sem config",
         {sessaoDoTablet(), configDe(f.configs[0]), quadroDe(0, true, 1000, f.aus[0]),
          quadroDe(1, true, 2000, f.aus[1])},
         {"KEY #1 sem CODEC_CONFIG antes"}},
        {"ids 2 para 5",
         {sessaoDoTablet(), configDe(f.configs[0]), quadroDe(0, true, 1000, f.aus[0]),
          quadroDe(1, false, 2000, f.aus[2]), quadroDe(2, false, 3000, f.aus[2]),
          quadroDe(5, false, 4000, f.aus[2]), quadroDe(6, false, 5000, f.aus[2])},
         {"frameId 5 fora de sequência (esperado 3)"}},
        {"dois tCap no mesmo microssegundo",
         {sessaoDoTablet(), configDe(f.configs[0]), quadroDe(0, true, 5000, f.aus[0]),
          quadroDe(1, false, 5999, f.aus[2])},
         {"ptsUs não estritamente crescente no #1"}},
        {"frame antes da sessao",
         {quadroDe(0, true, 1000, f.aus[0])},
         {"FRAME antes da screen.session ou ilegível"}},
        {"json ilegivel", {{ScreenFrameType::json, Bytes{'{', 'x'}}}, {"JSON ilegível"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::int64_t agora = 0;
        // A target of 100 is never reached, so no goodbye interferes, and without a source of
        // originals no picture is compared.
        RegrasDoTablet t(100, nullptr, [&] { return ++agora; });
        for (const auto& q : c.quadros)
            t.tratar(q);
        // Decoding a frame out of its place may or may not give a picture;
        // only the rule under test is asserted in full.
        auto falhas = t.resultado().falhas;
        if (std::string(c.nome) == "ids 2 para 5" ||
            std::string(c.nome) == "dois tCap no mesmo microssegundo")
            std::erase_if(falhas,
                          [](const std::string& s) { return s.starts_with("decodificação"); });
        EXPECT_EQ(falhas, c.falhas);
    }
}

TEST(RegrasDoTablet, SpsComReordenacaoDoFfmpeg) {
    if (testing::runProcess({"sh", "-c", "command -v ffmpeg"}).exitCode != 0)
        GTEST_SKIP() << "ffmpeg ausente";
    testing::TempDir pasta;
    const auto arquivo = (pasta / "b.h264").string();
    // -bf 2 allows B-frames, whose pictures leave the decoder in another order than they enter;
    // the SPS then cannot declare zero reordering.
    const auto r = testing::runProcess(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25", "-frames:v",
         "4", "-c:v", "libx264", "-bf", "2", "-f", "h264", arquivo},
        true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::ifstream in(arquivo, std::ios::binary);
    const std::vector<std::uint8_t> fluxo((std::istreambuf_iterator<char>(in)), {});
    // Only SPS and PPS are kept: the rule is judged on the configuration alone, so no picture is
    // sent.
    std::vector<BytesDeVideo> sets;
    for (auto& nal : dividirAnnexB(fluxo))
        if (!nal.empty() && ((nal[0] & 0x1f) == 7 || (nal[0] & 0x1f) == 8))
            sets.push_back(nal);
    // A fixed clock is enough, since no frame is timed here.
    RegrasDoTablet t(100, nullptr, [] { return 1; });
    t.tratar(sessaoDoTablet());
    t.tratar(configDe(juntarAnnexB(sets)));
    EXPECT_EQ(t.resultado().falhas,
              std::vector<std::string>{"SPS sem bitstream_restriction/max_num_reorder_frames=0"});
}

TEST(RegrasDoTablet, PingByeVazioEVinteFalhas) {
    std::int64_t agora = 100;
    // Returns the value and then advances, so the first reading is 100 and the next 101.
    RegrasDoTablet t(100, nullptr, [&] { return agora++; });
    // A ping is answered even before any session has come.
    const auto pong = t.tratar({ScreenFrameType::ping, ScreenPing::encode(42)});
    ASSERT_EQ(pong.size(), 1u);
    const auto p = ScreenPong::decode(std::span(pong[0]).subspan(ScreenWire::envelopeSize));
    EXPECT_EQ(p.t1, 42);
    // t2 is the first reading of the clock and t3 a later one; t1 is the sender's own time handed
    // back.
    EXPECT_EQ(p.t2, 100);
    EXPECT_GT(p.t3, p.t2);
    for (int i = 0; i < 25; ++i)
        t.tratar(configDe(Bytes{0, 0, 0, 1, 0x67}));
    // Each of the 25 configurations breaks a rule, but the list stops at 20, so a bad stream
    // cannot make it grow without end.
    EXPECT_EQ(t.resultado().falhas.size(), 20u);
    // A full list of failures does not end the run; the goodbye does.
    EXPECT_FALSE(t.terminou());
    t.tratar({ScreenFrameType::bye, {}});
    EXPECT_TRUE(t.terminou());
    // An empty goodbye ends the run but is not recorded as one received, since it carries no code.
    EXPECT_FALSE(t.resultado().byeRecebido);
}

}  // namespace
}  // namespace quorveline
