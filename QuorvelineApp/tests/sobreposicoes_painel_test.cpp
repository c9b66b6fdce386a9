// The overlay windows on a private X server without a compositor: what the
// window manager and the X server see of them, and what they show.

#include <gtest/gtest.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <cstdlib>
#include <memory>

#include "QuorvelineApp/sobreposicoes/sobreposicoes.h"

namespace quorveline::app {
namespace {

using enum DragSide;

// These tests drive the overlays through the registry and compare three accounts of the result:
// what the overlay says it drew, what the X server holds for its window, and a screenshot of the
// root window. The fixture puts a grey window over the screen, then builds the registry on a
// display list and a clock that the test owns. A test starts a glow or a flight, moves the clock
// with `ate`, and only then reads shapes or pixels, because painting reaches the server late.
// Pixel checks use fixed coordinates, so they need a screen 1280 wide and 800 high.
xcb_connection_t* conexaoDoTeste() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// Lets Qt paint and flush, then waits until the X server has done it all.
void esperarSobreposicao(int ms) {
    QElapsedTimer relogio;
    relogio.start();
    while (relogio.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    xcb_connection_t* c = conexaoDoTeste();
    // The server answers requests of one connection in order, so this reply arrives only after it
    // has handled what Qt sent earlier on the same connection. The reply's content doesn't matter,
    // and it is the caller's to free.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Asks from a separate process with its own connection, so the answer is the server's state and
// not Qt's idea of it. If the program cannot start, the text is empty and the `contains` checks
// fail.
QString xwininfo(QWidget* janela) {
    QProcess p;
    p.start(QStringLiteral("xwininfo"),
            {QStringLiteral("-id"), QString::number(janela->winId()), QStringLiteral("-all")});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The window's shape of `tipo` as the X server holds it.
QRegion formaNoX(QWidget* janela, xcb_shape_kind_t tipo) {
    xcb_connection_t* c = conexaoDoTeste();
    auto* resposta = xcb_shape_get_rectangles_reply(
        c, xcb_shape_get_rectangles(c, static_cast<xcb_window_t>(janela->winId()), tipo), nullptr);
    QRegion r;
    if (!resposta)
        return r;
    // This pointer leads into the reply's own memory, so the rectangles are copied into the region
    // before the reply is freed.
    const xcb_rectangle_t* retangulos = xcb_shape_get_rectangles_rectangles(resposta);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(resposta); ++i)
        r += QRect(retangulos[i].x, retangulos[i].y, retangulos[i].width, retangulos[i].height);
    std::free(resposta);
    return r;
}

// Within the window: parts of a shape beyond its edges show nowhere.
bool mesmaRegiao(QWidget* janela, const QRegion& naJanela) {
    const QRegion noX = formaNoX(janela, XCB_SHAPE_SK_BOUNDING);
    // The XOR keeps the pixels that only one of the regions has, and the intersection drops those
    // outside the window. An empty expected region is refused, or two empty shapes would count as
    // a match.
    return !naJanela.isEmpty() && ((noX ^ naJanela) & janela->rect()).isEmpty();
}

// Blocks until the capture program ends. A capture that wrote no readable file gives a null image,
// which the callers assert against before reading pixels.
QImage telaInteira(const QString& arquivo) {
    QDir().mkpath(QFileInfo(arquivo).absolutePath());
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"), arquivo});
    return QImage(arquivo);
}

QString pastaDosQuadros() {
    const char* pasta = std::getenv("QUORVELINE_QUADROS");
    return pasta ? QString::fromLocal8Bit(pasta) : QDir::currentPath() + "/sobreposicoes";
}

Bytes jpegDeTeste(QColor de, QColor ate, int largura, int altura) {
    QImage img(largura, altura, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, largura, altura);
    g.setColorAt(0, de);
    g.setColorAt(1, ate);
    p.fillRect(img.rect(), g);
    p.setPen(QPen(Qt::white, 6));
    p.drawEllipse(QRect(largura / 4, altura / 4, largura / 2, altura / 2));
    // The painter has to finish with the image before it is encoded.
    p.end();
    QByteArray dados;
    QBuffer buffer(&dados);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPG", 85);
    return Bytes(dados.begin(), dados.end());
}

// A plain grey desktop under the overlays, so a window that blacked the
// screen out would show.
class FundoCinza final : public QWidget {
  public:
    // Bypassing the window manager keeps the window free of a frame and at exactly the screen's
    // geometry, so every uncovered pixel is the plain grey the tests compare with.
    FundoCinza()
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        QPalette paleta;
        paleta.setColor(QPalette::Window, QColor(128, 128, 128));
        setPalette(paleta);
        setAutoFillBackground(true);
        show();
    }
};

class SobreposicoesNoXTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fundo_ = std::make_unique<FundoCinza>();
        // The background is shown before any overlay exists, so that overlays shown later are
        // stacked above it.
        esperarSobreposicao(200);
        const QRect g = QGuiApplication::primaryScreen()->geometry();
        telas_ = {TelaDaMesa{"mesa",
                             {double(g.x()), double(g.y()), double(g.width()), double(g.height())},
                             0,
                             0,
                             7,
                             false,
                             false,
                             true}};
        Sobreposicoes::Ambiente ambiente;
        // Both callbacks read the fixture's members at each call, so a test changes the displays
        // or the time just by assigning to them.
        ambiente.telas = [this] { return telas_; };
        ambiente.relogio = [this] { return agora_; };
        ambiente.abrirAviso = [this](const std::vector<std::filesystem::path>& arquivos,
                                     const QPoint& embaixoDe, QScreen*) {
            avisos_.emplace_back(arquivos, embaixoDe);
            // Records the request and opens no notice, so nothing but the overlay itself covers
            // the desktop in the screenshots.
            return std::unique_ptr<AvisoDoPouso>();
        };
        registro_ = std::make_unique<Sobreposicoes>(ambiente);
    }

    // Takes an absolute time, so callers pass `agora_` plus a step. The overlay is ticked once at
    // the new time, however large the jump, and then gets 150 ms of real time to paint.
    void ate(double t) {
        agora_ = t;
        for (auto* o : {registro_->naPreferida()})
            o->tique();
        esperarSobreposicao(150);
    }

    std::unique_ptr<FundoCinza> fundo_;
    std::vector<TelaDaMesa> telas_;
    double agora_ = 100;
    std::vector<std::pair<std::vector<std::filesystem::path>, QPoint>> avisos_;
    // Declared last and so destroyed first, while the clock and display list its callbacks read
    // still exist.
    std::unique_ptr<Sobreposicoes> registro_;
};

TEST_F(SobreposicoesNoXTest, RegistryKeepsOneOverlayPerDisplayAndForgetsGoneOnes) {
    QScreen* tela = QGuiApplication::primaryScreen();
    Sobreposicao& uma = registro_->naTela(tela);
    EXPECT_EQ(&registro_->naTela(tela), &uma);
    EXPECT_EQ(uma.numeroDaTela(), 7u);
    EXPECT_EQ(registro_->naParede(left), &uma);
    EXPECT_EQ(registro_->naPreferida(), &uma);
    EXPECT_EQ(registro_->dona("d"), nullptr);
    // A picture that does not decode gives the type's icon on a surface.
    uma.inicio("d", "foto.jpg", Bytes{0xff, 0xd8, 0x00, 0x01}, 1, {Bytes{1, 2, 3}});
    EXPECT_EQ(registro_->dona("d"), &uma);
    uma.lanca("d", uma.entrada(left, 400), 30, 150, CorDaBorda::white);
    ASSERT_TRUE(uma.cena().foto("d"));
    ASSERT_TRUE(uma.cena().foto("d")->desenho);
    EXPECT_TRUE(uma.cena().foto("d")->desenho->capaEhIcone);
    EXPECT_EQ(uma.cena().foto("d")->desenho->debaixo, 0);
    registro_->descarta("d");
    EXPECT_EQ(registro_->dona("d"), nullptr);
    // An unknown id must be accepted quietly; the test only needs this call to return.
    registro_->descarta("ninguem");

    // The display goes away: its overlay is hidden and dropped, and the walls
    // are read again.
    uma.acende(uma.entrada(left, 400), 1, CorDaBorda::red);
    ASSERT_TRUE(uma.janela()->isVisible());
    telas_.clear();
    // `uma` refers to an overlay that this call drops, so from here on only the registry may be
    // asked.
    registro_->reposicionar();
    EXPECT_EQ(registro_->quantas(), 0u);
    EXPECT_EQ(registro_->naParede(left), nullptr);
}

TEST_F(SobreposicoesNoXTest, WindowIsOverrideRedirectInputTransparentAndShapedToTheGlow) {
    Sobreposicao& o = *registro_->naPreferida();
    ASSERT_TRUE(o.moldada()) << "no compositor runs on the test's X server";
    EXPECT_FALSE(o.janela()->isVisible());
    o.acende(o.entrada(left, 400), 1, CorDaBorda::blue);
    esperarSobreposicao(300);
    ASSERT_TRUE(o.janela()->isVisible());

    const QString info = xwininfo(o.janela());
    EXPECT_TRUE(info.contains(QStringLiteral("Override Redirect State: yes")))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Map State: IsViewable"))) << info.toStdString();
    EXPECT_TRUE(formaNoX(o.janela(), XCB_SHAPE_SK_INPUT).isEmpty());
    const QRegion desenhada = o.regiaoDesenhada();
    EXPECT_FALSE(desenhada.isEmpty());
    EXPECT_TRUE(mesmaRegiao(o.janela(), desenhada));

    // Outside the shape the desktop shows as it was; inside, the glow.
    const QImage quadro = telaInteira(pastaDosQuadros() + "/brilho.png");
    ASSERT_FALSE(quadro.isNull());
    const QRect caixa = desenhada.boundingRect();
    // Region coordinates index the screenshot directly, which holds while the window starts at the
    // screen's origin with one pixel per point.
    EXPECT_EQ(quadro.pixelColor(caixa.right() + 20, caixa.center().y()), QColor(128, 128, 128));
    EXPECT_EQ(quadro.pixelColor(700, 100), QColor(128, 128, 128));
    const QColor noBrilho = quadro.pixelColor(caixa.right() / 3, 800 - 400);
    // The grey desktop has equal red and blue, 128 against a required 149 or more, so it cannot
    // pass for the glow.
    EXPECT_GT(noBrilho.blue(), noBrilho.red() + 20) << noBrilho.name().toStdString();

    // Idle again: the glow goes dark after 5 s and the window is unmapped.
    ate(agora_ + 4.9);
    EXPECT_TRUE(o.janela()->isVisible());
    EXPECT_TRUE(o.tiquePlanejado());  // waiting for the glow's deadline
    ate(agora_ + 0.7);
    EXPECT_FALSE(o.janela()->isVisible());
    EXPECT_TRUE(xwininfo(o.janela()).contains(QStringLiteral("IsUnMapped")));
    // Nothing left to draw or to wait for: no timer runs.
    EXPECT_FALSE(o.tiquePlanejado());
}

TEST_F(SobreposicoesNoXTest, FlyInAndLandingAsTheScreenShowsThem) {
    Sobreposicao& o = *registro_->naPreferida();
    o.inicio("d", "praia.jpg", jpegDeTeste(QColor(240, 140, 40), QColor(40, 90, 200), 200, 130), 3,
             {jpegDeTeste(QColor(30, 160, 90), QColor(220, 220, 60), 200, 130)});
    o.lanca("d", o.entrada(left, 400), 40, 150, CorDaBorda::green);
    ate(agora_ + 0.25);
    const QImage voo = telaInteira(pastaDosQuadros() + "/voo.png");
    ASSERT_FALSE(voo.isNull());
    // The test's clock has stood still since the tick, so the region still describes the moment in
    // the screenshot.
    const QRegion noVoo = o.regiaoDesenhada();
    EXPECT_TRUE(mesmaRegiao(o.janela(), noVoo));
    EXPECT_EQ(voo.pixelColor(1000, 700), QColor(128, 128, 128));

    ate(agora_ + 0.7);
    // The files land at 100.95, after 0.95 s of flight; the picture follows at 101.55. Three paths
    // in one landing must make one notice that carries all three.
    o.pousa("d", {"/recebidos/praia.jpg", "/recebidos/b.txt", "/recebidos/c.txt"});
    ate(agora_ + 0.6);
    const QImage pouso = telaInteira(pastaDosQuadros() + "/pouso.png");
    ASSERT_FALSE(pouso.isNull());
    ASSERT_EQ(avisos_.size(), 1u);
    EXPECT_EQ(avisos_[0].first.size(), 3u);
    // The card lands 70 points from the right edge, 60 below the top.
    EXPECT_EQ(avisos_[0].second.x(), 1280 - 70);
    const QRegion pousada = o.regiaoDesenhada();
    EXPECT_TRUE(pousada.contains(QPoint(1280 - 70, 60)));
    EXPECT_TRUE(mesmaRegiao(o.janela(), pousada));
    EXPECT_NE(pouso.pixelColor(1280 - 70, 60), QColor(128, 128, 128));
    // A point near the left edge, where the flight came in, must be plain desktop again.
    EXPECT_EQ(pouso.pixelColor(200, 400), QColor(128, 128, 128));
    // 3.5 s later the card fades, and the overlay hides once idle.
    ate(agora_ + 4.2);
    EXPECT_FALSE(o.janela()->isVisible());
}

}  // namespace
}  // namespace quorveline::app
