// Which strips show, the watcher's switch and the release test, over a
// scripted model and a scripted watcher on the test's X server.

#include "QuorvelineApp/faixas/bordas_da_mesa.h"

#include <gtest/gtest.h>

#include "faixas/arrasto_gtk.h"

namespace quorveline::app {
namespace {

using enum DragSide;

// Stands in for the model: a test changes lados and the next refresh reads it. Colours are fixed
// by side, and log lines are kept for comparison.
struct ModeloRoteirizado final : BordasDaMesa::Arredores {
    std::vector<std::pair<DragSide, std::string>> lados;
    std::vector<std::string> linhas;
    std::vector<std::pair<DragSide, double>> encostos;

    std::vector<std::pair<DragSide, std::string>> destinos() const override { return lados; }
    // Counts side and device pairs, which is where the "1 aparelho(s)" in the expected line comes
    // from.
    int quantosAlvos() const override { return static_cast<int>(lados.size()); }
    CorDaBorda cor(DragSide lado) const override {
        return lado == top ? CorDaBorda::blue : CorDaBorda::white;
    }
    void encostou(Borda& b, const Borda::Arquivos&, int, double pos) override {
        encostos.emplace_back(b.lado(), pos);
    }
    void itensDemais(Borda&, int, double) override {}
    void andou(Borda&, double) override {}
    void saiu(Borda&) override {}
    bool podeSoltar(Borda&) override { return true; }
    void soltou(Borda&, const Borda::Arquivos&, double) override {}
    void registrar(const std::string& linha) override { linhas.push_back(linha); }
};

// Kept apart from the source because the source is handed over to the strips' owner; through this
// shared state a test can still see the switch and move the counter.
struct BotaoRoteirizado {
    bool ligado = false;
    std::uint64_t contagem = 0;
};

class FonteDoBotao final : public VigiaDoArrasto::Fonte {
  public:
    explicit FonteDoBotao(BotaoRoteirizado& b) : b_(b) {}
    // Stores the switch and returns the same true, so turning on succeeds.
    bool ligar(VigiaDoArrasto&) override { return b_.ligado = true; }
    void desligar() override { b_.ligado = false; }
    std::uint64_t contagem() override { return b_.contagem; }
    bool temArquivo() override { return true; }
    std::optional<std::pair<double, double>> ondeEsta() override { return std::nullopt; }

  private:
    BotaoRoteirizado& b_;
};

class SobreposicoesContadas final : public SobreposicoesDasBordas {
  public:
    explicit SobreposicoesContadas(int& n) : n_(n) {}
    // Counts into an integer owned by the test, since the overlay object itself belongs to whoever
    // called the factory.
    void reposicionar() override { ++n_; }

  private:
    int& n_;
};

class BordasDaMesaTest : public ::testing::Test {
  protected:
    // The screens are read through a lambda on each request, so a test can edit telas and refresh.
    // The last argument leaves rectangles unchanged, so strip frames can be compared directly with
    // screen coordinates.
    BordasDaMesaTest()
        : bordas(
              modelo, [this] { return telas; }, std::make_unique<FonteDoBotao>(botao),
              [](const Quadro& q) { return q; }) {}

    // Returns null when no strip exists for that side, which visivel() treats as not visible.
    Borda* da(DragSide lado) {
        for (const auto& b : bordas.bordas())
            if (b->lado() == lado)
                return b.get();
        return nullptr;
    }
    bool visivel(DragSide lado) {
        Borda* b = da(lado);
        return b && b->isVisible();
    }
    // Plays the start of a file drag: press, counter up, move. The counter rises after the press
    // so that the move finds a new value. The way back switches the watcher off and on, with no
    // release event.
    void arquivosNoAr(bool sim) {
        if (sim) {
            bordas.vigia().tratar(VigiaDoArrasto::Evento::apertou);
            ++botao.contagem;
            bordas.vigia().tratar(VigiaDoArrasto::Evento::arrastou);
        } else {
            bordas.vigia().desligar();
            bordas.vigia().ligar();
        }
    }

    std::vector<TelaDaMesa> telas{{"Xvfb", {0, 0, 1280, 800}, 0, 0, 1, false, false, true}};
    ModeloRoteirizado modelo;
    BotaoRoteirizado botao;
    // Declared last because it is built from references to the model, the button and the screens,
    // and must be destroyed before them.
    BordasDaMesa bordas;
};

TEST_F(BordasDaMesaTest, TopStripShowsOnlyWhileFilesAreInTheAir) {
    modelo.lados = {{top, "phone"}};
    bordas.atualizarBordas(true);
    // One strip per wall, also for sides without a destination; the top one waits.
    EXPECT_EQ(bordas.bordas().size(), 4u);
    // A destination on top needs the watcher, since that strip waits hidden until files are being
    // dragged.
    EXPECT_TRUE(botao.ligado);
    EXPECT_FALSE(visivel(top));
    EXPECT_FALSE(visivel(left));
    ASSERT_EQ(modelo.linhas.size(), 1u);
    // rfind at position 0 tests for a prefix, leaving the screen details after the name free.
    EXPECT_EQ(modelo.linhas[0].rfind("arrasto: bordas com destino top → phone (em cima e embaixo "
                                     "só durante um arrasto); 1 aparelho(s); telas: Xvfb",
                                     0),
              0u)
        << modelo.linhas[0];

    arquivosNoAr(true);
    ASSERT_TRUE(visivel(top));
    EXPECT_EQ(da(top)->cor, CorDaBorda::blue);
    // Same geometry as a top strip on a 1280-point wall: 2 points left free at each end, 30 high.
    EXPECT_EQ(da(top)->quadro(), (Quadro{2, 0, 1276, 30}));
    EXPECT_EQ(modelo.linhas.size(), 1u);  // the watcher's refresh writes nothing
    // A release 1 point off the strip still counts as on it; 3 points off, outside.
    EXPECT_FALSE(bordas.soltouForaDasFaixas(640, 31));
    EXPECT_TRUE(bordas.soltouForaDasFaixas(640, 33));
    EXPECT_TRUE(bordas.soltouForaDasFaixas(640, 400));

    arquivosNoAr(false);
    EXPECT_FALSE(visivel(top));
    // The point lies inside the strip's old frame, but a hidden strip no longer counts, so the
    // release is outside.
    EXPECT_TRUE(bordas.soltouForaDasFaixas(640, 10));
}

TEST_F(BordasDaMesaTest, SideStripsShowWithoutTheWatcherAndAllGoWithoutDestination) {
    modelo.lados = {{left, "a"}, {right, "b"}};
    bordas.atualizarBordas(true);
    // Side strips stay up without a drag, so with no destination on top or bottom the watcher is
    // left off.
    EXPECT_FALSE(botao.ligado);
    EXPECT_TRUE(visivel(left));
    EXPECT_TRUE(visivel(right));
    EXPECT_EQ(da(right)->quadro(), (Quadro{1278, 0, 2, 800}));
    const auto criadas = bordas.bordas().size();

    modelo.lados.clear();
    modelo.linhas.clear();
    // With false the strips change but nothing is logged; true, as further down, also writes the
    // line.
    bordas.atualizarBordas(false);
    EXPECT_TRUE(modelo.linhas.empty());
    EXPECT_FALSE(visivel(left));

    modelo.lados = {{left, "a"}};
    // Puts the strip back quietly, so the next call has something to take down and log.
    bordas.atualizarBordas(false);
    modelo.lados.clear();
    bordas.atualizarBordas(true);
    EXPECT_EQ(modelo.linhas,
              std::vector<std::string>{"arrasto: faixas fora, nenhuma borda leva a um aparelho"});

    // No screen at all: hidden with "sem tela"; strips are never destroyed.
    modelo.lados = {{left, "a"}};
    bordas.atualizarBordas(false);
    telas.clear();
    bordas.atualizarBordas(true);
    EXPECT_EQ(modelo.linhas.back(), "arrasto: faixas fora, sem tela");
    EXPECT_FALSE(visivel(left));
    EXPECT_EQ(bordas.bordas().size(), criadas);
}

TEST_F(BordasDaMesaTest, AWallMovingToAnotherScreenMovesItsStripAndTheOverlaysHear) {
    int reposicionadas = 0;
    bordas.definirFabricaDeSobreposicoes(
        [&] { return std::make_unique<SobreposicoesContadas>(reposicionadas); });
    modelo.lados = {{right, "b"}};
    bordas.atualizarBordas(false);
    ASSERT_TRUE(visivel(right));
    EXPECT_EQ(da(right)->quadro().x, 1278);

    // A second screen to the right takes the right wall.
    telas.push_back({"Xvfb-2", {1280, 0, 640, 480}, 0, 0, 2, false, false, false});
    // Asks for the overlays beforehand so that they exist when the screens change; the single
    // count expected comes from that change.
    bordas.sobreposicoes();
    bordas.telasMudaram();
    EXPECT_EQ(reposicionadas, 1);
    EXPECT_EQ(bordas.bordas().size(), 4u);
    // The right wall is now at 1280 + 640 = 1920, so the strip starts at 1918 and takes the new
    // screen's height of 480.
    EXPECT_EQ(da(right)->quadro(), (Quadro{1918, 0, 2, 480}));
    EXPECT_EQ(da(right)->tela().nome, "Xvfb-2");
    // This screen reports no size, so 0.2 mm per point is used: 640 gives 128 and 480 gives 96.
    EXPECT_EQ(da(right)->tela().mm, (DragScreen{128, 96}));

    // Stopping hides the strip even though the model still names a destination on the right.
    bordas.pararArrasto();
    EXPECT_FALSE(visivel(right));
}

}  // namespace
}  // namespace quorveline::app
