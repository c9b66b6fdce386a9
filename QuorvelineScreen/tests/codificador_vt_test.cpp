// The H.264 encoder: key frames exactly where forced, no B-frames, High
// profile, BT.709, checked with ffprobe; the two-frame limit and invalidation.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <unistd.h>

#include "QuorvelineCore/common/reaper.h"
#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/video/annex_b.h"
#include "QuorvelineScreen/video/codificador_vt.h"
#include "QuorvelineScreen/video/correcao_sps.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

// Builds a synthetic NV12 frame that depends only on the size and n, so runs are repeatable. Luma
// is an XOR pattern that shifts with n: at n = 0, pixel (3, 5) gives 3 ^ 5 = 6 and so 22. Chroma
// is one flat value, 128 + n % 20, which makes consecutive frames differ even where luma happens
// to match.
std::shared_ptr<const ImagemNV12> imagemEmMovimento(std::int64_t l, std::int64_t a, int n) {
    auto img = std::make_shared<ImagemNV12>(l, a);
    for (std::int64_t y = 0; y < a; ++y)
        for (std::int64_t x = 0; x < l; ++x)
            img->y[static_cast<std::size_t>(y * l + x)] =
                static_cast<std::uint8_t>(16 + ((x + 4 * n) ^ (y - 2 * n)) % 200);
    std::fill(img->uv.begin(), img->uv.end(), static_cast<std::uint8_t>(128 + n % 20));
    return img;
}

// Turns the asynchronous call into a blocking one: the callback fulfils a promise and the caller
// waits on its future. The promise lives on this stack frame, which is why the wait must come
// before returning. A loop over this helper has one frame pending at a time and so stays below the
// two-frame limit.
ResultadoDaCodificacao codificarEEsperar(CodificadorVT& c, std::shared_ptr<const ImagemNV12> img,
                                         std::int64_t t, bool key) {
    std::promise<ResultadoDaCodificacao> p;
    auto f = p.get_future();
    EXPECT_TRUE(c.codificar({std::move(img)}, t, key, false,
                            [&p](ResultadoDaCodificacao r) { p.set_value(std::move(r)); }));
    return f.get();
}

void gravar(std::ofstream& out, const std::vector<std::uint8_t>& b) {
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Asks the shell whether ffprobe is on the PATH; `command -v` exits with 0 only when it finds the
// name.
bool ffprobePresente() {
    return testing::runProcess({"sh", "-c", "command -v ffprobe"}).exitCode == 0;
}

// Encodes 120 frames with keys forced at 0 and 60, then checks the result twice: from the fields
// the encoder reports for each frame, and from what ffprobe reads in the written file.
TEST(CodificadorVT, QuadrosChaveSoOndeForcadosAltoPerfilBt709) {
    CodificadorVT c(1920, 1080, 60, 21875);
    testing::TempDir pasta;
    const auto arquivo = pasta / "saida.h264";
    std::ofstream out(arquivo, std::ios::binary);
    std::vector<int> chaves;
    std::vector<std::string> acoes;
    for (int i = 0; i < 120; ++i) {
        const auto r =
            codificarEEsperar(c, imagemEmMovimento(1920, 1080, i), 1000 + i, i == 0 || i == 60);
        const auto* q = std::get_if<QuadroCodificado>(&r.valor);
        ASSERT_TRUE(q) << "quadro " << i;
        EXPECT_EQ(q->tCap, 1000 + i);
        EXPECT_EQ(q->forcado, i == 0 || i == 60);
        // The configuration must come with key frames and with no others; here that means frames 0
        // and 60.
        EXPECT_EQ(q->config.has_value(), q->key);
        if (q->key) {
            chaves.push_back(i);
            // Written ahead of the access unit, so that in the file the parameter sets precede the
            // key frame that needs them.
            gravar(out, *q->config);
            // The SPS in the configuration promises no reordering.
            const auto nals = dividirAnnexB(*q->config);
            ASSERT_FALSE(nals.empty());
            // Used here as a checker: running the corrector over the first NAL unit must find
            // nothing left to change.
            const auto a = CorrecaoSPS::corrigir(nals.front());
            EXPECT_EQ(a.acao, "nenhuma");
        }
        if (q->acaoSPS)
            acoes.push_back(*q->acaoSPS);
        gravar(out, q->au);
    }
    // Closing flushes the buffered tail; ffprobe opens the file by path and would otherwise miss
    // the last frames.
    out.close();
    EXPECT_EQ(chaves, (std::vector<int>{0, 60}));
    // Two key frames carry a configuration, yet the SPS action is reported just once in the whole
    // run.
    EXPECT_EQ(acoes.size(), 1u);
    // Skipping this late keeps the encoder's own checks above running on machines without ffprobe.
    if (!ffprobePresente())
        GTEST_SKIP() << "sem ffprobe";
    const auto quadros =
        testing::runProcess({"ffprobe", "-v", "error", "-f", "h264", "-show_entries",
                             "frame=key_frame,pict_type", "-of", "csv=p=0", arquivo.string()});
    std::istringstream linhas(quadros.output);
    std::string linha;
    std::vector<int> chavesLidas;
    int n = 0;
    while (std::getline(linhas, linha)) {
        // Blank lines must not advance n, which serves as the frame index compared with 0 and 60
        // below.
        if (linha.empty())
            continue;
        EXPECT_EQ(linha.find('B'), std::string::npos) << linha;
        // Each line reads like "1,I" or "0,P": the key flag, then the picture type. rfind with
        // position 0 is a prefix test, so a "1," further along does not count.
        if (linha.rfind("1,", 0) == 0)
            chavesLidas.push_back(n);
        ++n;
    }
    EXPECT_EQ(n, 120);
    EXPECT_EQ(chavesLidas, (std::vector<int>{0, 60}));
    const auto fluxo = testing::runProcess(
        {"ffprobe", "-v", "error", "-f", "h264", "-show_entries",
         "stream=profile,color_space,color_primaries,color_transfer,has_b_frames", "-of",
         "default=nw=1", arquivo.string()});
    EXPECT_NE(fluxo.output.find("profile=High"), std::string::npos) << fluxo.output;
    EXPECT_NE(fluxo.output.find("color_space=bt709"), std::string::npos) << fluxo.output;
    EXPECT_NE(fluxo.output.find("color_primaries=bt709"), std::string::npos) << fluxo.output;
    EXPECT_NE(fluxo.output.find("has_b_frames=0"), std::string::npos) << fluxo.output;
}

TEST(CodificadorVT, TerceiroEmVooEDepoisDeInvalidarRecusados) {
    CodificadorVT c(1920, 1080, 60, 21875);
    std::mutex m;
    std::condition_variable cv;
    int resultados = 0;
    bool primeiroNaSaida = false;
    bool soltar = false;
    const auto saida = [&](ResultadoDaCodificacao) {
        std::lock_guard l(m);
        ++resultados;
        cv.notify_all();
    };
    // The first frame's result holds the encoder's thread until the test lets
    // it go: it no longer counts, and the two after it stay inside the
    // encoder however quick the machine is.
    const auto presa = [&](ResultadoDaCodificacao) {
        // The wait releases m while it blocks, so the test thread can go on submitting frames
        // while the encoder's thread is stuck here. The time limit keeps a failed assertion from
        // holding that thread for good.
        std::unique_lock l(m);
        primeiroNaSaida = true;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(10), [&] { return soltar; });
        ++resultados;
        cv.notify_all();
    };
    const auto img = imagemEmMovimento(1920, 1080, 0);
    EXPECT_TRUE(c.codificar({img}, 1, true, false, presa));
    {
        std::unique_lock l(m);
        // Frames 2 and 3 may be submitted only once the first callback has been entered; before
        // that, frame 1 could still occupy one of the two places and frame 3 would be refused.
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return primeiroNaSaida; }));
    }
    EXPECT_TRUE(c.codificar({img}, 2, false, false, saida));
    EXPECT_TRUE(c.codificar({img}, 3, false, false, saida));
    EXPECT_FALSE(c.codificar({img}, 4, false, false, saida));
    {
        std::unique_lock l(m);
        soltar = true;
        cv.notify_all();
        // Three results, from frames 1, 2 and 3: the refused frame 4 never calls back.
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return resultados == 3; }));
    }
    EXPECT_TRUE(c.codificar({img}, 5, false, false, saida));
    // Called twice on purpose: repeating the invalidation must neither fail nor deliver the
    // pending result again.
    c.invalidar();
    c.invalidar();
    EXPECT_FALSE(c.codificar({img}, 6, false, false, saida));
    std::unique_lock l(m);
    // The frame taken before the invalidation still comes back, once.
    EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return resultados == 4; }));
    l.unlock();
    // Gives a duplicate result time to show up; the wait above returns as soon as the count
    // reaches 4 and would not notice a fifth.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(resultados, 4);
}

// Covers two kinds of bad size. An odd or zero width makes the constructor throw, while a frame
// that doesn't match the encoder's size is accepted by the call and reported as an error through
// the callback.
TEST(CodificadorVT, TamanhoInvalidoRecusado) {
    EXPECT_THROW(CodificadorVT(1921, 1080, 60, 8000), ErroCodificador);
    EXPECT_THROW(CodificadorVT(0, 1080, 60, 8000), ErroCodificador);
    CodificadorVT c(640, 360, 30, 8000);
    std::promise<ResultadoDaCodificacao> p;
    EXPECT_TRUE(c.codificar({imagemEmMovimento(320, 180, 0)}, 1, false, false,
                            [&p](ResultadoDaCodificacao r) { p.set_value(std::move(r)); }));
    EXPECT_TRUE(std::holds_alternative<ResultadoDaCodificacao::Erro>(p.get_future().get().valor));
}

// An x264 stream whose SPS first announces reordering and is then corrected
// still decodes, frame for frame.
TEST(CodificadorVT, FluxoComSPSReescritoDecodifica) {
    if (!ffprobePresente())
        GTEST_SKIP() << "sem ffprobe";
    CodificadorVT c(640, 360, 30, 8000);
    testing::TempDir pasta;
    const auto arquivo = pasta / "reescrito.h264";
    std::ofstream out(arquivo, std::ios::binary);
    std::string acao;
    for (int i = 0; i < 30; ++i) {
        const auto r = codificarEEsperar(c, imagemEmMovimento(640, 360, i), i, i == 0);
        const auto& q = std::get<QuadroCodificado>(r.valor);
        if (q.config) {
            auto nals = dividirAnnexB(*q.config);
            // Makes the faulty input from the encoder's own SPS, so that the corrector has a real
            // change to undo; the assertion below guards the dereference of novo.
            const auto comReordem = CorrecaoSPS::percorrer(nals[0], true, {2, 4});
            ASSERT_TRUE(comReordem && comReordem->novo);
            const auto corrigido = CorrecaoSPS::corrigir(*comReordem->novo);
            acao = corrigido.acao;
            // Only the SPS is swapped; the other NAL units of the configuration are written back
            // as the encoder produced them.
            nals[0] = corrigido.nal;
            gravar(out, juntarAnnexB(nals));
        }
        gravar(out, q.au);
    }
    out.close();
    EXPECT_EQ(acao, "corrigido");
    const auto r = testing::runProcess(
        {"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-show_entries",
         "stream=nb_read_frames", "-of", "csv=p=0", arquivo.string()},
        true);
    // With -count_frames ffprobe decodes the stream to count it, so 30 frames in must give 30 out.
    EXPECT_EQ(r.output, "30\n");
}

}  // namespace
}  // namespace quorveline

namespace quorveline {
namespace {

// Linux lists one directory per live thread under /proc/self/task, so the number of entries is the
// thread count.
std::size_t threadsOfThisProcess() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator{}));
}

// The warm-up runs once, on the thread handed to the caller; once that is
// joined nothing of it is left running.
TEST(CodificadorVT, PreAquecimentoUmaVezPorExecucao) {
    // Clears the log so that the count below sees only this test's warm-up line. The test also
    // relies on no earlier preAquecer call in the same process, since just the first call returns
    // a joinable thread.
    Eventos::limpar();
    const auto antes = threadsOfThisProcess();
    std::jthread primeiro = CodificadorVT::preAquecer();
    std::jthread segundo = CodificadorVT::preAquecer();
    EXPECT_TRUE(primeiro.joinable());
    EXPECT_FALSE(segundo.joinable());
    primeiro.join();
    const auto recentes = Eventos::recentes();
    EXPECT_EQ(std::count_if(recentes.begin(), recentes.end(),
                            [](const std::string& l) {
                                return l.find("vt pre-aquecido ms=") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(threadsOfThisProcess(), antes);
    // Still empty after the first warm-up has finished and been joined: the once-only rule lasts
    // for the process, not just while the work runs.
    EXPECT_FALSE(CodificadorVT::preAquecer().joinable());
}

// The receiver of a frame may hold the encoder's last reference, and so let
// go of it on the encoder's own thread, which cannot join itself: the thread
// is joined elsewhere, never left running on its own, so once the releases
// handed on are done it is gone.
TEST(CodificadorVT, SoltoNaPropriaLinhaTemALinhaJuntada) {
    auto dono = std::make_shared<CodificadorVT>(64, 64, 30, 500);
    // A plain reference, because dono is moved into the callback below and is empty afterwards.
    CodificadorVT& codificador = *dono;
    std::mutex m;
    std::condition_variable mudou;
    pid_t linha = 0;
    bool podeSeguir = false;
    ASSERT_TRUE(codificador.codificar(
        {imagemEmMovimento(64, 64, 0)}, 0, true, false,
        [&, ultimo = std::move(dono)](ResultadoDaCodificacao) mutable {
            // Dropped before linha is published, so by the time the test wakes the callback has
            // already given up its reference. The lambda is mutable to allow this reset.
            ultimo.reset();
            std::unique_lock l(m);
            linha = ::gettid();
            mudou.notify_all();
            // Still on the way out when the test looks.
            mudou.wait_for(l, std::chrono::seconds(10), [&] { return podeSeguir; });
        }));
    {
        std::unique_lock l(m);
        ASSERT_TRUE(mudou.wait_for(l, std::chrono::seconds(30), [&] { return linha != 0; }))
            << "o quadro não voltou";
        podeSeguir = true;
    }
    mudou.notify_all();
    // Must come after podeSeguir is set: the thread has to leave the callback before anyone can
    // finish joining it. Only after the drain does the missing /proc entry prove that the join
    // took place.
    reaper::drain();
    EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + std::to_string(linha)))
        << "a linha do codificador seguiu sem ninguém que a junte";
}

}  // namespace
}  // namespace quorveline
