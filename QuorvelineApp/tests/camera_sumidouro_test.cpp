// The camera sink: its fitting of frames (libyuv) and its writing into a real
// camera provider started for each test with a private runtime folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelineApp/camera/encaixe.h"
#include "QuorvelineApp/camera/provedor_local.h"
#include "QuorvelineApp/camera/sumidouro_da_camera.h"
#include "QuorvelineCore/camera/camera_ids.h"
#include "fakes/camera_binario.h"

// POSIX leaves this declaration to the program. The provider's environment is copied from it.
extern char** environ;

namespace quorveline::app {
namespace {

using namespace std::chrono_literals;

struct CorDoSumidouro {
    int r, g, b;
};

// Reads one pixel of a tightly packed 1280-wide picture and swaps BGRA into r, g, b. For (640,
// 360) the offset is (360 × 1280 + 640) × 4 = 1845760. There is no bounds check, so x must stay
// within 0 to 1279 and y within 0 to 719.
CorDoSumidouro corEm(const std::vector<std::uint8_t>& bgra, int x, int y) {
    const std::size_t o = (static_cast<std::size_t>(y) * 1280 + x) * 4;
    return {bgra[o + 2], bgra[o + 1], bgra[o]};
}

// The margins here and in claroNoSumidouro() leave room for rounding in colour conversion and
// scaling, yet a half-blended edge pixel passes neither.
bool pretoNoSumidouro(CorDoSumidouro c) {
    return c.r < 8 && c.g < 8 && c.b < 8;
}
bool claroNoSumidouro(CorDoSumidouro c) {
    return c.r > 240 && c.g > 240 && c.b > 240;
}

// A uniform I420 picture (white by default) with its own planes.
struct I420DoSumidouro {
    int w, h;
    // The order matters: members are initialised as declared, and v takes its size from u.
    std::vector<std::uint8_t> y, u, v;
    I420DoSumidouro(int largura, int altura, std::uint8_t luma = 235)
        : w(largura),
          h(altura),
          y(static_cast<std::size_t>(largura) * altura, luma),
          u(static_cast<std::size_t>((largura + 1) / 2) * ((altura + 1) / 2), 128),
          v(u.size(), 128) {}
    // The planes point into this object's vectors, so it must outlive every use of the returned
    // frame. The strides equal the plane widths, with the chroma width rounded up for odd
    // pictures.
    QuadroDeVideo quadro(int rotacao = 0) const {
        QuadroDeVideo q;
        q.formato = QuadroDeVideo::Formato::i420;
        q.largura = w;
        q.altura = h;
        q.planos = {y.data(), u.data(), v.data()};
        q.passos = {w, (w + 1) / 2, (w + 1) / 2};
        q.rotacao = rotacao;
        return q;
    }
};

TEST(EncaixeDaCamera, FitsUprightPicturesOverBlackBars) {
    struct Caso {
        int w, h, rotacao;
        int esperadoW, esperadoH, x, y;
    };
    // The scale is the smaller of 1280/w and 720/h, after swapping w and h for a quarter turn.
    // 2400 × 1080 turned by 270 becomes 1080 × 2400, scale 0.3, hence 324 × 720 at x = (1280 -
    // 324) / 2 = 478. For 641 × 481 the width is 959.5 and rounds to 960.
    const Caso casos[] = {
        {720, 1280, 0, 405, 720, 437, 0},  // bars of 437.5 each side
        {640, 480, 0, 960, 720, 160, 0},  {1280, 720, 90, 405, 720, 437, 0},
        {641, 481, 0, 960, 720, 160, 0},  // odd I420: 321 × 241 chroma
        {1280, 720, 0, 1280, 720, 0, 0},  {2400, 1080, 270, 324, 720, 478, 0},
    };
    Encaixe encaixe;
    // 0x55 is neither black nor white to the checks, so a pixel left unwritten fails in the first
    // case. The buffer is reused on purpose: after the 960-wide picture, a 405-wide one shows
    // whether the bars are painted again over old white.
    std::vector<std::uint8_t> saida(1280 * 720 * 4, 0x55);
    for (const auto& c : casos) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " r" +
                     std::to_string(c.rotacao));
        const auto g = GeometriaDoEncaixe::de(c.w, c.h, c.rotacao, 1280, 720);
        EXPECT_EQ(g.w, c.esperadoW);
        EXPECT_EQ(g.h, c.esperadoH);
        EXPECT_EQ(g.x, c.x);
        EXPECT_EQ(g.y, c.y);
        const I420DoSumidouro fonte(c.w, c.h);
        ASSERT_TRUE(encaixe.encaixar(fonte.quadro(c.rotacao), saida.data(), 1280 * 4));
        EXPECT_TRUE(claroNoSumidouro(corEm(saida, 640, 360)));
        EXPECT_TRUE(claroNoSumidouro(corEm(saida, g.x + 1, 360)));
        // The samples inside lie one pixel in from the edge, while those in the bars touch it, so
        // a picture one pixel too wide is noticed.
        EXPECT_TRUE(claroNoSumidouro(corEm(saida, g.x + g.w - 2, 700)));
        // A picture that fills the width has no bars, and g.x - 1 would then read outside the row.
        if (g.x > 0) {
            EXPECT_TRUE(pretoNoSumidouro(corEm(saida, g.x - 1, 360)));
            EXPECT_TRUE(pretoNoSumidouro(corEm(saida, 0, 0)));
            EXPECT_TRUE(pretoNoSumidouro(corEm(saida, g.x + g.w, 719)));
            EXPECT_TRUE(pretoNoSumidouro(corEm(saida, 1279, 360)));
            EXPECT_EQ(saida[3], 0xFF) << "bars are opaque";
        }
    }
}

TEST(EncaixeDaCamera, Rotation90TurnsAQuarterClockwise) {
    // Left half red, right half blue; turned clockwise, red comes on top.
    std::vector<std::uint8_t> fonte(1280 * 720 * 4);
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 1280; ++x) {
            std::uint8_t* p = &fonte[(static_cast<std::size_t>(y) * 1280 + x) * 4];
            const bool esquerda = x < 640;
            p[0] = esquerda ? 0 : 255;
            p[1] = 0;
            p[2] = esquerda ? 255 : 0;
            p[3] = 255;
        }
    }
    QuadroDeVideo q;
    q.formato = QuadroDeVideo::Formato::bgra;
    q.largura = 1280;
    q.altura = 720;
    // BGRA is one packed plane, so the two chroma slots stay empty with stride 0.
    q.planos = {fonte.data(), nullptr, nullptr};
    q.passos = {1280 * 4, 0, 0};
    q.rotacao = 90;
    Encaixe encaixe;
    std::vector<std::uint8_t> saida(1280 * 720 * 4);
    ASSERT_TRUE(encaixe.encaixar(q, saida.data(), 1280 * 4));
    // The turned picture is 405 × 720 in the middle, so x = 640 hits it and the colours meet at y
    // = 360. The samples at 100 and 620 keep well away from that seam.
    EXPECT_GT(corEm(saida, 640, 100).r, 240);
    EXPECT_GT(corEm(saida, 640, 620).b, 240);
    // The opposite turn from the same source puts the left half at the bottom, so blue must now be
    // on top. A swap of the two directions would fail both checks.
    q.rotacao = 270;
    ASSERT_TRUE(encaixe.encaixar(q, saida.data(), 1280 * 4));
    EXPECT_GT(corEm(saida, 640, 100).b, 240);
}

// One quorveline-camera with a private runtime folder, stopped by its PID.
class ProvedorDoSumidouro {
  public:
    // Starts the provider with a changed environment and waits until its socket exists, for at
    // most 6000 × 10 ms, one minute. It returns either way, so a failed start shows up in the
    // test's own checks.
    ProvedorDoSumidouro() {
        char modelo[] = "/tmp/camera-sink-XXXXXX";
        // mkdtemp writes the final name into its argument, which is why the template is a local
        // array and not a literal.
        pasta_ = ::mkdtemp(modelo);
        socket_ = pasta_ / "quorveline" / "camera.sock";
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            // The inherited entry is dropped rather than followed by a second one, since with
            // duplicates it would be up to the reader which one counts.
            if (std::string_view(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0)
                env.emplace_back(*e);
        }
        env.push_back("XDG_RUNTIME_DIR=" + pasta_.string());
        std::vector<char*> envp;
        // These pointers go into the strings of env, so env must not change from here until the
        // spawn.
        for (auto& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string bin = testing::binarioDaCamera();
        char* argv[] = {bin.data(), nullptr};
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        const std::string log = (pasta_ / "provider.log").string();
        // Descriptor 2 is the provider's stderr; its messages go to a file in the private folder
        // and are deleted with it.
        posix_spawn_file_actions_addopen(&acoes, 2, log.c_str(), O_WRONLY | O_CREAT, 0600);
        ::posix_spawn(&pid_, bin.c_str(), &acoes, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&acoes);
        // A loaded machine may take seconds to start the provider; the bound
        // is only a guard against a hang.
        for (int i = 0; i < 6000 && !std::filesystem::exists(socket_); ++i)
            std::this_thread::sleep_for(10ms);
    }
    // SIGCONT comes first because a stopped process does not act on SIGTERM until it is continued,
    // and waitpid would then hang.
    ~ProvedorDoSumidouro() {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Only after waitpid, when the provider can no longer write into the folder.
        std::filesystem::remove_all(pasta_);
    }
    const std::filesystem::path& socket() const { return socket_; }
    pid_t pid() const { return pid_; }

  private:
    std::filesystem::path pasta_;
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

// A started source-stream client that reads each frame and gives it back.
class ObservadorDoSumidouro {
  public:
    // Asks for the source stream at once. Whatever comes back that is not a frame is passed over
    // later by proximo().
    explicit ObservadorDoSumidouro(const std::filesystem::path& socket)
        : sock_(camera::conectarAoProvedor(socket)) {
        const std::string inicio =
            nlohmann::json({{"op", "start"}, {"stream", camera::sourceStreamID().uppercased()}})
                .dump();
        camera::enviarMensagem(sock_.get(), inicio);
    }
    // The next frame that is not the placeholder (or that is, when `espera`).
    std::optional<std::vector<std::uint8_t>> proximo(bool espera = false) {
        // Bounded by 200 messages, each with its own deadline of 30 seconds, so a provider that
        // sends only the other kind of frame cannot keep a test going for ever.
        for (int i = 0; i < 200; ++i) {
            camera::MensagemDaCamera m;
            if (!receberComPrazo(sock_.get(), m, std::chrono::seconds(30)))
                return std::nullopt;
            const auto j = nlohmann::json::parse(m.texto);
            if (j.value("op", "") != "frame")
                continue;
            std::vector<std::uint8_t> dados;
            // A message without the key counts as a real frame.
            if (j.value("placeholder", false) == espera) {
                const std::size_t tamanho = 1280 * 720 * 4;
                void* p = ::mmap(nullptr, tamanho, PROT_READ, MAP_SHARED, m.fd.get(), 0);
                if (p != MAP_FAILED) {
                    const auto* b = static_cast<const std::uint8_t*>(p);
                    // Copied before the release below, after which the provider may write the next
                    // picture into the same memory.
                    dados.assign(b, b + tamanho);
                    ::munmap(p, tamanho);
                }
            }
            // Unwanted frames are given back as well; if they were kept, the provider would run
            // out of free buffers before the wanted one came.
            camera::enviarMensagem(
                sock_.get(), nlohmann::json({{"op", "release"}, {"buffer", j["buffer"]}}).dump());
            // Empty means the wrong kind of frame or a failed mapping; both go on to the next
            // message.
            if (!dados.empty())
                return dados;
        }
        return std::nullopt;
    }

  private:
    camera::DescritorUnico sock_;
};

// Captures the sink's log lines for one test.
class LinhasDoSumidouro {
  public:
    // The log sink is global, so only one capture can be active at a time. Lines may come from
    // other threads, hence the mutex.
    LinhasDoSumidouro() {
        Log::setSink([this](LogLevel, const std::string& subsistema, const std::string& categoria,
                            const std::string& texto) {
            if (subsistema == "dev.quorveline.mac" && categoria == "camera-sink") {
                std::lock_guard lock(m_);
                linhas_.push_back(texto);
            }
        });
    }
    // Runs before the members are destroyed, so no later line reaches a dead mutex.
    ~LinhasDoSumidouro() { Log::setSink(nullptr); }
    std::vector<std::string> linhas() {
        std::lock_guard lock(m_);
        return linhas_;
    }

  private:
    std::mutex m_;
    std::vector<std::string> linhas_;
};

TEST(SumidouroDaCamera, WritesUprightFittedFramesIntoTheProvider) {
    // Declared first and so destroyed last: lines written while the others shut down still find
    // it. The sink and the watcher likewise go before the provider they are connected to.
    LinhasDoSumidouro log;
    ProvedorDoSumidouro provedor;
    ObservadorDoSumidouro observador(provedor.socket());
    SumidouroDaCamera sumidouro(provedor.socket());
    ASSERT_TRUE(sumidouro.ligar("Quorveline (celular)"));
    EXPECT_TRUE(sumidouro.ligar("Quorveline (celular)"));  // already: nothing changes
    EXPECT_TRUE(sumidouro.ligado());

    const I420DoSumidouro retrato(720, 1280);
    const QuadroDeVideo q = retrato.quadro();
    // A null frame has to be tolerated without harm to the frames that follow.
    sumidouro.renderFrame(nullptr);
    // A live source may lose a frame to a busy provider: the phone keeps
    // sending, so the frame goes again until the watcher has one.
    std::atomic<bool> visto{false};
    std::thread telefone([&] {
        while (!visto) {
            sumidouro.renderFrame(&q);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto quadro = observador.proximo();
    // Stopped and joined before the ASSERT: leaving the test with a joinable thread would end the
    // whole process.
    visto = true;
    telefone.join();
    ASSERT_TRUE(quadro);
    // The picture covers x from 437 to 841. The samples at 436 and 843 lie outside it, 439 and 840
    // inside, with a pixel or two of slack in most places.
    EXPECT_TRUE(pretoNoSumidouro(corEm(*quadro, 436, 360)));
    EXPECT_TRUE(claroNoSumidouro(corEm(*quadro, 439, 360)));
    EXPECT_TRUE(claroNoSumidouro(corEm(*quadro, 840, 360)));
    EXPECT_TRUE(pretoNoSumidouro(corEm(*quadro, 843, 360)));
    EXPECT_GE(sumidouro.contadores().entregues, 1);

    // The phone thread may have sent once more before the watcher's frame came
    // back, so the closing line is checked against the sink's own counters.
    const auto contagem = sumidouro.contadores();
    // The thread has been joined, so no frame can change the counters between reading them and the
    // closing line.
    sumidouro.desligar();
    EXPECT_FALSE(sumidouro.ligado());
    // Real frames still under way are read, released and skipped until the placeholder arrives.
    EXPECT_TRUE(observador.proximo(true)) << "the placeholder comes back";
    sumidouro.renderFrame(&q);  // ignored while disconnected
    const auto linhas = log.linhas();
    ASSERT_GE(linhas.size(), 3u);
    EXPECT_EQ(linhas[0], "câmera virtual encontrada — abrindo o stream de entrada");
    EXPECT_EQ(linhas[1], "stream de entrada da câmera virtual aberto");
    EXPECT_EQ(linhas.back(), "stream de entrada fechado — " + std::to_string(contagem.entregues) +
                                 " quadros, " + std::to_string(contagem.descartados) +
                                 " descartados");
}

TEST(SumidouroDaCamera, DropsFramesWhileTheProviderHoldsTheQueue) {
    ProvedorDoSumidouro provedor;
    SumidouroDaCamera sumidouro(provedor.socket());
    ASSERT_TRUE(sumidouro.ligar("Quorveline (celular)"));
    std::this_thread::sleep_for(100ms);
    ::kill(provedor.pid(), SIGSTOP);
    const I420DoSumidouro fonte(640, 480);
    const QuadroDeVideo q = fonte.quadro();
    // The stopped provider returns nothing, so the first two frames fill the queue and the other
    // four are dropped without blocking: 2 + 4 = 6.
    for (int i = 0; i < 6; ++i)
        sumidouro.renderFrame(&q);
    const auto c = sumidouro.contadores();
    EXPECT_EQ(c.entregues, 2);
    EXPECT_EQ(c.descartados, 4);
    ::kill(provedor.pid(), SIGCONT);
    // Once the provider runs again it gives its buffers back; a frame sent
    // before that is dropped, so keep sending until one is taken.
    for (int i = 0; i < 500 && sumidouro.contadores().entregues < 3; ++i) {
        sumidouro.renderFrame(&q);
        // Waits only after a dropped frame. With 500 rounds of 20 ms the provider has about ten
        // seconds to return a buffer.
        if (sumidouro.contadores().entregues < 3)
            std::this_thread::sleep_for(20ms);
    }
    // Exactly 3, because the loop ends with the first frame that is taken.
    EXPECT_EQ(sumidouro.contadores().entregues, 3) << "released buffers are used again";
}

TEST(SumidouroDaCamera, GivesUpAfterFourLooksWithoutAProvider) {
    LinhasDoSumidouro log;
    char modelo[] = "/tmp/camera-none-XXXXXX";
    const std::filesystem::path pasta = ::mkdtemp(modelo);
    int dormidas = 0;
    // The pause is injected: it is counted and checked here instead of costing three real seconds.
    SumidouroDaCamera sumidouro(pasta / "quorveline" / "camera.sock",
                                [&](std::chrono::milliseconds d) {
                                    EXPECT_EQ(d, std::chrono::milliseconds(1000));
                                    ++dormidas;
                                });
    EXPECT_FALSE(sumidouro.ligar("Quorveline (celular)"));
    // Four looks have three pauses between them; none follows the last.
    EXPECT_EQ(dormidas, 3);
    const auto linhas = log.linhas();
    ASSERT_EQ(linhas.size(), 4u);
    for (int t = 1; t <= 4; ++t) {
        // rfind from position 0 that returns 0 is a prefix test. What follows the prefix is left
        // open.
        EXPECT_EQ(
            linhas[t - 1].rfind(
                "câmera virtual não encontrada (" + std::to_string(t) + "/4)\n  provedor: ", 0),
            0u)
            << linhas[t - 1];
    }
    sumidouro.desligar();  // not connected: no stop, no line
    EXPECT_EQ(log.linhas().size(), 4u);
    std::filesystem::remove_all(pasta);
}

TEST(SumidouroDaCamera, WrongNameIsNotFound) {
    ProvedorDoSumidouro provedor;
    SumidouroDaCamera sumidouro(provedor.socket(), [](std::chrono::milliseconds) {});
    // The socket exists and a provider answers, so only the name can make this fail. The empty
    // pause lets the retries run through at once.
    EXPECT_FALSE(sumidouro.ligar("Outra câmera"));
}

}  // namespace
}  // namespace quorveline::app
