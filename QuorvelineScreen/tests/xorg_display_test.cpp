// The virtual display, its arrangement, capture and bounds on Xorg's dummy
// driver (scripts/with-xorg-dummy, CTest label "xorg"). Skipped elsewhere:
// these tests change the screen layout.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <condition_variable>
#include <regex>

#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineScreen/capture/captura_sck.h"
#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/display/display_virtual.h"
#include "QuorvelineScreen/display/limites_do_display.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/monitor/monitor_virtual.h"
#include "QuorvelineScreen/monitor/recursos_reais.h"
#include "QuorvelineScreen/tests/rodar.h"
#include "support/subprocess.h"

namespace quorveline {
namespace {

// The variable has to be exactly "1"; unset or holding any other text, it leaves these tests
// skipped.
bool noXorgDummy() {
    const char* v = std::getenv("QUORVELINE_XORG_DUMMY");
    return v && std::string(v) == "1";
}

#define EXIGIR_XORG_DUMMY() \
    if (!noXorgDummy())     \
    GTEST_SKIP() << "só no Xorg do driver dummy (scripts/with-xorg-dummy)"

// Runs one coroutine to its end on a context of its own, rethrowing.
std::string xrandr(std::vector<std::string> args) {
    // The program name goes in front of the caller's arguments, so {"--listmonitors"} runs as
    // "xrandr --listmonitors" and the captured output is returned.
    args.insert(args.begin(), "xrandr");
    return testing::runProcess(args, true).output;
}

int monitoresListados() {
    const auto saida = xrandr({"--listmonitors"});
    std::smatch m;
    // Output without the "Monitors: N" header gives -1, which cannot match any count a caller
    // waits for, so a failed listing reads as a wrong number of monitors.
    return std::regex_search(saida, m, std::regex("Monitors: (\\d+)")) ? std::stoi(m[1]) : -1;
}

bool esperarMonitores(int n, double segundos) {
    const auto fim = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int>(segundos * 1000));
    // Polls every 50 ms until the deadline, because monitors appear in and leave the listing some
    // time after the request that changes them.
    while (std::chrono::steady_clock::now() < fim) {
        if (monitoresListados() == n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look after the deadline catches a change that arrived during the final sleep.
    return monitoresListados() == n;
}

// The base request shared by the tests; each case changes only the fields it is about. The fixed
// identifier "tablet-xorg" matters, since the serial and the stored arrangement are looked up from
// it.
PedidoDeTela pedidoXorg(ScreenPlacement lado, std::int64_t fps = 60) {
    PedidoDeTela p;
    p.chave = {"tablet-xorg", 1280, 800, fps, ScreenMode::extend};
    p.modelo = "Tab \"X\"";
    p.hzDoDisplay = 60;
    p.bitrateKbps = 10802;
    p.posicao = lado;
    return p;
}

class XorgDummy : public ::testing::Test {
  protected:
    // Skipping here, rather than in the bodies, keeps a test from running at all when the dummy
    // driver is absent.
    void SetUp() override {
        if (!noXorgDummy())
            GTEST_SKIP() << "só no Xorg do driver dummy (scripts/with-xorg-dummy)";
        // Puts the main output back at the origin as primary, since the tests compare absolute
        // positions such as +1920+0. Other outputs are left as they are.
        xrandr({"--output", "DUMMY0", "--mode", "1920x1200", "--pos", "0x0", "--primary"});
        // A second monitor still listed here means an earlier test did not release its display,
        // and the test stops before measuring a wrong layout.
        ASSERT_TRUE(esperarMonitores(1, 2));
    }
};

// Follows one tablet through opening on the right, closing, and reopening on the left, with the
// same resources and the same settings store throughout.
TEST_F(XorgDummy, AbreADireitaEAEsquerdaERemove) {
    auto memoria = std::make_shared<MemoryDefaults>();
    RecursosReais recursos(true, true, memoria);
    auto tela = rodar(recursos.abrir(pedidoXorg(ScreenPlacement::right)));
    ASSERT_TRUE(tela->displayID());
    auto monitores = xrandr({"--listmonitors"});
    // The main output is 1920 wide from x 0, so a display on its right starts at +1920+0. The \d+
    // after each slash skips the physical size in millimetres.
    EXPECT_TRUE(std::regex_search(monitores, std::regex(R"(1920/\d+x1200/\d+\+1920\+0)")))
        << monitores;
    const auto props = xrandr({"--prop"});
    EXPECT_NE(props.find("QUORVELINE_VENDOR: 41424"), std::string::npos) << props;
    EXPECT_NE(props.find("QUORVELINE_PRODUCT: 23554"), std::string::npos);
    // xrandr prints a 32-bit property sign-extended.
    std::smatch serial;
    ASSERT_TRUE(std::regex_search(props, serial, std::regex(R"(QUORVELINE_SERIAL: (\d+))")));
    // The cast keeps the low 32 bits, which undoes the sign extension: 0x80000001 is printed as
    // 18446744071562067969 and comes back as 2147483649.
    EXPECT_EQ(static_cast<std::uint32_t>(std::stoull(serial[1])), serialDoDisplay("tablet-xorg"));
    // Looking the display up by the tablet's serial has to lead to the same output that the open
    // screen reports.
    EXPECT_EQ(displayOnline(serialDoDisplay("tablet-xorg")), tela->displayID());
    EXPECT_EQ(memoria->stringValue(chaveDoArranjo(serialDoDisplay("tablet-xorg"))), "right");
    // 1280x800 and 1920x1200 are both 16:10, so the picture fills the whole stream without bars.
    EXPECT_EQ(tela->conteudo(), (ScreenRect{0, 0, 1280, 800}));
    EXPECT_EQ(textoModoAtual(*tela->displayID()), "1920x1200@1.0");
    // An id that belongs to no output gives the text "nil" instead of failing.
    EXPECT_EQ(textoModoAtual(0x7FFF), "nil");

    rodar(tela->fechar());
    EXPECT_TRUE(esperarMonitores(1, 2));
    // Closing twice releases nothing twice.
    rodar(tela->fechar());
    // The counter of removals in progress has to be back at zero; a second close that counted
    // again would leave it off.
    EXPECT_EQ(DisplayVirtual::remocoesEmCurso().ler(), 0);

    // The next opening waits for the removal to settle: a second and a half
    // from the moment the removal ended, on the engine's clock.
    const std::int64_t removido = DisplayVirtual::ultimaRemocaoNs().ler();
    // Zero would mean no removal was recorded, and the elapsed time checked below would then pass
    // without proving a wait.
    ASSERT_NE(removido, 0);
    tela = rodar(recursos.abrir(pedidoXorg(ScreenPlacement::left)));
    // Read after the opening has returned, so the difference covers the whole wait. Only the lower
    // bound is checked, because the opening itself takes a varying time.
    EXPECT_GE(MonotonicEngineClock().nanos() - removido, 1'500'000'000);
    monitores = xrandr({"--listmonitors"});
    // On the left, the virtual display takes the origin and the main output moves to x 1920, since
    // X screen coordinates do not go below zero. Both outputs have the same size, so the next
    // check is what tells them apart by name.
    EXPECT_TRUE(std::regex_search(monitores, std::regex(R"(1920/\d+x1200/\d+\+0\+0)")))
        << monitores;
    // The listing can show the output name before or after the geometry, and either form is
    // accepted.
    EXPECT_TRUE(std::regex_search(
        monitores, std::regex(R"(DUMMY0 1920/\d+x1200/\d+\+1920\+0|\+1920\+0\s+DUMMY0)")))
        << monitores;
    EXPECT_EQ(memoria->stringValue(chaveDoArranjo(serialDoDisplay("tablet-xorg"))), "left");
    rodar(tela->fechar());
    EXPECT_TRUE(esperarMonitores(1, 2));
    // The main display goes back to the origin.
    const auto depois = xrandr({"--listmonitors"});
    EXPECT_TRUE(std::regex_search(depois, std::regex(R"(\+0\+0\s+DUMMY0)"))) << depois;
}

// Makes the opening fail at two different stages and checks after each that the layout and the
// removal counter are as they were before.
TEST_F(XorgDummy, FalhasDevolvemTudo) {
    struct Caso {
        std::string nome;
        PedidoDeTela pedido;
        std::string texto;
    };
    auto minusculo = pedidoXorg(ScreenPlacement::right);
    // A 1x1 stream is refused while the display is being set up, as the "display:" prefix of the
    // expected text shows.
    minusculo.chave.largura = 1;
    minusculo.chave.altura = 1;
    auto semCodificador = pedidoXorg(ScreenPlacement::right);
    // Zero frames per second is a fault for the encoder alone: the display keeps its own valid
    // rate of 60, so the error has to carry the "codificador:" prefix.
    semCodificador.chave.fps = 0;
    semCodificador.hzDoDisplay = 60;
    for (const auto& c :
         std::vector<Caso>{{"tamanho", minusculo, "display: tamanho fora da faixa: 1x1"},
                           {"codificador", semCodificador,
                            "codificador: tamanho inválido para o codificador: 1280x800@0"}}) {
        SCOPED_TRACE(c.nome);
        RecursosReais recursos(true, false, nullptr);
        try {
            rodar(recursos.abrir(c.pedido));
            // Reached only when the opening did not throw. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "abriu";
        } catch (const FalhaDeTela& f) {
            EXPECT_EQ(f.description(), c.texto);
        }
        EXPECT_TRUE(esperarMonitores(1, 2));
        EXPECT_EQ(DisplayVirtual::remocoesEmCurso().ler(), 0);
        // After a failed attempt a virtual display must still be obtainable, or one bad request
        // would block later ones.
        EXPECT_TRUE(virtualDisplayDisponivel());
    }
}

// A window of one colour on the virtual display.
class JanelaPintada {
  public:
    JanelaPintada(const Retangulo& onde, unsigned long rgb) {
        x_ = XOpenDisplay(nullptr);
        XSetWindowAttributes a{};
        // Override-redirect keeps a window manager from moving or decorating the window, so it
        // covers exactly the requested rectangle.
        a.override_redirect = True;
        // The server paints the background by itself, so no expose events have to be handled.
        a.background_pixel = rgb;
        w_ = XCreateWindow(x_, DefaultRootWindow(x_), static_cast<int>(onde.x),
                           static_cast<int>(onde.y), static_cast<unsigned>(onde.largura),
                           static_cast<unsigned>(onde.altura), 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(x_, w_);
        // Waits until the server has processed the mapping, so a capture started after the
        // constructor finds the window in place.
        XSync(x_, False);
    }
    ~JanelaPintada() {
        XDestroyWindow(x_, w_);
        XCloseDisplay(x_);
    }

  private:
    Display* x_;
    Window w_;
};

// Gathers what a capture delivers on its own threads, for the test thread to wait on. The
// callbacks hold a plain pointer to this object, so the capture must be stopped before the
// collector is destroyed.
struct Coletor {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::shared_ptr<const ImagemNV12>> imagens;
    std::vector<EventoDaFonte::Kind> eventos;
    FonteDeQuadros::Entrega entrega() {
        return [this](CaixaDeImagem img, std::int64_t) {
            std::lock_guard l(m);
            // Keeping the shared pointer holds the image alive after the callback returns; the
            // timestamp is ignored.
            imagens.push_back(img.valor);
            cv.notify_all();
        };
    }
    FonteDeQuadros::Eventos eventosF() {
        return [this](const EventoDaFonte& e) {
            std::lock_guard l(m);
            eventos.push_back(e.kind);
            cv.notify_all();
        };
    }
    // The bound only guards against a hang: on a loaded two-core machine
    // the first capture and the screen saver's notices take seconds.
    template <typename P>
    bool esperar(P p, int ms = 60'000) {
        // The predicate runs with the mutex held, so it can read both vectors directly and must
        // not lock m itself. On timeout the result is whatever the predicate says last.
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::milliseconds(ms), p);
    }
};

// Creates a 1920x1200 display, or returns null when creation reports an error, which callers
// assert on. A caller has to release it before ending, because SetUp of the next test expects a
// single monitor.
std::shared_ptr<DisplayVirtual> displayDeTeste() {
    auto r = DisplayVirtual::criar("Quorveline Screen – teste", 77, 1920, 1200, 60, std::nullopt);
    auto* d = std::get_if<std::shared_ptr<DisplayVirtual>>(&r);
    return d ? *d : nullptr;
}

TEST_F(XorgDummy, CapturaEntregaOPadraoEmNV12) {
    auto display = displayDeTeste();
    ASSERT_TRUE(display);
    const Retangulo onde = limitesDoDisplay(display->displayID());
    ASSERT_FALSE(onde.vazio());
    // RGB (200, 40, 90): BT.709 limited range Y 83, Cb 134, Cr 196.
    JanelaPintada janela(onde, 0xC8285A);
    auto captura = CapturaSCK::criar({display->displayID()}, 1280, 800, 60, false);
    Coletor c;
    // Both callbacks are set before the start so that the first image and its event are not
    // missed.
    captura->definirEntrega(c.entrega());
    captura->definirEventos(c.eventosF());
    rodar(captura->iniciar());
    ASSERT_TRUE(c.esperar([&] { return !c.imagens.empty(); }));
    {
        std::lock_guard l(c.m);
        const auto& img = *c.imagens.back();
        // Luma has one byte per pixel and 1280 per row: row 400, column 200 is byte 512200.
        const auto y = img.y[static_cast<std::size_t>(400 * 1280 + 200)];
        // Chroma is halved in both directions, with Cb and Cr interleaved in rows of 1280 bytes.
        // Row 200, byte 200 is therefore the Cb for luma row 400, column 200, and the next byte is
        // its Cr.
        const auto cb = img.uv[static_cast<std::size_t>(200 * 1280 + 200)];
        const auto cr = img.uv[static_cast<std::size_t>(200 * 1280 + 201)];
        // The margin of 2 absorbs rounding in the scaling and colour conversion.
        EXPECT_NEAR(y, 83, 2);
        EXPECT_NEAR(cb, 134, 2);
        EXPECT_NEAR(cr, 196, 2);
        // front() on an empty vector is undefined, so this check has to stop the test.
        ASSERT_FALSE(c.eventos.empty());
        EXPECT_EQ(c.eventos.front(), EventoDaFonte::Kind::primeiroQuadro);
    }

    // The screen saver blanks the picture; a reset brings it back.
    testing::runProcess({"xset", "s", "activate"});
    // Waiting for a count of exactly one also exposes repeated notices: two of them before the
    // check would keep it from holding.
    EXPECT_TRUE(c.esperar([&] {
        return std::count(c.eventos.begin(), c.eventos.end(), EventoDaFonte::Kind::semImagem) == 1;
    }));
    testing::runProcess({"xset", "s", "reset"});
    EXPECT_TRUE(c.esperar([&] {
        return std::count(c.eventos.begin(), c.eventos.end(), EventoDaFonte::Kind::imagemVoltou) ==
               1;
    }));

    rodar(captura->parar());
    std::size_t vistas = 0;
    {
        std::lock_guard l(c.m);
        // The baseline is taken after the stop has completed, so images delivered while it was
        // stopping do not count as late ones.
        vistas = c.imagens.size();
    }
    // A vanished output stops nothing that was stopped; nothing more arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard l(c.m);
        EXPECT_EQ(c.imagens.size(), vistas);
    }
    // The display goes last, so the running capture does not see its output disappear.
    rodar(display->liberar());
}

// Mirroring creates no display: the main screen is scaled into a stream of another shape, and the
// space left over has to be black.
TEST_F(XorgDummy, EspelhoEncaixaATelaPrincipalComFaixasPretas) {
    JanelaPintada janela({0, 0, 1920, 1200}, 0xC8285A);
    RecursosReais recursos(true, true, nullptr);
    auto pedido = pedidoXorg(ScreenPlacement::right);
    pedido.chave.modo = ScreenMode::mirror;
    pedido.chave.largura = 1280;
    // 1280x720 is wider in shape than the 16:10 screen, so height sets the scale.
    pedido.chave.altura = 720;
    auto tela = rodar(recursos.abrir(pedido));
    EXPECT_FALSE(tela->displayID());
    // The scale is 720 / 1200 = 0.6, the width 1920 x 0.6 = 1152, and each side bar (1280 - 1152)
    // / 2 = 64 pixels.
    EXPECT_EQ(tela->conteudo(), (ScreenRect{64, 0, 1152, 720}));
    EXPECT_EQ(monitoresListados(), 1);
    Coletor c;
    tela->fonte()->definirEntrega(c.entrega());
    ASSERT_TRUE(c.esperar([&] { return !c.imagens.empty(); }));
    {
        std::lock_guard l(c.m);
        const auto& img = *c.imagens.back();
        // Columns 10 and 1270 fall in the bars, which span 0 to 63 and 1216 to 1279. Luma 16 is
        // black in limited range.
        EXPECT_EQ(img.y[static_cast<std::size_t>(360 * 1280 + 10)], 16);
        EXPECT_EQ(img.y[static_cast<std::size_t>(360 * 1280 + 1270)], 16);
        // Column 200 is inside the picture and shows the window's colour.
        EXPECT_NEAR(img.y[static_cast<std::size_t>(100 * 1280 + 200)], 83, 2);
    }
    rodar(tela->fechar());
}

TEST_F(XorgDummy, SaidaQueSomeFalhaACaptura) {
    auto display = displayDeTeste();
    ASSERT_TRUE(display);
    auto captura = CapturaSCK::criar({display->displayID()}, 1280, 800, 60, false);
    Coletor c;
    captura->definirEntrega(c.entrega());
    captura->definirEventos(c.eventosF());
    rodar(captura->iniciar());
    ASSERT_TRUE(c.esperar([&] { return !c.imagens.empty(); }));
    // Releases the display under a running capture, the reverse of the usual order, so that its
    // output vanishes. The capture has to report this as one failure event.
    rodar(display->liberar());
    EXPECT_TRUE(c.esperar([&] {
        return std::count(c.eventos.begin(), c.eventos.end(), EventoDaFonte::Kind::falhou) == 1;
    }));
    // A capture that has already failed must still accept a stop.
    rodar(captura->parar());
}

TEST_F(XorgDummy, PararDuranteOInicioNaoEntregaNada) {
    // An output that is not lit: the first attempt fails and the capture
    // pauses before the next one, when it is stopped.
    auto captura = CapturaSCK::criar({0x7FFF}, 640, 400, 60, false);
    Coletor c;
    captura->definirEntrega(c.entrega());
    asio::io_context io;
    auto f = asio::co_spawn(io, captura->iniciar(), asio::use_future);
    // The start runs on its own thread because it stays pending while the test sleeps and then
    // stops it.
    std::thread girador([&] { io.run(); });
    // Leaves the first attempt time to fail, so the stop lands in the pause between attempts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rodar(captura->parar());
    // run() returns once the start coroutine has finished, so a stop that failed to end it would
    // hang here.
    girador.join();
    // get() rethrows what the coroutine threw; being stopped halfway must not count as an error.
    EXPECT_NO_THROW(f.get());
    rodar(captura->iniciar());
    EXPECT_TRUE(c.imagens.empty());
}

TEST_F(XorgDummy, MoverComXrandrInvalidaOsLimites) {
    auto display = displayDeTeste();
    ASSERT_TRUE(display);
    // The clock stands still: only a reconfiguration can refresh the cache.
    auto limites =
        LimitesDoDisplay::criar(display->displayID(), {}, [] { return std::int64_t{1}; });
    limites->registrar();
    // The first read fills the cache with the position before the move; the fixed clock cannot
    // make it expire.
    const Retangulo antes = limites->limites();
    EXPECT_EQ(antes.x, 1920);
    std::string nome;
    {
        const auto saida = xrandr({"--listmonitors"});
        std::smatch m;
        // Finds the output name by its position, since the server decides which DUMMY output
        // carries the display.
        ASSERT_TRUE(std::regex_search(saida, m, std::regex(R"(\+1920\+0\s+(DUMMY\d+))")));
        nome = m[1];
    }
    xrandr({"--output", nome, "--pos", "1920x100"});
    bool mudou = false;
    // The change notice arrives asynchronously, so the bounds are read again up to 100 times, 20
    // ms apart, about two seconds in all.
    for (int i = 0; i < 100 && !mudou; ++i) {
        mudou = limites->limites().y == 100;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(mudou);
    // Unregisters before the release, so the removal's own reconfiguration does not reach this
    // object.
    limites->desregistrar();
    rodar(display->liberar());
}

TEST_F(XorgDummy, PonteiroParadoNoDisplayVoltaAoCentro) {
    auto display = displayDeTeste();
    ASSERT_TRUE(display);
    const auto id = display->displayID();
    // A screen whose closing releases the display.
    class TelaDoXorg final : public TelaAberta {
      public:
        // Only the display id and the closing do real work here; the null source and encoder are
        // enough because the test is about the pointer alone.
        TelaDoXorg(std::shared_ptr<DisplayVirtual> d) : d_(std::move(d)) {}
        std::shared_ptr<FonteDeQuadros> fonte() const override { return nullptr; }
        std::shared_ptr<Codificando> codificador() const override { return nullptr; }
        std::optional<std::uint32_t> displayID() const override { return d_->displayID(); }
        ScreenRect conteudo() const override { return {}; }
        void aplicarPosicao(ScreenPlacement) override {}
        asio::awaitable<void> fechar() override { co_await d_->liberar(); }

      private:
        std::shared_ptr<DisplayVirtual> d_;
    };
    class RecursosDoXorg final : public RecursosDeTela {
      public:
        explicit RecursosDoXorg(std::shared_ptr<TelaAberta> t) : t_(std::move(t)) {}
        asio::awaitable<std::shared_ptr<TelaAberta>> abrir(PedidoDeTela) override { co_return t_; }

      private:
        std::shared_ptr<TelaAberta> t_;
    };
    asio::io_context io;
    // Keeps run() from returning while no operation is pending, so the monitor can use the context
    // between calls.
    auto guarda = asio::make_work_guard(io);
    std::thread girador([&] { io.run(); });
    // Time passes only through avancar, which makes the moment of the pointer check exact.
    auto agendador = std::make_shared<AgendadorManual>(Instante{});
    auto monitor = MonitorVirtual::criar(
        io.get_executor(), std::make_shared<RecursosDoXorg>(std::make_shared<TelaDoXorg>(display)),
        agendador, {}, nullptr);
    // Blocks until the monitor holds the screen, so the release that follows has something to
    // release.
    asio::co_spawn(io, monitor->adquirir(pedidoXorg(ScreenPlacement::right), 1), asio::use_future)
        .get();
    monitor->soltar(1, 20.0);
    // Read while the display still exists, to place the pointer 100 units inside its corner.
    const Retangulo r = limitesDoDisplay(id);
    testing::runProcess({"xdotool", "mousemove", std::to_string(static_cast<int>(r.x + 100)),
                         std::to_string(static_cast<int>(r.y + 100))});
    // Well short of the 20.0 given to soltar, so the display is still present when the pointer is
    // checked.
    agendador->avancar(0.25);
    const auto onde = testing::runProcess({"xdotool", "getmouselocation"}).output;
    // The centre of the main screen, 1920x1200 at the origin, is (960, 600).
    EXPECT_NE(onde.find("x:960 y:600"), std::string::npos) << onde;
    monitor->encerrar(3);
    // The guard has to go before the join; while it exists run() does not return and the join
    // would wait forever.
    guarda.reset();
    girador.join();
    EXPECT_TRUE(esperarMonitores(1, 2));
}

}  // namespace
}  // namespace quorveline
