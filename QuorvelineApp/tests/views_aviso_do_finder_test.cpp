// The notice under landed files: its title, its place inside the screen's
// available area, and a button that shows the files once and closes it,
// on a window that floats outside the window manager and takes no focus.
#include "QuorvelineApp/views/arrasto/aviso_do_finder.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/shell/desktop_extensions.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using quorveline::app::testing::waitUntil;

TEST(AvisoDoFinder, TitleNamesOneFileShortenedInTheMiddleOrCountsThem) {
    const std::string quarenta = "abcdefghijklmnopqrstuvwxyz0123456789.png";
    ASSERT_EQ(quarenta.size(), 40u);
    // 15 characters, an ellipsis, the last 14.
    EXPECT_EQ(AvisoDoFinder::titulo({"/r/" + quarenta}),
              QStringLiteral("abcdefghijklmno\u20260123456789.png"));
    const std::string trinta = "abcdefghijklmnopqrstuvwxyz.png";
    EXPECT_EQ(AvisoDoFinder::titulo({"/r/" + trinta}), QString::fromStdString(trinta));
    // Counted in characters, not bytes: 31 accented letters are shortened.
    const QString acentos(31, QChar(0x00E9));
    EXPECT_EQ(AvisoDoFinder::titulo({"/r/" + acentos.toStdString()}).size(), 30);
    EXPECT_EQ(AvisoDoFinder::titulo({"/r/a.png", "/r/b.png", "/r/c.png"}),
              QStringLiteral("3 arquivos salvos"));
    EXPECT_EQ(AvisoDoFinder::titulo({}), QString());
    // A name from a device cannot break the line or reorder what is read.
    EXPECT_FALSE(AvisoDoFinder::titulo({"/r/a\nb.png"}).contains(QChar('\n')));
}

TEST(AvisoDoFinder, StaysEightPointsInsideTheAvailableArea) {
    const QRect area(0, 30, 1280, 740);  // a panel above, one below
    const QSize tamanho(300, 40);
    EXPECT_EQ(AvisoDoFinder::quadro({640, 200}, tamanho, area), QRect(490, 200, 300, 40));
    EXPECT_EQ(AvisoDoFinder::quadro({1260, 200}, tamanho, area).right() + 1, 1280 - 8);
    EXPECT_EQ(AvisoDoFinder::quadro({10, 200}, tamanho, area).left(), 8);
    EXPECT_EQ(AvisoDoFinder::quadro({640, 760}, tamanho, area).bottom() + 1, 770 - 8);
    // On a screen narrower than the notice the right bound wins.
    EXPECT_EQ(AvisoDoFinder::quadro({100, 100}, tamanho, QRect(0, 0, 200, 400)).left(), -108);
}

TEST(AvisoDoFinder, FloatsWithoutFocusAndItsButtonShowsEveryFileOnceThenCloses) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the xcb platform";
    std::vector<AvisoDoFinder::Arquivos> mostrados;
    const AvisoDoFinder::Arquivos arquivos{"/r/a.png", "/r/b.png"};
    AvisoDoFinder aviso(arquivos, {1200, 100}, QGuiApplication::primaryScreen(),
                        [&](const AvisoDoFinder::Arquivos& a) { mostrados.push_back(a); });
    QWidget* painel = aviso.painel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(painel));
    EXPECT_TRUE(painel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(painel->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
    EXPECT_TRUE(painel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(painel->isActiveWindow());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(painel->frameGeometry().right() + 1, area.right() + 1 - AvisoDoFinder::margem);
    EXPECT_GE(aviso.botao()->width(), 150);

    QTest::mouseClick(aviso.botao(), Qt::LeftButton);
    ASSERT_EQ(mostrados.size(), 1u);
    EXPECT_EQ(mostrados[0], arquivos);
    EXPECT_FALSE(aviso.visivel());
    ASSERT_TRUE(waitUntil([&] { return !painel->isVisible(); }));
    aviso.fechar();  // already hidden: nothing
    EXPECT_FALSE(painel->isVisible());
}

TEST(AvisoDoFinder, TheNextLandingClosesTheNoticeAndOpensItsOwnUnderTheFirstSlot) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the xcb platform";
    DesktopExtensions desktop;
    desktop.avisarPouso({"/r/a.png"});
    AvisoDoFinder* primeiro = desktop.avisoDoFinder();
    ASSERT_TRUE(primeiro && primeiro->visivel());
    desktop.avisarPouso({"/r/b.png", "/r/c.png"});
    EXPECT_FALSE(primeiro->visivel());
    AvisoDoFinder* segundo = desktop.avisoDoFinder();
    ASSERT_NE(segundo, primeiro);
    EXPECT_TRUE(segundo->visivel());
    ASSERT_TRUE(waitUntil([&] { return !primeiro->painel()->isVisible(); }));
    // Under a 64-point card 60 points below the top and 70 from the right.
    const QScreen* tela = QGuiApplication::primaryScreen();
    const QRect quadro = segundo->painel()->geometry();
    EXPECT_EQ(quadro.top(), tela->availableGeometry().top() + 100);
    EXPECT_LE(quadro.right() + 1, tela->geometry().right() + 1 - AvisoDoFinder::margem);
}

// A screenshot for review, when QUORVELINE_SHOTS names a folder.
TEST(AvisoDoFinder, Screenshot) {
    const QByteArray pasta = qgetenv("QUORVELINE_SHOTS");
    if (pasta.isEmpty())
        GTEST_SKIP() << "QUORVELINE_SHOTS not set";
    AvisoDoFinder dois({"/r/a.png", "/r/b.png"}, {400, 100}, QGuiApplication::primaryScreen(),
                       [](const AvisoDoFinder::Arquivos&) {});
    AvisoDoFinder longo({"/r/relatorio-anual-2026-versao-final-revisada.pdf"}, {400, 200},
                        QGuiApplication::primaryScreen(), [](const AvisoDoFinder::Arquivos&) {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(longo.painel()));
    QTest::qWait(400);
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"),
                       QString::fromUtf8(pasta) + QStringLiteral("/aviso-do-finder.png")});
}

}  // namespace
}  // namespace quorveline::app
