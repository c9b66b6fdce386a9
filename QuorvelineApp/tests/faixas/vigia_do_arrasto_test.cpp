// The drag watcher: its state machine over a scripted desktop, then the X
// server's own raw buttons and drag selection under real GTK drags.

#include "QuorvelineApp/faixas/vigia_do_arrasto.h"

#include <gtest/gtest.h>

#include "QuorvelineApp/faixas/vigia_x11.h"
#include "faixas/arrasto_gtk.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using Ev = VigiaDoArrasto::Evento;

struct DesktopRoteirizado {
    std::uint64_t contagem = 0;
    bool arquivos = false;
    int leituras = 0;
    bool ligado = false;
    int ligacoes = 0;
};

class FonteRoteirizada final : public VigiaDoArrasto::Fonte {
  public:
    explicit FonteRoteirizada(DesktopRoteirizado& d) : d_(d) {}
    bool ligar(VigiaDoArrasto&) override {
        ++d_.ligacoes;
        return d_.ligado = true;
    }
    void desligar() override { d_.ligado = false; }
    std::uint64_t contagem() override { return d_.contagem; }
    bool temArquivo() override {
        ++d_.leituras;
        return d_.arquivos;
    }
    std::optional<std::pair<double, double>> ondeEsta() override { return std::pair{640.0, 10.0}; }

  private:
    DesktopRoteirizado& d_;
};

class VigiaRoteirizadoTest : public ::testing::Test {
  protected:
    VigiaRoteirizadoTest() : vigia(std::make_unique<FonteRoteirizada>(desktop)) {
        vigia.aoMudar = [this](bool v) { mudancas.push_back(v); };
        vigia.soltouForaDasFaixas = [this](double, double) { return foraDasFaixas; };
        vigia.ligar();
    }
    // A press, a drag that changes the selection, and `n` moves.
    void arrastar(bool arquivos, int n = 30) {
        desktop.arquivos = arquivos;
        vigia.tratar(Ev::apertou);
        ++desktop.contagem;
        for (int i = 0; i < n; ++i)
            vigia.tratar(Ev::arrastou);
    }

    DesktopRoteirizado desktop;
    VigiaDoArrasto vigia;
    std::vector<bool> mudancas;
    bool foraDasFaixas = true;
};

TEST_F(VigiaRoteirizadoTest, AFileDragIsInTheAirOnceAndEndsAtTheRelease) {
    vigia.ligar();
    EXPECT_EQ(desktop.ligacoes, 1);
    arrastar(true);
    EXPECT_EQ(desktop.leituras, 1);
    EXPECT_EQ(mudancas, std::vector<bool>{true});
    vigia.tratar(Ev::soltou);
    EXPECT_EQ(mudancas, (std::vector<bool>{true, false}));
    EXPECT_EQ(vigia.estado(), EstadoDoVigia{});

    // Text selected by dragging never changes the selection: nothing is read.
    desktop.leituras = 0;
    vigia.tratar(Ev::apertou);
    for (int i = 0; i < 30; ++i)
        vigia.tratar(Ev::arrastou);
    vigia.tratar(Ev::soltou);
    EXPECT_EQ(desktop.leituras, 0);

    // Text dragged between programs: 20 reads, then silence until the next press.
    arrastar(false, 50);
    EXPECT_EQ(desktop.leituras, 20);
    EXPECT_EQ(vigia.estado().leituras, 20);
    EXPECT_EQ(mudancas.size(), 2u);
}

TEST_F(VigiaRoteirizadoTest, AReleaseOnAStripWaitsASecondUnlessAPressComes) {
    foraDasFaixas = false;
    arrastar(true);
    vigia.tratar(Ev::soltou);
    EXPECT_TRUE(vigia.noAr());
    testes::esperar(700);
    EXPECT_TRUE(vigia.noAr());
    ASSERT_TRUE(testes::esperarAte([&] { return !vigia.noAr(); }, 1000));
    EXPECT_EQ(mudancas, (std::vector<bool>{true, false}));

    // A press within the second ends it at once; the pending end then does nothing.
    arrastar(true);
    vigia.tratar(Ev::soltou);
    vigia.tratar(Ev::apertou);
    EXPECT_EQ(mudancas, (std::vector<bool>{true, false, true, false}));
    testes::esperar(1200);
    EXPECT_EQ(mudancas.size(), 4u);

    // Without a release test the strip's delay applies; switching off ends the drag.
    vigia.soltouForaDasFaixas = nullptr;
    arrastar(true);
    vigia.tratar(Ev::soltou);
    EXPECT_TRUE(vigia.noAr());
    vigia.desligar();
    EXPECT_FALSE(vigia.noAr());
    EXPECT_FALSE(desktop.ligado);
    EXPECT_EQ(mudancas.back(), false);
    EXPECT_EQ(mudancas.size(), 6u);
}

// ---- on the X server ----------------------------------------------------------

class VigiaNoX11Test : public ::testing::Test {
  protected:
    VigiaNoX11Test() : vigia(fonteDoX11()) {
        vigia.aoMudar = [this](bool v) {
            mudancas.push_back(v);
            if (!v)
                fimEm = relogio.elapsed();
        };
        vigia.soltouForaDasFaixas = [this](double, double y) { return !(faixaNoTopo && y < 30); };
        vigia.ligar();
        relogio.start();
    }
    // Leaves the button up whatever a test did.
    ~VigiaNoX11Test() override { testes::botaoPorXTest(false); }

    VigiaDoArrasto vigia;
    std::vector<bool> mudancas;
    bool faixaNoTopo = false;
    QElapsedTimer relogio;
    qint64 fimEm = -1;
};

TEST_F(VigiaNoX11Test, AGtkFileDragIsSeenOnceAndEndsAtOnceMidScreen) {
    ASSERT_TRUE(vigia.ligado());
    quorveline::testing::TempDir pasta;
    testes::ArrastoGtk origem("gtk_drag_source.py",
                              {QString::fromStdString((pasta / "a.txt").string())});
    ASSERT_TRUE(origem.pegar());
    ASSERT_TRUE(origem.levarA({640, 400}));
    ASSERT_TRUE(testes::esperarAte([&] { return !mudancas.empty(); }));
    EXPECT_EQ(mudancas, std::vector<bool>{true});
    EXPECT_TRUE(vigia.noAr());
    ASSERT_TRUE(origem.soltar());
    ASSERT_TRUE(testes::esperarAte([&] { return mudancas.size() == 2; }, 500));
    EXPECT_EQ(mudancas, (std::vector<bool>{true, false}));
    EXPECT_EQ(vigia.leiturasFeitas(), 1);
}

TEST_F(VigiaNoX11Test, AReleaseOnTheTopStripEndsTheDragASecondLater) {
    faixaNoTopo = true;
    quorveline::testing::TempDir pasta;
    testes::ArrastoGtk origem("gtk_drag_source.py",
                              {QString::fromStdString((pasta / "a.txt").string())});
    ASSERT_TRUE(origem.pegar());
    ASSERT_TRUE(origem.levarA({640, 10}));
    // The watcher reads the drag from the X server's events, which a loaded
    // machine may hand over late: wait for it rather than for the pauses.
    ASSERT_TRUE(testes::esperarAte([&] { return !mudancas.empty(); }));
    ASSERT_EQ(mudancas, std::vector<bool>{true});
    const qint64 soltouEm = relogio.elapsed();
    ASSERT_TRUE(testes::botaoPorXTest(false));
    testes::esperar(600);
    EXPECT_EQ(mudancas.size(), 1u);
    ASSERT_TRUE(testes::esperarAte([&] { return mudancas.size() == 2; }));
    EXPECT_GE(fimEm - soltouEm, 900);
}

TEST_F(VigiaNoX11Test, TextSelectionReadsNothingAndAListedTextDragTwentyTimes) {
    // A press and a drag over the empty desktop changes no drag selection.
    ASSERT_TRUE(testes::percorrer({{400, 400}}));
    ASSERT_TRUE(testes::botaoPorXTest(true));
    ASSERT_TRUE(testes::percorrer({{450, 420}, {500, 440}, {550, 460}}));
    ASSERT_TRUE(testes::botaoPorXTest(false));
    testes::esperar(200);
    EXPECT_EQ(vigia.leiturasFeitas(), 0);

    // Four text types: GTK lists them, and no list names files.
    testes::ArrastoGtk origem("gtk_promise_source.py", {QStringLiteral("--texto")});
    ASSERT_TRUE(origem.pegar(true));
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(testes::percorrer({{300 + 10 * i, 300}}, 20));
    testes::esperar(300);
    EXPECT_EQ(vigia.leiturasFeitas(), 20);
    EXPECT_TRUE(mudancas.empty());
    ASSERT_TRUE(origem.soltar());
}

}  // namespace
}  // namespace quorveline::app
