// The edge walls read from the private X server's RandR monitors: monitors set
// with `xrandr --setmonitor` report their own millimetres, a monitor without
// a size is measured at five pixels per millimetre, and a monitor taken away
// moves the right wall after one new reading.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>

#include "QuorvelineApp/shell/paredes_da_mesa.h"
#include "QuorvelineApp/shell/telas_x11.h"
#include "fakes/fake_services.h"
#include "support/subprocess.h"

namespace quorveline::app {
namespace {

using enum DragSide;
using namespace quorveline::app::testing;
using quorveline::testing::runProcess;

int paredesXrandr(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, true).exitCode;
}

class ParedesDaMesaX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the xcb platform";
        // This process keeps a connection open, so the server keeps the
        // monitors between the xrandr runs.
        ASSERT_EQ(paredesXrandr({"--setmonitor", "ESQ", "800/300x800/170+0+0", "screen"}), 0);
        ASSERT_EQ(paredesXrandr({"--setmonitor", "DIR", "480/0x600/0+800+0", "none"}), 0);
    }
    void TearDown() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        paredesXrandr({"--delmonitor", "DIR"});
        paredesXrandr({"--delmonitor", "ESQ"});
    }
};

TEST_F(ParedesDaMesaX11, MonitorsGiveTheWallsAndTheirMillimetres) {
    const auto telas = telasDoX11();
    ASSERT_EQ(telas.size(), 2u);
    std::vector<ParedesMedidas> vistas;
    ParedesDaMesa paredes([] { return telasDoX11(); },
                          [&](const ParedesMedidas& m) { vistas.push_back(m); });
    const ParedesMedidas& m = paredes.agora();
    ASSERT_EQ(vistas.size(), 1u);
    ASSERT_EQ(m.paredes.size(), 4u);
    const auto nomeDa = [&](DragSide lado) {
        for (const auto& p : m.paredes) {
            if (p.lado == lado)
                return paredes.telas()[std::size_t(p.tela)].nome;
        }
        return std::string("?");
    };
    EXPECT_EQ(nomeDa(left), "ESQ");
    EXPECT_EQ(nomeDa(top), "ESQ");
    EXPECT_EQ(nomeDa(bottom), "ESQ");
    EXPECT_EQ(nomeDa(right), "DIR");
    EXPECT_EQ(m.emMm.at(left), (DragScreen{300, 170}));
    EXPECT_EQ(m.emMm.at(right), (DragScreen{96, 120}));

    // The line names the monitors as xrandr lists them, with their sizes.
    const std::string lista = runProcess({"xrandr", "--listmonitors"}).output;
    for (const auto& t : paredes.telas()) {
        EXPECT_NE(lista.find(t.nome), std::string::npos) << lista;
        const std::string tamanho =
            std::to_string(int(t.quadro.largura)) + "×" + std::to_string(int(t.quadro.altura));
        EXPECT_NE(m.resumo.find(t.nome + " " + tamanho), std::string::npos) << m.resumo;
    }

    // Taking the right monitor away: one new reading, the right wall on ESQ.
    ASSERT_EQ(paredesXrandr({"--delmonitor", "DIR"}), 0);
    const int antes = paredes.leituras();
    paredes.reler();
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_EQ(paredes.leituras(), antes + 1);
    EXPECT_EQ(nomeDa(right), "ESQ");
    EXPECT_EQ(paredes.agora().paredes[1].linha, 800);
    paredes.reler();
    EXPECT_EQ(vistas.size(), 2u);  // nothing changed, nothing reported
}

TEST_F(ParedesDaMesaX11, ScreenSignalsLeadToOneReadingPerTurn) {
    int reportados = 0;
    ParedesDaMesa paredes([] { return telasDoX11(); },
                          [&](const ParedesMedidas&) { ++reportados; });
    const int antes = paredes.leituras();
    ASSERT_EQ(paredesXrandr({"--delmonitor", "DIR"}), 0);
    // Qt learns of the change from the server and tells us through its screens.
    ASSERT_TRUE(waitUntil([&] { return paredes.telas().size() == 1; }));
    pumpEvents();
    EXPECT_EQ(paredes.leituras(), antes + 1);
    EXPECT_EQ(reportados, 2);
}

}  // namespace
}  // namespace quorveline::app
