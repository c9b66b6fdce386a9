// The arrangement window over the real app model and a fake server: drags on
// the stage and what the model makes of them, the device list's menus,
// warnings and undo, the colour popup, the drawn marks and buttons read back
// as pixels by Python, the notebook rule on sysfs fixtures, and names that
// must not push the layout.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QToolTip>
#include <cmath>
#include <fstream>
#include <limits>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/power_supply.h"
#include "QuorvelineApp/views/organizar/botao_redondo.h"
#include "QuorvelineApp/views/organizar/lista_do_organizar.h"
#include "QuorvelineApp/views/organizar/logo_do_sistema.h"
#include "QuorvelineApp/views/organizar/organizador_de_aparelhos.h"
#include "QuorvelineApp/views/organizar/organizar_aparelhos_view.h"
#include "QuorvelineApp/views/organizar/palco_view.h"
#include "QuorvelineApp/views/organizar/seletor_de_cor.h"
#include "QuorvelineApp/views/organizar/textos_do_organizar.h"
#include "fakes/fake_services.h"
#include "support/subprocess.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;
namespace fs = std::filesystem;
using enum DragSide;
namespace TextosOrg = TextosDoOrganizar;

// The arguments of frase() are the carried name, the zone under it, the zone's occupant and
// whether that edge refuses the device. With no carried name the general hint comes back whatever
// the zone and occupant say, and the refusal flag has no effect over the tray.
TEST(TextosDoOrganizar, HintLabelsAndLines) {
    // frase() takes an optional zone because a carried figure can be over none at all, which is
    // std::nullopt and gives the "Leve até" hint below.
    const auto zona = [](DragSide l) { return std::optional(PalcoDoOrganizar::Zona::borda(l)); };
    EXPECT_EQ(TextosOrg::frase(std::nullopt, zona(left), QString("Tab"), false),
              "Cada borda leva a um aparelho. Arrastar para uma borda ocupada troca os dois de "
              "lugar.");
    EXPECT_EQ(
        TextosOrg::frase(QString("Pixel"), PalcoDoOrganizar::Zona::bandeja(), std::nullopt, true),
        "Solte para deixar Pixel sem borda.");
    EXPECT_EQ(TextosOrg::frase(QString("Pixel"), std::nullopt, std::nullopt, false),
              "Leve até uma borda do computador.");
    // A refused edge says so even when another device holds it.
    EXPECT_EQ(TextosOrg::frase(QString("Pixel"), zona(top), QString("Tab"), true),
              "Em cima e embaixo ainda não funcionam com o Pixel; os arquivos atravessam pelas "
              "laterais.");
    EXPECT_EQ(TextosOrg::frase(QString("Pixel"), zona(top), QString("Tab"), false),
              "Solte para trocar de lugar com Tab.");
    EXPECT_EQ(TextosOrg::frase(QString("Pixel"), zona(right), std::nullopt, false),
              "Solte para usar a borda da direita do computador.");
    // With the last flag true the label keeps the edge's own name although Tab holds it; with
    // false it offers the exchange.
    EXPECT_EQ(TextosOrg::rotulo(top, QString("Tab"), true), "Em cima");
    EXPECT_EQ(TextosOrg::rotulo(top, QString("Tab"), false), "Trocar com Tab");
    // Drag being off outranks the missing connection: with both last flags false the text says
    // "Arrasto desligado.", and "Desconectado." appears once the final flag is true. linhaDoTipo()
    // follows the same order.
    EXPECT_EQ(TextosOrg::acessibilidade("Pixel", std::nullopt, false, false),
              "Pixel, sem borda. Arraste para mudar de lugar. Arrasto desligado.");
    EXPECT_EQ(TextosOrg::acessibilidade("Pixel", bottom, false, true),
              "Pixel, na borda de baixo. Arraste para mudar de lugar. Desconectado.");
    EXPECT_EQ(TextosOrg::linhaDoTipo("iPad", false, false), "iPad · arrasto desligado");
    EXPECT_EQ(TextosOrg::linhaDoTipo("iPad", false, true), "iPad · desconectado");
    EXPECT_EQ(TextosOrg::tipo(TipoDoAparelho::tablet, Platform::ios), "iPad");
    // The platform can outweigh the kind: a tablet on macos still reads "Mac". An unknown platform
    // falls back to the Android wording.
    EXPECT_EQ(TextosOrg::tipo(TipoDoAparelho::tablet, Platform::macos), "Mac");
    EXPECT_EQ(TextosOrg::tipo(TipoDoAparelho::celular, Platform::unknown), "Celular Android");
    EXPECT_EQ(TextosOrg::semBorda(1), "1 aparelho sem borda");
    EXPECT_EQ(TextosOrg::semBorda(0), "0 aparelhos sem borda");
    EXPECT_EQ(TextosOrg::nome(CorDaBorda::lilac), "Lilás");
    EXPECT_EQ(TextosOrg::nome(std::optional<DragSide>()), "Sem borda");
    // The cut leaves 40 characters in all: 300 come in, 39 stay and the ellipsis takes the last
    // place.
    EXPECT_EQ(TextosOrg::nomeNaFrase(QString(300, QChar('x'))), QString(39, QChar('x')) + "…");
    // A line break in a name becomes the two visible characters backslash and n, so a device's
    // name cannot split a hint over two lines.
    EXPECT_EQ(TextosOrg::nomeNaFrase("a\nb"), R"(a\nb)");
}

// Each subfolder of the temporary directory plays the root of a separate sysfs tree, so the cases
// don't see one another's supplies.
TEST(PowerSupply, NotebookFromSysfsFixtures) {
    quorveline::testing::TempDir dir;
    // Writes one supply under class/power_supply. The scope file is left out when escopo is empty,
    // because a battery with no scope file is a case of its own: BAT0 below has none and still
    // makes a notebook.
    const auto fonte = [&](const fs::path& raiz, const std::string& nome, const std::string& tipo,
                           const std::string& escopo) {
        const fs::path pasta = raiz / "class" / "power_supply" / nome;
        fs::create_directories(pasta);
        // The value ends with a newline, so isNotebook() has to recognise "Battery" with the line
        // break after it.
        std::ofstream(pasta / "type") << tipo << "\n";
        if (!escopo.empty())
            std::ofstream(pasta / "scope") << escopo << "\n";
    };
    // A tree that doesn't exist counts as a notebook, while one that exists with no supplies does
    // not. Keep the two apart when changing how the directory is opened.
    EXPECT_TRUE(isNotebook(dir.path() / "ausente"));
    fs::create_directories(dir.path() / "vazio" / "class" / "power_supply");
    EXPECT_FALSE(isNotebook(dir.path() / "vazio"));
    fonte(dir.path() / "tomada", "AC", "Mains", "");
    EXPECT_FALSE(isNotebook(dir.path() / "tomada"));
    fonte(dir.path() / "mouse", "AC", "Mains", "");
    // A battery whose scope is Device belongs to a peripheral such as a mouse, so a desktop on
    // mains power with this entry is still no notebook.
    fonte(dir.path() / "mouse", "hidpp_battery_0", "Battery", "Device");
    EXPECT_FALSE(isNotebook(dir.path() / "mouse"));
    fonte(dir.path() / "notebook", "ADP1", "Mains", "");
    fonte(dir.path() / "notebook", "BAT0", "Battery", "");
    EXPECT_TRUE(isNotebook(dir.path() / "notebook"));
}

// Holds a running model over the fake services and, once abrir() is called, a window over that
// model. Tests change the model before or after opening, act through mouse and widgets, and read
// the result back from the model, so they check what was stored as well as what is drawn.
class OrganizarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        model = std::make_unique<AppModel>(rig.parts(std::make_shared<ModelExtensions>()));
        ASSERT_TRUE(rig.startRunning(*model));
    }
    // The window holds a reference to the model and must go first. GoogleTest runs this even after
    // a fatal failure in SetUp, hence the test for a null model.
    void TearDown() override {
        view.reset();
        if (model)
            model->stop();
    }
    // Pumping the event loop after the emit lets queued work finish, so the next line of a test
    // sees the event's effect.
    void deliver(ControlServerEvent event) {
        rig.server().emit(std::move(event));
        pumpEvents();
    }
    // The order matters: the peer must be in the trust store before PairingCompleted can carry its
    // record, and its capabilities must be registered before SessionOpened, so they are there when
    // the session starts. Stopping after the pairing gives a device that is known but
    // disconnected, as the status line test does.
    void conectar(const std::string& id, const std::string& nome, Platform p,
                  std::set<Capability> caps) {
        rig.addPeer(id, nome, p);
        deliver(se::PairingCompleted{*rig.trustStore->peerForDeviceId(id)});
        rig.server().capabilitiesOf[id] = std::move(caps);
        deliver(se::SessionOpened{id, nome});
    }
    // A phone without the top and bottom edges and a tablet with all four.
    void celularETablet() {
        conectar("TEL", "Pixel", Platform::android, {Capability::drag});
        conectar("TAB", "Galaxy Tab", Platform::android, {Capability::drag, Capability::dragEdges});
    }
    // May be called again in one test: the assignment replaces the earlier window, and the model
    // keeps its arrangement between them.
    void abrir(QSize tamanho = {1100, 900}) {
        view = std::make_unique<OrganizarAparelhosView>(*model, [this] { ++fechou; });
        // Sets the computer's shape by hand so that the drawing doesn't depend on whether the
        // tests run on a notebook.
        view->organizador().setNotebook(false);
        view->resize(tamanho);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        pumpEvents();
        // Figures may still be moving to their places after the first show. Ending the animation
        // here makes the rectangles read by the tests final.
        view->palco()->terminarAnimacao();
    }
    PalcoView& palco() { return *view->palco(); }
    // Half the widget's width in pixels, which matches the middle of the drawing while the stage
    // is at full size. Tests on a scaled stage convert their points with naTela() instead.
    double c() { return palco().width() / 2.0; }
    // The rectangle is in the drawing's units and is used here as a widget position without
    // conversion, so this and levar() suit a stage at scale 1.
    QPoint centroDe(const std::string& id) {
        return palco().retanguloDaFigura(id).center().toPoint();
    }
    // Presses on a figure, moves in steps to `ate` and leaves the button down.
    void levar(const std::string& id, QPointF ate) {
        // Read before the press, since the figure's rectangle follows the pointer once it is
        // carried. Each call needs a matching soltar(), or the button stays down for the rest of
        // the test.
        const QPoint de = centroDe(id);
        QTest::mousePress(&palco(), Qt::LeftButton, {}, de);
        QTest::mouseMove(&palco(), de + QPoint(6, 6));
        QTest::mouseMove(&palco(), ate.toPoint());
    }
    // Pumps so that the model's change reaches the window, then ends the animation, so a test may
    // read the figures' new rectangles straight away.
    void soltar(QPointF em) {
        QTest::mouseRelease(&palco(), Qt::LeftButton, {}, em.toPoint());
        pumpEvents();
        palco().terminarAnimacao();
    }
    QString dica() { return view->dica()->text(); }
    // Asks the model and not the stage, so an empty result means that no edge is stored for the
    // device, whatever is drawn.
    std::optional<DragSide> lado(const std::string& id) { return model->arranjo().ladoDe(id); }

    ModelRig rig;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<OrganizarAparelhosView> view;
    int fechou = 0;
};

TEST_F(OrganizarTest, DraggingFromTheTrayOntoAnOccupiedEdgeSwaps) {
    celularETablet();
    // The last argument is the offset from the middle of the edge, so 0 is centred.
    model->organizacao().colocarNoArranjo("TAB", left, 0);
    abrir();
    EXPECT_EQ(dica(),
              "Cada borda leva a um aparelho. Arrastar para uma borda ocupada troca os "
              "dois de lugar.");
    const QPointF alvo(c() - 200, 260);
    levar("TEL", alvo);
    EXPECT_EQ(dica(), "Solte para trocar de lugar com Galaxy Tab.");
    EXPECT_TRUE(palco().zonaAcesa(left));
    // The carried figure is last in the list.
    EXPECT_TRUE(palco().figuras().back().levada);
    soltar(alvo);
    EXPECT_EQ(lado("TEL"), left);
    // The phone came from the tray and had no edge to give in exchange, so the tablet it displaces
    // ends up with none. Between two placed devices both keep an edge, as
    // LeftAndRightSwapAndAClickChangesNothing shows.
    EXPECT_EQ(lado("TAB"), std::nullopt);
    // The height of the drop sets the place along the edge: y = 260 is stored as an offset of 0.11
    // from the middle.
    EXPECT_EQ(model->arranjo().posicoes.at("TEL"), 0.11);
    EXPECT_TRUE(model->arranjo().escolhidos.contains("TEL"));
    // The displaced tablet is marked as chosen too, although the user dragged just the phone.
    EXPECT_TRUE(model->arranjo().escolhidos.contains("TAB"));
    EXPECT_EQ(view->organizador().recusado(), std::nullopt);
    // The tablet's figure now sits in the tray, the phone's beside the left edge.
    EXPECT_GT(palco().retanguloDaFigura("TAB").top(), PalcoDoOrganizar::linhaDaBandeja);
    EXPECT_LT(palco().retanguloDaFigura("TEL").right(), c() - 140);
}

// A window narrower than the stage and the list side by side scales the stage
// down, then puts the list below it: nothing wider than the window, "Pronto"
// inside it, one vertical bar at most; a drag on a scaled stage lands where
// the drawing shows the zone.
TEST_F(OrganizarTest, ANarrowWindowReflowsAndItsScaledStageStillTakesDrags) {
    celularETablet();
    // One window width with the layout expected from it: whether the list stands beside the stage
    // and whether the stage is drawn below full size.
    struct Caso {
        int largura;
        bool listaAoLado;
        bool escalado;
    };
    // Scaling isn't monotonic in the width. At 960 the stage shrinks to keep the list beside it;
    // at 760 the list has moved below, which gives the stage its full size back; at 600 even the
    // whole width is too little and it shrinks again.
    const Caso casos[] = {
        {1100, true, false}, {960, true, true}, {760, false, false}, {600, false, true}};
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.largura);
        abrir({caso.largura, 600});
        // A minimum size larger than the case would widen the window and make the checks below
        // meaningless, so the width is confirmed first.
        ASSERT_EQ(view->width(), caso.largura);
        EXPECT_EQ(view->listaAoLado(), caso.listaAoLado);
        EXPECT_EQ(palco().escala() < 1, caso.escalado) << palco().escala();
        EXPECT_EQ(palco().height(), palco().heightForWidth(palco().width()));
        // The drawing's width is the widget's width divided by the scale. At a scale of 0.5, for
        // instance, a widget of 400 pixels would hold 800 units of drawing.
        EXPECT_EQ(palco().palco().largura, palco().width() / palco().escala());
        const QWidget* vista = view->rolagem()->viewport();
        EXPECT_LE(view->rolagem()->widget()->width(), vista->width());
        EXPECT_EQ(view->rolagem()->horizontalScrollBar()->maximum(), 0);
        // The button's right end in viewport coordinates. It is checked on its own because a
        // content widget that fits doesn't prove that a child inside it isn't cut off.
        const QPoint direita =
            view->lista()->pronto()->mapTo(vista, QPoint(view->lista()->pronto()->width(), 0));
        EXPECT_LE(direita.x(), vista->width());
        // Below the stage, the list is as wide as the stage's column.
        EXPECT_EQ(view->lista()->width(),
                  caso.listaAoLado ? OrganizarAparelhosView::kLarguraDaLista : palco().width());
    }
    // The narrowest: the tablet carried onto the left zone as drawn.
    const QPointF figura = palco().naTela(palco().retanguloDaFigura("TAB")).center();
    const QPointF zona = palco()
                             .naTela(QRectF(palco().palco().zonaDeSoltar(left).x,
                                            palco().palco().zonaDeSoltar(left).y,
                                            palco().palco().zonaDeSoltar(left).largura,
                                            palco().palco().zonaDeSoltar(left).altura))
                             .center();
    // levar() presses at unscaled drawing positions, which miss the figure on a scaled stage, so
    // the steps are written out with points already passed through naTela().
    QTest::mousePress(&palco(), Qt::LeftButton, {}, figura.toPoint());
    QTest::mouseMove(&palco(), figura.toPoint() + QPoint(6, 6));
    QTest::mouseMove(&palco(), zona.toPoint());
    EXPECT_TRUE(palco().zonaAcesa(left));
    soltar(zona);
    EXPECT_EQ(lado("TAB"), left);
}

// Twelve devices without an edge, one with a name longer than its label: all
// lie whole on the stage in rows, the stage as tall as they need, at full size
// and scaled down; the last one is carried to an edge; the long name is whole
// in the figure's tooltip.
TEST_F(OrganizarTest, EveryDeviceInTheTrayLiesWholeOnTheStageAndGoesToAnEdge) {
    for (int i = 0; i < 11; ++i)
        conectar("D" + std::to_string(i), i % 2 ? "Galaxy Tab" : "Pixel", Platform::android,
                 {Capability::drag, Capability::dragEdges});
    const std::string longo = "Celular do escritório de contabilidade";
    conectar("LONGO", longo, Platform::android, {Capability::drag});
    // Takes each device off explicitly, so that the count of twelve in the tray doesn't rest on
    // where the model puts a newly connected device.
    for (const auto& a : model->aparelhosDoArranjo())
        model->organizacao().tirarDoArranjo(a.id);
    for (const int largura : {1100, 600}) {
        SCOPED_TRACE(largura);
        abrir({largura, 600});
        ASSERT_EQ(view->organizador().semBorda().size(), 12u);
        EXPECT_EQ(palco().height(), palco().heightForWidth(palco().width()));
        // The constant is the drawing's usual height. Going beyond it shows that the tray added
        // rows and did not squeeze twelve figures into the space of a few.
        EXPECT_GT(palco().alturaDoDesenho(), PalcoDoOrganizar::altura);
        // The bounds are in the drawing's units, as are the figures' rectangles, so the same check
        // holds at both scales. Using the widget's width in pixels would fail at 600.
        const QRectF dentro(0, 0, palco().palco().largura, palco().alturaDoDesenho());
        for (const PalcoView::Figura& f : palco().figuras()) {
            EXPECT_TRUE(dentro.contains(palco().retanguloDaFigura(f.id))) << f.id;
            EXPECT_TRUE(dentro.contains(palco().retanguloDoNome(f))) << f.id;
        }
    }
    // Looks a figure up by id and returns a copy. An unknown id gives a default figure, not a
    // failure.
    const auto figura = [&](const std::string& id) {
        for (const PalcoView::Figura& f : palco().figuras()) {
            if (f.id == id)
                return f;
        }
        return PalcoView::Figura{};
    };
    const QString inteiro = QString::fromStdString(longo);
    // A precondition for the tooltip check: were the label already whole, finding the full name in
    // the tooltip would prove little.
    ASSERT_NE(palco().nomeNaFigura(figura("LONGO")), inteiro);
    const QPoint sobre = palco().naTela(palco().retanguloDaFigura("LONGO")).center().toPoint();
    // Building the event and sending it directly skips the hover delay, and sendEvent() returns
    // after the stage has handled it, so the tooltip's text can be read on the next line.
    QHelpEvent ajuda(QEvent::ToolTip, sobre, palco().mapToGlobal(sobre));
    QCoreApplication::sendEvent(&palco(), &ajuda);
    EXPECT_EQ(QToolTip::text(), inteiro);
    QToolTip::hideText();

    // The last figure of the last row, carried to the left edge.
    const QPointF de = palco().naTela(palco().retanguloDaFigura("LONGO")).center();
    const PalcoDoOrganizar p = palco().palco();
    const RetanguloDoPalco z = p.zonaDeSoltar(left);
    const QPointF ate = palco().naTela(QRectF(z.x, z.y, z.largura, z.altura)).center();
    // With this many rows the stage is taller than the window. The points for the drag are
    // relative to the stage itself, so they stay valid after this scroll.
    view->rolagem()->ensureVisible(0, palco().mapTo(view->rolagem()->widget(), de.toPoint()).y());
    QTest::mousePress(&palco(), Qt::LeftButton, {}, de.toPoint());
    QTest::mouseMove(&palco(), de.toPoint() + QPoint(6, 6));
    QTest::mouseMove(&palco(), ate.toPoint());
    soltar(ate);
    // This phone lacks Capability::dragEdges, which the top and bottom need; the left edge takes
    // it all the same.
    EXPECT_EQ(lado("LONGO"), left);
    EXPECT_EQ(view->organizador().semBorda().size(), 11u);
}

// In a window lower than the stage, a figure carried to the top of the
// scrolled area scrolls it until the computer's top edge is in view, and is
// dropped there; carried to its bottom, the tray comes back into view.
TEST_F(OrganizarTest, ACarriedFigureScrollsTheStageToAnEdgeOutOfView) {
    celularETablet();
    abrir({1100, 420});
    QScrollArea& area = *view->rolagem();
    QScrollBar& barra = *area.verticalScrollBar();
    ASSERT_GT(barra.maximum(), 0);
    // Turns a height in the visible area into a stage position on its middle column. The answer
    // changes as the stage scrolls, so it is asked for anew at each use and must not be kept.
    const auto noPalco = [&](int yNaVista) {
        return palco().mapFrom(area.viewport(), QPoint(area.viewport()->width() / 2, yNaVista));
    };
    // rolarAoLevar() makes one scrolling step and returns false once there is nothing left to
    // scroll, so no timer has to be waited for. The limit of 2000 steps keeps a stage that never
    // settles from hanging the test.
    const auto rolarAteParar = [&] {
        for (int passos = 0; passos < 2000 && palco().rolarAoLevar(); ++passos) {
        }
    };
    // The tray is at the bottom of the stage, so the tablet has to be scrolled into view before it
    // can be picked up.
    barra.setValue(barra.maximum());
    pumpEvents();
    const QPoint tab = centroDe("TAB");
    QTest::mousePress(&palco(), Qt::LeftButton, {}, tab);
    QTest::mouseMove(&palco(), tab + QPoint(6, 6));
    QTest::mouseMove(&palco(), noPalco(4));
    rolarAteParar();
    EXPECT_EQ(barra.value(), 0);
    // The figure followed the pointer while the stage moved under it.
    EXPECT_DOUBLE_EQ(view->organizador().levando()->ponto.y, double(noPalco(4).y()));
    // The tablet is used here because its capabilities include the top edge, which the phone would
    // be refused.
    const RetanguloDoPalco z = palco().palco().zonaDeSoltar(top);
    const QPoint emCima = QRectF(z.x, z.y, z.largura, z.altura).center().toPoint();
    QTest::mouseMove(&palco(), emCima);
    EXPECT_TRUE(palco().zonaAcesa(top));
    soltar(emCima);
    EXPECT_EQ(lado("TAB"), top);

    // And back down to the tray.
    const QPoint deCima = centroDe("TAB");
    QTest::mousePress(&palco(), Qt::LeftButton, {}, deCima);
    QTest::mouseMove(&palco(), deCima + QPoint(6, 6));
    // Two pixels above the lower end of the visible area, the counterpart of the four pixels below
    // its upper end used on the way up.
    QTest::mouseMove(&palco(), noPalco(area.viewport()->height() - 2));
    rolarAteParar();
    EXPECT_EQ(barra.value(), barra.maximum());
    const QPoint naBandeja(int(c()), 600);
    QTest::mouseMove(&palco(), naBandeja);
    soltar(naBandeja);
    EXPECT_EQ(lado("TAB"), std::nullopt);
}

// A device's status line says its kind and state whole beside the list's
// 300 points, wrapping there when it must; below the stage, the list takes the
// stage column's width.
TEST_F(OrganizarTest, TheStatusLineReadsWholeAndTheListBelowTakesTheWidth) {
    // Paired but given no session, so that its status line carries the longest state,
    // "desconectado".
    rig.addPeer("LONGE", "Pixel", Platform::android);
    deliver(se::PairingCompleted{*rig.trustStore->peerForDeviceId("LONGE")});
    conectar("TAB", "Galaxy Tab", Platform::android, {Capability::drag, Capability::dragEdges});
    model->organizacao().colocarNoArranjo("TAB", left, 0);
    for (const int largura : {1100, 700}) {
        SCOPED_TRACE(largura);
        abrir({largura, 600});
        for (const auto* linha : view->lista()->linhas()) {
            const QLabel& estado = *linha->estado();
            EXPECT_TRUE(estado.wordWrap());
            // The height needed by the wrapped text at the label's real width must fit in the
            // label's real height; otherwise its last line would be cut.
            EXPECT_LE(estado.heightForWidth(estado.width()), estado.height())
                << estado.text().toStdString();
            // Word wrap breaks between words and can't help one that is too wide by itself, so the
            // last word, "desconectado" for the first device, is measured alone.
            EXPECT_LE(QFontMetrics(estado.font()).horizontalAdvance(estado.text().section(' ', -1)),
                      estado.width());
        }
        EXPECT_EQ(view->lista()->linha("LONGE")->estado()->text(),
                  "Celular Android · desconectado");
        EXPECT_EQ(view->lista()->width(),
                  view->listaAoLado() ? 300 : view->conteudo()->width() - 48);
    }
}

TEST_F(OrganizarTest, LeftAndRightSwapAndAClickChangesNothing) {
    celularETablet();
    model->organizacao().colocarNoArranjo("TAB", left, 0);
    model->organizacao().colocarNoArranjo("TEL", right, 0);
    abrir();
    const auto antes = model->arranjo();
    // The number of log lines is compared as well as the arrangement, since a click that stored
    // the same places again would leave the arrangement equal but could still be logged.
    const std::size_t linhas = rig.diagnostics->lines().size();
    const QPoint tablet = centroDe("TAB");
    QTest::mouseClick(&palco(), Qt::LeftButton, {}, tablet);
    pumpEvents();
    EXPECT_EQ(model->arranjo(), antes);
    EXPECT_EQ(rig.diagnostics->lines().size(), linhas);
    EXPECT_EQ(palco().retanguloDaFigura("TAB").center().toPoint(), tablet);

    // Carried over its own edge, the tablet finds it free.
    levar("TAB", {c() - 200, 240});
    // The device's own edge doesn't count as occupied, so the hint offers to use it and not to
    // swap the tablet with itself.
    EXPECT_EQ(dica(), "Solte para usar a borda da esquerda do computador.");
    // The same carry goes on to the other side with the button still down, which shows that the
    // hint follows the zone under the pointer.
    QTest::mouseMove(&palco(), QPoint(int(c()) + 200, 240));
    EXPECT_EQ(dica(), "Solte para trocar de lugar com Pixel.");
    soltar({c() + 200, 240});
    EXPECT_EQ(lado("TAB"), right);
    // The displaced phone takes the edge the tablet came from.
    EXPECT_EQ(lado("TEL"), left);

    // Over the computer itself or outside the stage, a release does nothing.
    const auto depois = model->arranjo();
    levar("TAB", {c(), 240});
    EXPECT_EQ(dica(), "Leve até uma borda do computador.");
    soltar({c(), 240});
    levar("TAB", {c(), 700});
    EXPECT_EQ(dica(), "Leve até uma borda do computador.");
    // The tablet's own edge is on the right and isn't lit either: the light follows the pointer,
    // not the stored place.
    EXPECT_FALSE(palco().zonaAcesa(right));
    soltar({c(), 700});
    EXPECT_EQ(model->arranjo(), depois);
}

TEST_F(OrganizarTest, TheTopRefusesAPhoneWithoutItWithoutAskingTheModel) {
    celularETablet();
    // The top is occupied on purpose. Two messages then compete for the hint, and the refusal has
    // to win over the offer to swap.
    model->organizacao().colocarNoArranjo("TAB", top, 0);
    abrir();
    const auto antes = model->arranjo();
    levar("TEL", {c(), 80});
    EXPECT_FALSE(palco().zonaAcesa(top));
    EXPECT_EQ(dica(),
              "Em cima e embaixo ainda não funcionam com o Pixel; os arquivos atravessam "
              "pelas laterais.");
    soltar({c(), 80});
    // The organizer remembers the refused device by id after the drop, and that is what makes the
    // list show the warning in its row.
    EXPECT_EQ(view->organizador().recusado(), "TEL");
    EXPECT_EQ(model->arranjo(), antes);
    // The model logs every refusal it makes: here it was never asked.
    const auto linhas = rig.diagnostics->lines();
    EXPECT_FALSE(std::ranges::any_of(
        linhas, [](const std::string& l) { return l.starts_with("arranjo: TEL não vai"); }));
    // isVisibleTo() tells whether the label would show together with the window, so the answer
    // doesn't depend on the state of the screen.
    EXPECT_TRUE(view->lista()->linha("TEL")->aviso()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->lista()->linha("TAB")->aviso()->isVisibleTo(view.get()));

    // A successful placement clears the refusal, and its warning with it.
    levar("TEL", {c() + 200, 240});
    soltar({c() + 200, 240});
    EXPECT_EQ(view->organizador().recusado(), std::nullopt);
    EXPECT_FALSE(view->lista()->linha("TEL")->aviso()->isVisibleTo(view.get()));
}

// Contrasts two drops into the tray that look alike. The phone, put back where it was, records
// nothing; the computer, which the model already lists in computadores, becomes a device whose
// absence from the edges was chosen.
TEST_F(OrganizarTest, AComputerNeverPlacedIsTakenOffWhenDroppedInTheTray) {
    conectar("MAC2", "Estúdio", Platform::macos, {Capability::drag, Capability::dragComputer});
    conectar("TEL", "Pixel", Platform::android, {Capability::drag});
    ASSERT_TRUE(model->arranjo().computadores.contains("MAC2"));
    abrir();
    // Taken before the phone is moved and used for both the computer's carry and its release, so
    // the two are at the same point, 40 pixels from the start.
    const QPoint computador = centroDe("MAC2");
    levar("TEL", QPointF(centroDe("TEL")) + QPointF(30, 0));
    // The release is at the centre of the figure being carried, still within the tray.
    soltar(QPointF(centroDe("TEL")));
    EXPECT_FALSE(model->arranjo().escolhidos.contains("TEL"));
    levar("MAC2", QPointF(computador) + QPointF(40, 0));
    EXPECT_EQ(dica(), "Solte para deixar Estúdio sem borda.");
    soltar(QPointF(computador) + QPointF(40, 0));
    EXPECT_TRUE(model->arranjo().escolhidos.contains("MAC2"));
    EXPECT_EQ(lado("MAC2"), std::nullopt);
}

TEST_F(OrganizarTest, TheListsMenusWarningsUndoAndDone) {
    celularETablet();
    // Painted before abrir(), so the colour belongs to the state that undo must return to.
    model->organizacao().pintarBorda(right, CorDaBorda::green);
    abrir();
    auto* lista = view->lista();
    ASSERT_EQ(lista->linhas().size(), 2u);
    // Reads which entries of the row's menu can be chosen, in the order Esquerda, Direita, Em
    // cima, Embaixo, Sem borda. The phone's third and fourth are false because it lacks the top
    // and bottom edges.
    const auto habilitados = [&](const std::string& id) {
        auto* itens = qobject_cast<QStandardItemModel*>(lista->linha(id)->menu()->model());
        std::vector<bool> sim;
        for (int i = 0; i < itens->rowCount(); ++i)
            sim.push_back(itens->item(i)->isEnabled());
        return sim;
    };
    EXPECT_EQ(habilitados("TEL"), (std::vector<bool>{true, true, false, false, true}));
    EXPECT_EQ(habilitados("TAB"), (std::vector<bool>{true, true, true, true, true}));
    EXPECT_EQ(lista->linha("TEL")->menu()->currentText(), "Sem borda");
    EXPECT_FALSE(lista->linha("TEL")->temAmostra());
    EXPECT_FALSE(lista->desfazer()->isEnabled());

    // The menu places at the middle of the edge; the row shows its colour.
    QComboBox* menu = lista->linha("TAB")->menu();
    // QComboBox emits activated() for a choice made by the user and not when code sets the index,
    // so the test emits it itself. The menu's index isn't touched here, and the text checked below
    // has to come from the model's change.
    menu->activated(menu->findText("Direita"));
    pumpEvents();
    EXPECT_EQ(lado("TAB"), right);
    // The middle is stored as no entry at all, not as a 0, so a missing position must be read as
    // centred.
    EXPECT_FALSE(model->arranjo().posicoes.contains("TAB"));
    EXPECT_EQ(lista->linha("TAB")->menu()->currentText(), "Direita");
    EXPECT_TRUE(lista->linha("TAB")->temAmostra());
    EXPECT_TRUE(lista->desfazer()->isEnabled());

    // The phone placed at the bottom before shows its warning without a refusal.
    ArranjoDasBordas guardado = model->arranjo();
    guardado.lugares[bottom] = "TEL";
    // Sets the arrangement whole, which lets a phone onto the bottom edge that the window itself
    // would refuse it. This stands for a place stored earlier.
    model->setArranjo(guardado);
    pumpEvents();
    EXPECT_TRUE(lista->linha("TEL")->aviso()->isVisibleTo(view.get()));
    EXPECT_EQ(lista->linha("TEL")->aviso()->text(),
              "Em cima e embaixo ainda não funcionam com o Pixel; os arquivos atravessam pelas "
              "laterais.");

    QTest::mouseClick(lista->desfazer(), Qt::LeftButton);
    pumpEvents();
    // One click takes back both the menu's placement and the arrangement set directly: undo
    // returns to the state at opening and is not a history of single steps.
    EXPECT_EQ(model->arranjo().lugares, (std::map<DragSide, std::string>{}));
    EXPECT_EQ(model->cores()[right], CorDaBorda::green);  // painted before the window opened
    EXPECT_FALSE(lista->desfazer()->isEnabled());

    // The change is made in the model, not through the window, and still enables undo, because
    // what counts is the difference from the state at opening.
    model->organizacao().colocarNoArranjo("TAB", left, 0);
    pumpEvents();
    EXPECT_TRUE(lista->desfazer()->isEnabled());
    // Showing the window again takes a new starting state. The tablet stays on the left, but that
    // is now the state to return to, so there is nothing to undo.
    view->hide();
    view->show();
    pumpEvents();
    EXPECT_FALSE(lista->desfazer()->isEnabled());

    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(fechou, 1);
}

TEST_F(OrganizarTest, DoneClosesThroughTheModelsWindowCloser) {
    std::vector<std::string> fechadas;
    // No opener is given; the closer notes the ids it is asked to close instead of closing a
    // window.
    model->setJanelas(nullptr, [&](const std::string& id) { fechadas.push_back(id); });
    SceneContext contexto{*model, model.get(), nullptr};
    // scene() returns a plain pointer that the caller owns here, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<QWidget> janela(OrganizarAparelhosView::scene(contexto));
    ASSERT_TRUE(janela);
    auto* organizar = static_cast<OrganizarAparelhosView*>(janela.get());
    // The window is never shown in this test. isVisibleTo() still works, since it asks about the
    // label relative to its window.
    EXPECT_TRUE(organizar->lista()->vazio()->isVisibleTo(janela.get()));
    EXPECT_EQ(organizar->lista()->vazio()->text(), "Nenhum aparelho com o arrasto ligado.");
    QTest::mouseClick(organizar->lista()->pronto(), Qt::LeftButton);
    EXPECT_EQ(fechadas, std::vector<std::string>{"organizar-aparelhos"});
}

TEST_F(OrganizarTest, AccessibilityActionsAndTheColourPopup) {
    celularETablet();
    abrir();
    QAccessibleInterface* palcoAcessivel = QAccessible::queryAccessibleInterface(&palco());
    ASSERT_TRUE(palcoAcessivel);
    // Two devices and the computer itself, which comes last.
    ASSERT_EQ(palcoAcessivel->childCount(), 3);
    EXPECT_EQ(palcoAcessivel->child(2)->text(QAccessible::Name), "Este computador: estacao");
    // Finds a device's child by its name and the comma that follows it, because the accessible
    // name goes on with the place and state. The comma keeps one name from matching another that
    // merely begins with it.
    const auto filho = [&](const QString& nome) -> QAccessibleInterface* {
        for (int i = 0; i < palcoAcessivel->childCount(); ++i) {
            if (palcoAcessivel->child(i)->text(QAccessible::Name).startsWith(nome + ","))
                return palcoAcessivel->child(i);
        }
        return nullptr;
    };
    QAccessibleInterface* telefone = filho("Pixel");
    QAccessibleInterface* tablet = filho("Galaxy Tab");
    ASSERT_TRUE(telefone && tablet);
    EXPECT_EQ(telefone->text(QAccessible::Name), "Pixel, sem borda. Arraste para mudar de lugar.");
    // The accessible actions leave out the edges a device can't use, whereas the list's menu keeps
    // them as disabled entries.
    EXPECT_EQ(telefone->actionInterface()->actionNames(),
              (QStringList{"Esquerda", "Direita", "Sem borda"}));
    EXPECT_EQ(tablet->actionInterface()->actionNames(),
              (QStringList{"Esquerda", "Direita", "Em cima", "Embaixo", "Sem borda"}));
    tablet->actionInterface()->doAction("Embaixo");
    pumpEvents();
    EXPECT_EQ(lado("TAB"), bottom);
    // The interface obtained before the move is read again, so its name has to be worked out from
    // the present arrangement and not kept from creation.
    EXPECT_EQ(tablet->text(QAccessible::Name),
              "Galaxy Tab, na borda de baixo. Arraste para mudar de lugar.");

    BotaoDaCorDaBorda* botao = view->botaoDaCor(bottom);
    EXPECT_EQ(botao->accessibleName(), "Embaixo: Branco");
    QTest::mouseClick(botao, Qt::LeftButton);
    SeletorDeCor* seletor = botao->seletor();
    ASSERT_TRUE(seletor);
    EXPECT_TRUE(seletor->isVisible());
    QTest::mouseClick(seletor->amostras()[1], Qt::LeftButton);
    pumpEvents();
    // seletor() returns null once the popup has closed, so a pointer taken earlier, such as the
    // local one above, must not be used after the choice.
    EXPECT_FALSE(botao->seletor());
    EXPECT_EQ(model->cores()[bottom], CorDaBorda::red);
    EXPECT_EQ(botao->accessibleName(), "Embaixo: Vermelho");
    EXPECT_TRUE(view->lista()->linha("TAB")->temAmostra());
}

TEST(SeletorDeCor, ThePopupClosesBeforeTheChoiceRunsEvenForTheCurrentColour) {
    std::vector<CorDaBorda> escolhas;
    // Starts as true, so the check for false below also fails when the callback doesn't run at
    // all.
    bool abertoNaEscolha = true;
    // The callback is handed to the button's constructor but needs the button itself, so it goes
    // through a pointer filled in once the button exists.
    BotaoDaCorDaBorda* botao = nullptr;
    BotaoDaCorDaBorda b(left, CorDaBorda::blue, [&](CorDaBorda cor) {
        abertoNaEscolha = botao->seletor() != nullptr;
        escolhas.push_back(cor);
    });
    botao = &b;
    b.show();
    b.abrir();
    ASSERT_TRUE(b.seletor());
    // Swatch 5 is blue, the colour the button already has. The choice is still reported, once.
    QTest::mouseClick(b.seletor()->amostras()[5], Qt::LeftButton);
    EXPECT_FALSE(abertoNaEscolha);
    EXPECT_EQ(escolhas, std::vector<CorDaBorda>{CorDaBorda::blue});
}

TEST_F(OrganizarTest, NamesAndStoredValuesThatMustNotBreakTheLayout) {
    conectar("LONGO", "\xE2\x80\xAE" + std::string(300, 'x'), Platform::android,
             {Capability::drag});
    conectar("TAB", "Galaxy Tab", Platform::android, {Capability::drag, Capability::dragEdges});
    // Stored data that dragging wouldn't produce: one device on two edges, a phone on an edge it
    // can't use, a position that is no number and one far out of range. The window must show all
    // of it without failing or growing.
    ArranjoDasBordas estranho;
    estranho.lugares = {{left, "TAB"}, {right, "TAB"}, {top, "LONGO"}};
    estranho.posicoes = {{"TAB", std::numeric_limits<double>::quiet_NaN()}, {"LONGO", 9}};
    model->setArranjo(estranho);
    abrir({1012, 520});
    EXPECT_LE(view->conteudo()->width(), OrganizarAparelhosView::kLarguraMaxima);
    EXPECT_EQ(view->lista()->width(), 300);
    EXPECT_LE(view->rolagem()->widget()->width(), view->rolagem()->viewport()->width());
    auto* nome = view->lista()->linha("LONGO")->nome();
    EXPECT_LT(nome->text().size(), 100);
    // The direction mark at the start of the name is written out as visible text, so it can't
    // reverse the order of the characters around it.
    EXPECT_TRUE(nome->text().startsWith(R"(\u{202E})"));
    // Shown at its first edge, centred although its position is no number.
    EXPECT_EQ(view->lista()->linha("TAB")->menu()->currentText(), "Esquerda");
    const PalcoDoOrganizar p = palco().palco();
    // The position that is no number is drawn as 0, at the middle of the edge. Letting it into the
    // geometry would make every coordinate derived from it no number as well.
    EXPECT_EQ(palco().desenhada("TAB"),
              QPointF(p.figuraNaBorda(left, TipoDoAparelho::tablet, 0).x,
                      p.figuraNaBorda(left, TipoDoAparelho::tablet, 0).y));
    // The position 9 is held to 0.5, the end of the edge, so the figure stays beside the computer.
    EXPECT_EQ(palco().desenhada("LONGO").x(), p.figuraNaBorda(top, TipoDoAparelho::celular, 0.5).x);

    // Its warning and, carried, the hint take the name shortened; nothing grows.
    EXPECT_TRUE(view->lista()->linha("LONGO")->aviso()->isVisibleTo(view.get()));
    EXPECT_LT(view->lista()->linha("LONGO")->aviso()->text().size(), 140);
    // A long unbroken text in the hint could raise the window's minimum width, so the size is
    // compared before and during the carry.
    const QSize antes = view->size();
    levar("LONGO", {c(), 600});
    EXPECT_TRUE(dica().startsWith(R"(Solte para deixar \u{202E}xxx)"));
    EXPECT_LT(dica().size(), 80);
    pumpEvents();
    EXPECT_EQ(view->size(), antes);
    EXPECT_LE(view->rolagem()->widget()->width(), view->rolagem()->viewport()->width());
    // Ends the carry, so the window isn't torn down with the button still held.
    soltar({c(), 600});
}

}  // namespace
}  // namespace quorveline::app

namespace quorveline::app {
namespace {

// Reads the renders back with Python's imaging library, an independent reader
// of the PNG files.
constexpr const char* kLeitorDePixels = R"PY(
import sys
from PIL import Image
logo, robo, seletor, ligado, desligado = (Image.open(p).convert("RGBA") for p in sys.argv[1:6])
def near(a, b, tol=6):
    return all(abs(x - y) <= tol for x, y in zip(a, b))
fails = []
# Four squares of #4CC2FF, the gaps between them (11.3 to 12.7) mostly clear.
for x, y in ((7, 7), (16, 7), (7, 16), (16, 16)):
    if not near(logo.getpixel((x, y)), (0x4C, 0xC2, 0xFF, 255)):
        fails.append("square %d,%d %s" % (x, y, logo.getpixel((x, y))))
for x, y in ((11, 7), (12, 7), (7, 11), (7, 12), (11, 11), (12, 12)):
    if logo.getpixel((x, y))[3] > 90:
        fails.append("gap %d,%d %s" % (x, y, logo.getpixel((x, y))))
if logo.getpixel((1, 1))[3] != 0 or logo.getpixel((22, 22))[3] != 0:
    fails.append("outside the squares")
# The head in #3DDC84, its eyes in the surface colour, nothing under it.
if not near(robo.getpixel((12, 11)), (0x3D, 0xDC, 0x84, 255)):
    fails.append("head %s" % (robo.getpixel((12, 11)),))
surface = (0x23, 0x25, 0x32)
for x in (9, 14):
    if not near(robo.getpixel((x, 13))[:3], surface, 40):
        fails.append("eye %d %s" % (x, robo.getpixel((x, 13))))
if robo.getpixel((12, 20))[3] != 0:
    fails.append("below the head")
# The ring: only around the current colour (the third swatch).
ring = []
for i in range(8):
    x = 16 + i * 40 + 1
    ring.append(seletor.getpixel((x, int(sys.argv[6])))[:3])
lit = [i for i, c in enumerate(ring) if sum(c) > 600]
if lit != [2]:
    fails.append("rings %s" % ring)
# A disabled pill at 45 % of the enabled one's border.
a = ligado.getpixel((int(sys.argv[7]), 0))[3]
b = desligado.getpixel((int(sys.argv[7]), 0))[3]
if a == 0 or abs(b / a - 0.45) > 0.03:
    fails.append("opacity %d/%d" % (b, a))
print("\n".join(fails))
sys.exit(1 if fails else 0)
)PY";

// Renders a widget that was never shown. adjustSize() gives it the size its layout asks for, and
// drawing the children without the window background leaves unpainted pixels transparent, which
// the script relies on when it reads alpha values.
QImage organizarRender(QWidget& widget) {
    widget.adjustSize();
    QImage imagem(widget.size(), QImage::Format_ARGB32_Premultiplied);
    imagem.fill(Qt::transparent);
    widget.render(&imagem, {}, {}, QWidget::DrawChildren);
    return imagem;
}

TEST(OrganizarPixels, LogosPickerRingAndDisabledPill) {
    quorveline::testing::TempDir dir;
    const auto caminho = [&](const char* nome) { return (dir.path() / nome).string(); };
    for (const auto& [plataforma, nome] :
         {std::pair{Platform::windows, "logo.png"}, std::pair{Platform::android, "robo.png"}}) {
        QImage logo(24, 24, QImage::Format_ARGB32_Premultiplied);
        logo.fill(Qt::transparent);
        QPainter p(&logo);
        LogoDoSistema::desenhar(p, plataforma, 24);
        // The painter must finish with the image before it is saved; its destructor would run too
        // late, at the end of the loop's body.
        p.end();
        ASSERT_TRUE(logo.save(QString::fromStdString(caminho(nome))));
    }
    // Orange is the third swatch, so the script expects a ring at index 2 and at no other.
    SeletorDeCor seletor(CorDaBorda::orange, [](CorDaBorda) {});
    QImage imagemDoSeletor = organizarRender(seletor);
    // The ring's leftmost point, on the swatches' middle line.
    const int meio = seletor.amostras()[0]->geometry().center().y();
    // The script samples at x = 16 + 40 * i + 1, which rests on these two positions: 17 for the
    // first swatch, 57 for the second and 97 for orange. A change to the margin or spacing has to
    // be made in both places.
    ASSERT_EQ(seletor.amostras()[0]->geometry().left(), 16);
    ASSERT_EQ(seletor.amostras()[1]->geometry().left(), 56);
    ASSERT_TRUE(imagemDoSeletor.save(QString::fromStdString(caminho("seletor.png"))));
    BotaoRedondo ligado("Pronto", true);
    ASSERT_TRUE(organizarRender(ligado).save(QString::fromStdString(caminho("ligado.png"))));
    // The same label and style as the enabled button, so both images have the same width and one x
    // serves for the two.
    BotaoRedondo desligado("Pronto", true);
    desligado.setEnabled(false);
    EXPECT_EQ(desligado.opacidade(), 0.45);
    ASSERT_TRUE(organizarRender(desligado).save(QString::fromStdString(caminho("desligado.png"))));
    // Half the width at row 0 lies on the top border, away from the rounded ends. The script
    // divides the two alpha values found there and accepts a ratio between 0.42 and 0.48.
    const int xDaBorda = ligado.width() / 2;

    // With -c, Python's sys.argv[0] is "-c" itself, so the five images are arguments 1 to 5, the
    // swatches' height is 6 and the border's x is 7. The script unpacks them by position, so this
    // order must match it.
    const auto resultado = quorveline::testing::runProcess(
        {"/usr/bin/python3", "-c", kLeitorDePixels, caminho("logo.png"), caminho("robo.png"),
         caminho("seletor.png"), caminho("ligado.png"), caminho("desligado.png"),
         std::to_string(meio), std::to_string(xDaBorda)},
        true);
    // The script exits with 1 after printing every mismatch it found, so the output lists them all
    // in one run.
    EXPECT_EQ(resultado.exitCode, 0) << resultado.output;
}

// Screenshots of the whole window for review, written only when
// QUORVELINE_SCREENSHOTS names a folder (xwd of the root window, converted).
TEST_F(OrganizarTest, ScreenshotsForReview) {
    const char* pasta = std::getenv("QUORVELINE_SCREENSHOTS");
    if (!pasta)
        GTEST_SKIP() << "QUORVELINE_SCREENSHOTS is not set";
    celularETablet();
    conectar("MAC2", "Estúdio com um nome bem comprido de computador", Platform::macos,
             {Capability::drag, Capability::dragComputer});
    conectar("WIN", "PC da sala", Platform::windows, {Capability::drag, Capability::dragComputer});
    model->organizacao().colocarNoArranjo("TAB", left, 0.2);
    model->organizacao().colocarNoArranjo("MAC2", right, 0);
    model->organizacao().pintarBorda(left, CorDaBorda::green);
    model->organizacao().pintarBorda(right, CorDaBorda::blue);
    // Takes a picture of the whole screen, popups included. The pause gives the display time to
    // show the last change, and the exit code isn't checked, so a missing import tool doesn't fail
    // the test by this call.
    const auto foto = [&](const std::string& nome) {
        pumpEvents();
        QTest::qWait(250);
        const std::string arquivo = std::string(pasta) + "/" + nome + ".png";
        quorveline::testing::runProcess({"import", "-window", "root", arquivo});
    };
    for (const QSize tamanho : {QSize(1012, 520), QSize(1400, 900)}) {
        abrir(tamanho);
        // Moves the window to the corner of the screen, since the picture is of the root window
        // and not of this one.
        view->move(0, 0);
        foto("organizar-" + std::to_string(tamanho.width()));
        EXPECT_LE(view->conteudo()->width(), OrganizarAparelhosView::kLarguraMaxima);
        EXPECT_EQ(view->conteudo()->x(), 0);
    }
    // Uses the 1400 wide window left by the loop. The picture is taken between levar() and
    // soltar(), while the button is still down, to catch the figure in the middle of its carry.
    levar("TEL", {c() - 200, 250});
    foto("organizar-levando");
    soltar({c() - 200, 250});
    // Turns the computer into a notebook, the shape that abrir() switches off for the other tests,
    // and the picture is taken with the left edge's colour popup open.
    view->organizador().setNotebook(true);
    QTest::mouseClick(view->botaoDaCor(left), Qt::LeftButton);
    foto("organizar-notebook-cores");
}

}  // namespace
}  // namespace quorveline::app
