// The bitstream utilities and the SPS correction, checked against ffmpeg's
// own reading of the rewritten units.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "QuorvelineScreen/video/annex_b.h"
#include "QuorvelineScreen/video/bits.h"
#include "QuorvelineScreen/video/correcao_sps.h"
#include "sps_de_teste.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

using B = std::vector<std::uint8_t>;

// Each row gives length-prefixed units, the size of the prefix and the expected start-code form. A
// unit of length zero, a length past the end of the input, or leftover bytes too few for a prefix
// refuse the whole input, so no partial result comes back. Empty input is different: it succeeds
// with empty output. In the first two-byte row the lengths 2 and 1 each turn into a four-byte
// start code.
TEST(AnnexB, AvccParaAnnexB) {
    struct Caso {
        B entrada;
        int prefixo;
        std::optional<B> esperado;
    };
    const std::vector<Caso> casos{
        {{0, 0, 0, 2, 0x65, 0x88}, 4, B{0, 0, 0, 1, 0x65, 0x88}},
        {{0, 0, 0, 2, 0x65, 0x88, 0}, 4, std::nullopt},
        {{0, 0, 0, 0}, 4, std::nullopt},
        {{0, 0, 0, 9, 0x65}, 4, std::nullopt},
        {{}, 4, B{}},
        {{0, 0, 0, 2, 0x65, 0x88}, 3, std::nullopt},
        {{0, 2, 0x41, 0x9A, 0, 1, 0x06}, 2, B{0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x06}},
        {{0x05}, 2, std::nullopt},
        {{0, 1, 0x06, 0x00}, 2, std::nullopt},
        {{1, 0x06, 2, 0x41, 0x9A}, 1, B{0, 0, 0, 1, 0x06, 0, 0, 0, 1, 0x41, 0x9A}},
        {{}, 2, B{}},
    };
    for (const auto& c : casos) {
        // The rows carry no name, so the input bytes and prefix size identify a failing one.
        SCOPED_TRACE(::testing::PrintToString(c.entrada) + " prefixo " + std::to_string(c.prefixo));
        EXPECT_EQ(avccParaAnnexB(std::span<const std::uint8_t>(c.entrada), c.prefixo), c.esperado);
    }
}

TEST(AnnexB, DividirEJuntar) {
    // Three-byte and four-byte start codes are both accepted in one stream.
    EXPECT_EQ(dividirAnnexB(B{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}),
              (std::vector<B>{{0x67, 0xAA}, {0x68, 0xBB}}));
    // Zeros ahead of the first start code are dropped, however many there are.
    EXPECT_EQ(dividirAnnexB(B{0, 0, 0, 0, 1, 0x65}), (std::vector<B>{{0x65}}));
    // Bytes before the first start code belong to no unit, and a start code with nothing after it
    // yields none.
    EXPECT_TRUE(dividirAnnexB(B{0x67, 0, 0, 1}).empty());
    EXPECT_TRUE(dividirAnnexB(B{0, 0}).empty());
    // A second zero before a start code stays with the unit before it.
    EXPECT_EQ(dividirAnnexB(B{0, 0, 1, 0x41, 0, 0, 0, 0, 1, 0x42}),
              (std::vector<B>{{0x41, 0}, {0x42}}));

    // The empty unit in the middle shows that joining and dividing are not exact inverses: joining
    // still writes its start code, dividing drops it, so three units go in and two come out.
    const std::vector<B> nals{{0x67, 1}, {}, {0x68}};
    const auto junto = juntarAnnexB(nals);
    EXPECT_EQ(junto, (B{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x68}));
    EXPECT_EQ(dividirAnnexB(junto), (std::vector<B>{{0x67, 1}, {0x68}}));
    EXPECT_TRUE(juntarAnnexB({}).empty());
}

TEST(AnnexB, ParameterSetsEKey) {
    // A unit's type is the low five bits of its first byte: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS)
    // and 0x06 gives 6 (SEI). Only the first two are parameter sets, so the third unit is left out
    // of the result.
    DescricaoDeFormato d{{0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0, 0, 0, 2, 0x06, 0x05}, 4};
    const auto sets = parameterSets(d, false);
    ASSERT_TRUE(sets);
    EXPECT_EQ(sets->nals, (std::vector<B>{{0x67, 0x42}, {0x68}}));
    EXPECT_EQ(sets->prefixo, 4);
    // One stray byte at the end invalidates the whole description, even though the sets before it
    // are intact.
    d.avcc.push_back(0);
    EXPECT_FALSE(parameterSets(d, false));
    EXPECT_FALSE(parameterSets({{0, 0, 0, 1, 0x06}, 4}, false));

    // A missing flag counts the same as false: only an explicit true makes the sample a non-key
    // one.
    EXPECT_TRUE(amostraEhKey({{}, std::nullopt}));
    EXPECT_TRUE(amostraEhKey({{}, false}));
    EXPECT_FALSE(amostraEhKey({{}, true}));
    EXPECT_FALSE(auAnnexB({{}, false}, 4));
}

TEST(BitsDeVideo, PrevencaoELeitura) {
    // The second argument is how many leading bytes to drop, here the unit's header byte. The 3
    // after two zeros goes even when it is the last byte.
    EXPECT_EQ(desfazerPrevencao(B{0x67, 0, 0, 3, 1}, 1), (B{0, 0, 1}));
    EXPECT_EQ(desfazerPrevencao(B{0x67, 0, 0, 3}, 1), (B{0, 0}));
    EXPECT_EQ(refazerPrevencao(B{0, 0, 1}), (B{0, 0, 3, 1}));
    EXPECT_EQ(refazerPrevencao(B{0, 0, 4}), (B{0, 0, 4}));
    // The count of zeros restarts after each inserted 3, so six zeros gain two of them and none at
    // the end.
    EXPECT_EQ(refazerPrevencao(B{0, 0, 0, 0, 0, 0}), (B{0, 0, 3, 0, 0, 3, 0, 0}));
    // The literal 3 in this input also follows zeros and must survive: it gets a 3 of its own in
    // front, and only that one is removed again.
    EXPECT_EQ(desfazerPrevencao(refazerPrevencao(B{0, 0, 0, 0, 3, 0, 0, 2}), 0),
              (B{0, 0, 0, 0, 3, 0, 0, 2}));

    // 1, 010, 011, 00100 then 32 zero bits.
    const B bits{0b10100110, 0b01000000, 0, 0, 0, 0};
    LeitorBits l(bits);
    EXPECT_EQ(l.ue(), 0u);
    EXPECT_EQ(l.ue(), 1u);
    EXPECT_EQ(l.ue(), 2u);
    EXPECT_EQ(l.ue(), 3u);
    // The zeros run to the end without the 1 that closes a prefix, so the read throws instead of
    // returning a value.
    EXPECT_THROW(l.ue(), FimDosBits);

    EscritorBits e;
    // Signed values alternate around zero in the code: 1 is stored as 1, -1 as 2, 2 as 3. The pair
    // at 40000 becomes 79999 and 80000, whose codes take 33 bits each and so cross several bytes.
    for (std::int64_t v : {0, 1, -1, 2, -2, 40000, -40000})
        e.se(v);
    // The largest value this code can hold: 31 zeros, then 32 bits. The single bit written after
    // it shows that the reader stops exactly at its end.
    e.ue(4294967294u);
    e.u(1, 1);
    const auto escrito = e.bytes();
    LeitorBits r(escrito);
    for (std::int64_t v : {0, 1, -1, 2, -2, 40000, -40000})
        EXPECT_EQ(r.se(), v);
    EXPECT_EQ(r.ue(), 4294967294u);
    EXPECT_EQ(r.u(1), 1u);
}

// ffmpeg's reading of a stream holding just these units, started at once so
// that the cases' readings run side by side: one after another they outran
// the test's budget on a loaded two-core machine.
class LeituraDoFfmpeg {
  public:
    // The command is built first, which writes the file, so the stream exists before the process
    // that reads it.
    LeituraDoFfmpeg(const std::filesystem::path& arquivo, const B& sps)
        : processo_(comando(arquivo, sps), true) {}

    // Every field ffmpeg printed; waits until `prazo` at most, a guard
    // against a hung ffmpeg only.
    std::map<std::string, std::string> campos(std::chrono::steady_clock::time_point prazo) {
        // The deadline is shared by several readings, so an earlier one may have used it up; the
        // remainder is then zero, never negative.
        const auto resta = std::max(std::chrono::steady_clock::duration::zero(),
                                    prazo - std::chrono::steady_clock::now());
        const auto r = processo_.wait(std::chrono::duration_cast<std::chrono::milliseconds>(resta));
        std::map<std::string, std::string> campos;
        // Matches a traced field: bit position, name, optional array index, bits, then value. A
        // line ending in "] 8 profile_idc 01100100 = 100" gives "profile_idc" and "100". The index
        // is left out of the name.
        const std::regex linha(R"(\] \d+\s+(\w+)(?:\[\d+\])?\s+[01]+ = (-?\d+))");
        std::smatch m;
        std::string resto = r.output;
        while (std::regex_search(resto, m, linha)) {
            // A repeated name keeps its first value. The match points into the text being
            // searched, so both strings are copied here before that text is replaced.
            campos.emplace(m[1], m[2]);
            resto = m.suffix();
        }
        return campos;
    }

  private:
    // Writes the stream and answers the command that reads it.
    static std::vector<std::string> comando(const std::filesystem::path& arquivo, const B& sps) {
        // The stream object is a temporary, closed at the end of this statement, so the bytes are
        // on file before the command is returned.
        std::ofstream(arquivo, std::ios::binary)
            .write(reinterpret_cast<const char*>(codigoInicio.data()), 4)
            .write(reinterpret_cast<const char*>(sps.data()),
                   static_cast<std::streamsize>(sps.size()));
        // Copying through trace_headers prints the header fields without decoding any picture,
        // which a stream of parameter sets alone could not provide.
        return {"ffmpeg", "-hide_banner",  "-f", "h264", "-i", arquivo.string(), "-c", "copy",
                "-bsf:v", "trace_headers", "-f", "null", "-"};
    }

    testing::ChildProcess processo_;
};

bool ffmpegPresente() {
    return testing::runProcess({"sh", "-c", "command -v ffmpeg"}).exitCode == 0;
}

// Runs in two passes: the first checks each correction and starts the ffmpeg readings, the second
// collects them. Without ffmpeg the first pass still runs in full and the second has nothing to
// do.
TEST(CorrecaoDoSPS, FixturesLidasPeloFfmpeg) {
    using testing::SpsDeTeste;
    struct Caso {
        std::string nome;
        SpsDeTeste sps;
        std::string acao;
        std::optional<std::int64_t> reorderLido;
        // Kept as text to compare with what ffmpeg prints. It follows the reference count but
        // never drops below one: four references give 4, none gives 1.
        std::string dpbEsperado;
    };
    SpsDeTeste semVui;
    semVui.vui = false;
    SpsDeTeste comTiming;
    comTiming.timing = true;
    SpsDeTeste reorder2;
    reorder2.reorder = 2;
    SpsDeTeste maxRef4;
    maxRef4.maxRef = 4;
    SpsDeTeste main;
    main.perfil = 77;
    main.maxRef = 1;
    main.pocTipo = 1;
    SpsDeTeste jaCerto;
    jaCerto.reorder = 0;
    SpsDeTeste baseline;
    baseline.perfil = 66;
    baseline.maxRef = 0;
    baseline.pocTipo = 2;
    const std::vector<Caso> casos{
        {"sem VUI", semVui, "corrigido", std::nullopt, "2"},
        {"timing", comTiming, "corrigido", std::nullopt, "2"},
        {"reorder 2", reorder2, "corrigido", 2, "2"},
        {"maxRef 4", maxRef4, "corrigido", std::nullopt, "4"},
        {"Main", main, "corrigido", std::nullopt, "1"},
        {"Baseline", baseline, "corrigido", std::nullopt, "1"},
        {"já sem reordenação", jaCerto, "nenhuma", 0, ""},
    };
    const bool comFfmpeg = ffmpegPresente();
    testing::TempDir pasta;
    // ffmpeg's readings of each corrected case, before and after.
    struct Leituras {
        // Points into the table of cases, which must stay alive and unchanged until the second
        // pass ends.
        const Caso* caso;
        std::unique_ptr<LeituraDoFfmpeg> antes;
        std::unique_ptr<LeituraDoFfmpeg> depois;
    };
    std::vector<Leituras> leituras;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto entrada = c.sps.nal();
        const auto r = CorrecaoSPS::corrigir(entrada);
        EXPECT_EQ(r.acao, c.acao);
        ASSERT_TRUE(r.analise);
        EXPECT_EQ(r.analise->reorder, c.reorderLido);
        EXPECT_EQ(r.analise->maxRef, c.sps.maxRef);
        EXPECT_FALSE(r.analise->naoTratavel);
        if (c.acao == "nenhuma") {
            EXPECT_EQ(r.nal, entrada);
            continue;
        }
        // A corrected unit needs no second correction.
        EXPECT_EQ(CorrecaoSPS::corrigir(r.nal).acao, "nenhuma");
        if (!comFfmpeg)
            continue;
        // Numbers the files by pair, so that readings running at the same time never share one in
        // the common folder.
        const auto n = std::to_string(leituras.size());
        leituras.push_back(
            {&c, std::make_unique<LeituraDoFfmpeg>(pasta / ("antes" + n + ".h264"), entrada),
             std::make_unique<LeituraDoFfmpeg>(pasta / ("depois" + n + ".h264"), r.nal)});
    }
    // One bound for all of them, far above what a loaded machine needs.
    const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    for (const auto& [c, leituraAntes, leituraDepois] : leituras) {
        SCOPED_TRACE(c->nome);
        const auto antes = leituraAntes->campos(prazo);
        const auto depois = leituraDepois->campos(prazo);
        // Stops here when ffmpeg gave no usable output, since the lookups below would throw on a
        // missing field.
        ASSERT_TRUE(depois.count("max_dec_frame_buffering"))
            << "ffmpeg não leu o SPS corrigido em 200 s";
        EXPECT_EQ(depois.at("vui_parameters_present_flag"), "1");
        EXPECT_EQ(depois.at("max_num_reorder_frames"), "0");
        EXPECT_EQ(depois.at("max_dec_frame_buffering"), c->dpbEsperado);
        for (const char* campo :
             {"profile_idc", "level_idc", "pic_width_in_mbs_minus1",
              "pic_height_in_map_units_minus1", "max_num_ref_frames", "frame_crop_bottom_offset",
              "num_units_in_tick", "time_scale", "fixed_frame_rate_flag", "colour_primaries",
              "offset_for_top_to_bottom_field"}) {
            // Some fields exist only in certain units, such as time_scale without a VUI, so only
            // those present before the correction are compared.
            if (antes.count(campo)) {
                EXPECT_EQ(depois.at(campo), antes.at(campo)) << campo;
            }
        }
    }
}

// Compares with the emulation bytes removed, because the bits added at the end may change where
// those bytes fall.
TEST(CorrecaoDoSPS, TudoAntesDaRestricaoCopiadoBitABit) {
    for (const bool timing : {false, true}) {
        testing::SpsDeTeste sps;
        sps.timing = timing;
        const auto original = desfazerPrevencao(sps.nal(), 1);
        const auto corrigido = desfazerPrevencao(CorrecaoSPS::corrigir(sps.nal()).nal, 1);
        // The original's last byte holds the restriction flag and the stop
        // bit; every byte before it is fields copied unchanged.
        ASSERT_GT(corrigido.size(), original.size());
        EXPECT_TRUE(std::equal(original.begin(), original.end() - 1, corrigido.begin()));
    }
}

// Two kinds of refusal, both returning the unit untouched: one the analysis understands but cannot
// handle, which keeps its analysis, and one it cannot read at all, which has none.
TEST(CorrecaoDoSPS, FicaComoVeioQuandoNaoTratavel) {
    testing::SpsDeTeste escala;
    escala.escala = true;
    testing::SpsDeTeste hrd;
    hrd.hrd = true;
    hrd.maxRef = 3;
    // Scaling lists come before the reference count in an SPS and HRD data after it, so the count
    // is still 0 in the first case and already read as 3 in the second.
    for (const auto& [sps, maxRef] : {std::pair{escala, 0}, std::pair{hrd, 3}}) {
        const auto nal = sps.nal();
        const auto r = CorrecaoSPS::corrigir(nal);
        EXPECT_EQ(r.acao, "aviso-nao-corrigido");
        EXPECT_EQ(r.nal, nal);
        ASSERT_TRUE(r.analise);
        EXPECT_TRUE(r.analise->naoTratavel);
        EXPECT_EQ(r.analise->maxRef, maxRef);
    }
    // The first is a PPS, not an SPS; the other two are SPS units cut off just after the level
    // byte or inside the field that follows.
    for (const B& outro :
         {B{0x68, 0xCE, 0x3C, 0x80, 0x10}, B{0x67, 0x64, 0, 0x28}, B{0x67, 0x64, 0, 0x28, 0}}) {
        const auto r = CorrecaoSPS::corrigir(outro);
        EXPECT_EQ(r.acao, "aviso-nao-corrigido");
        EXPECT_EQ(r.nal, outro);
        EXPECT_FALSE(r.analise);
    }
}

}  // namespace
}  // namespace quorveline
