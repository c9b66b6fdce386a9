// The strips on two RandR monitors of the test's X server, with the real drag
// watcher and a real GTK drag: the right strip lies on the right monitor's
// wall, the top strip shows only while the file is in the air, and the
// position along the edge is measured on the strip's own monitor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <QGuiApplication>

#include "QuorvelineApp/faixas/bordas_da_mesa.h"
#include "QuorvelineApp/faixas/vigia_x11.h"
#include "QuorvelineApp/shell/telas_x11.h"
#include "faixas/arrasto_gtk.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using enum DragSide;
using quorveline::testing::runProcess;

struct MesaDeDuasTelas final : BordasDaMesa::Arredores {
    std::vector<std::string> relato;
    std::vector<std::string> linhas;
    double posDaEntrada = -1;

    std::vector<std::pair<DragSide, std::string>> destinos() const override {
        return {{right, "TEL"}, {top, "TEL"}};
    }
    int quantosAlvos() const override { return 1; }
    CorDaBorda cor(DragSide) const override { return CorDaBorda::green; }
    void encostou(Borda& b, const Borda::Arquivos& a, int n, double pos) override {
        posDaEntrada = pos;
        relato.push_back("encostou " + std::to_string(int(b.lado())) + " " + std::to_string(n) +
                         " " + std::to_string(a.size()));
    }
    void itensDemais(Borda&, int, double) override { relato.push_back("demais"); }
    void andou(Borda&, double) override {}
    void saiu(Borda&) override { relato.push_back("saiu"); }
    bool podeSoltar(Borda&) override { return true; }
    void soltou(Borda& b, const Borda::Arquivos& a, double) override {
        relato.push_back("soltou " + std::to_string(int(b.lado())) + " " +
                         std::to_string(a.size()));
    }
    void registrar(const std::string& l) override { linhas.push_back(l); }
};

int xrandrDasFaixas(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, true).exitCode;
}

class BordasEmDuasTelas : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the xcb platform";
        // The monitors are set on Xvfb's 1280 × 800 screen; the dummy Xorg has outputs.
        if (std::getenv("QUORVELINE_XORG_DUMMY"))
            GTEST_SKIP() << "monitores só no Xvfb (scripts/with-xvfb)";
        ASSERT_EQ(xrandrDasFaixas({"--setmonitor", "ESQ", "800/300x800/170+0+0", "screen"}), 0);
        ASSERT_EQ(xrandrDasFaixas({"--setmonitor", "DIR", "480/0x600/0+800+0", "none"}), 0);
        testes::esperar(300);
    }
    void TearDown() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        xrandrDasFaixas({"--delmonitor", "DIR"});
        xrandrDasFaixas({"--delmonitor", "ESQ"});
    }
};

TEST_F(BordasEmDuasTelas, AGtkFileReachesTheRightMonitorsStripWhileTheTopOneShowsInTheAir) {
    MesaDeDuasTelas mesa;
    BordasDaMesa bordas(
        mesa, [] { return telasDoX11(); }, fonteDoX11());
    bordas.atualizarBordas(true);
    const auto da = [&](DragSide lado) -> Borda* {
        for (const auto& b : bordas.bordas())
            if (b->lado() == lado)
                return b.get();
        return nullptr;
    };
    ASSERT_TRUE(da(right) && da(top));
    ASSERT_TRUE(bordas.vigia().ligado());
    EXPECT_TRUE(da(right)->isVisible());
    EXPECT_EQ(da(right)->quadro(), (Quadro{1278, 0, 2, 600}));
    EXPECT_EQ(da(right)->tela().nome, "DIR");
    EXPECT_FALSE(da(top)->isVisible());

    quorveline::testing::TempDir pasta;
    std::ofstream(pasta / "a.txt") << "a";
    testes::ArrastoGtk origem("gtk_drag_source.py",
                              {QString::fromStdString((pasta / "a.txt").string())});
    ASSERT_TRUE(origem.pegar());
    // Files in the air: the top strip comes, on the taller monitor's wall.
    ASSERT_TRUE(testes::esperarAte([&] { return da(top)->isVisible(); }, 2000));
    EXPECT_EQ(da(top)->quadro(), (Quadro{2, 0, 796, 30}));
    EXPECT_EQ(da(top)->cor, CorDaBorda::green);

    ASSERT_TRUE(origem.levarA({1279, 300}));
    ASSERT_TRUE(origem.soltar());
    EXPECT_EQ(origem.veredito(), QStringLiteral("drag-end"));
    // Right side (1), one file, 300 points above the right monitor's lower end.
    EXPECT_EQ(mesa.relato, (std::vector<std::string>{"encostou 1 1 1", "soltou 1 1"}))
        << ::testing::PrintToString(mesa.linhas);
    EXPECT_NEAR(mesa.posDaEntrada, 300, 5);
    // Released off the top strip: it goes at once.
    ASSERT_TRUE(testes::esperarAte([&] { return !da(top)->isVisible(); }, 500));
    EXPECT_TRUE(da(right)->isVisible());
}

}  // namespace
}  // namespace quorveline::app
