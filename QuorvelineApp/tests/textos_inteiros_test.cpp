// Every window, opened as a person would, in Portuguese and in English: each
// visible text is in the interface's language, has no placeholder left, and is
// as wide as it is, inside the room its widget (and the widgets around it) give.
// The window, title bar included, is inside its screen's free area (as Qt sees
// it, and on the X server in the screen's own pixels), and each of its texts can
// be scrolled into view there; a dark window keeps the corner between two scroll
// bars dark, and a window that may grow taller is not held at one height. Each
// window is closed and opened again, and read again; under a window manager it
// is opened a third time, and its frame must come back each time where it was
// left. A centred window opens centred, and a window scrolls only where the
// free area has no more room for it. CTest runs the walk again on small
// screens, at 150 %, under a window manager that says what frame it draws
// (openbox) and under one that never does (fluxbox).
//
// With QUORVELINE_SHOTS naming a folder, each window walked is also saved there
// as a picture (pt-<scene>.png, en-<scene>.png, -page for a scrolling page,
// -screen for the whole screen, and -opening3-screen for the whole screen at
// the third opening), for reading by hand:
//   QUORVELINE_SHOTS=/tmp/shots scripts/with-xvfb build/QuorvelineApp/app_tests
//       --gtest_filter='*TextosInteiros*'
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTranslator>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <QtMath>

#include <iostream>
#include <set>

#include "QuorvelineApp/about/about_view.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/menu_item_button.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_switch.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/language/idioma_do_app.h"
#include "QuorvelineApp/mirror/mirror_driver.h"
#include "QuorvelineApp/mirror/mirror_window.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineApp/monitor/screen_setup_view.h"
#include "QuorvelineApp/novidades/novidades_view.h"
#include "QuorvelineApp/ports/novidades_port.h"
#include "QuorvelineApp/shell/screen_fit.h"
#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/shell/window_scenes.h"
#include "QuorvelineApp/views/escolha_de_arquivos.h"
#include "QuorvelineApp/views/menu/menu_content.h"
#include "QuorvelineApp/views/menu/menu_popup.h"
#include "QuorvelineApp/views/organizar/lista_do_organizar.h"
#include "QuorvelineApp/views/organizar/organizador_de_aparelhos.h"
#include "QuorvelineApp/views/organizar/organizar_aparelhos_view.h"
#include "QuorvelineApp/views/organizar/palco_view.h"
#include "QuorvelineApp/views/settings/settings_view.h"
#include "QuorvelineApp/views/transfers_view.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "fakes/fake_services.h"
#include "fakes/janela_no_x.h"
#include "fakes/monitor_fakes.h"
#include "fakes/recording_workspace.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;

enum class Lingua { portugues, ingles };

// ---- the two vocabularies -------------------------------------------------------

std::set<QString> palavrasDe(const QString& texto) {
    std::set<QString> out;
    static const QRegularExpression separador(QStringLiteral("[^\\p{L}]+"));
    for (const QString& palavra : texto.split(separador, Qt::SkipEmptyParts)) {
        // Short words ("a", "do", "no", "on") belong to both languages.
        if (palavra.size() >= 3)
            out.insert(palavra.toLower());
    }
    return out;
}

// The words only one of the two languages uses, from the application's own
// translations (Portuguese sources, English translations) and from the texts of
// Qt's standard dialogs.
struct Vocabulario {
    std::set<QString> soPortugues;
    std::set<QString> soIngles;

    static const Vocabulario& doApp() {
        static const Vocabulario v = ler();
        return v;
    }

  private:
    static Vocabulario ler() {
        QFile ts(
            QStringLiteral(QUORVELINE_SOURCE_DIR "/QuorvelineApp/translations/quorveline_en.ts"));
        EXPECT_TRUE(ts.open(QIODevice::ReadOnly));
        std::set<QString> portugues, ingles;
        QXmlStreamReader xml(&ts);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("source"))
                portugues.merge(palavrasDe(xml.readElementText()));
            else if (xml.name() == QLatin1String("translation"))
                ingles.merge(palavrasDe(xml.readElementText()));
        }
        // Qt's file dialog, buttons and context menus, as they read untranslated.
        ingles.merge(palavrasDe(QStringLiteral(
            "Open Look in File name Files of type All Files Cancel Size Type Date Modified "
            "Computer Back Forward Parent Directory Create New Folder List View Detail View "
            "Sidebar Undo Redo Cut Copy Paste Delete Select")));
        // Qt's own Portuguese, read under English.
        portugues.merge(palavrasDe(QStringLiteral(
            "Abrir Procurar em Nome do arquivo Arquivos do tipo Todos os arquivos Cancelar "
            "Tamanho Tipo Data de modificação Computador Voltar Avançar Criar Nova Pasta")));
        Vocabulario v;
        std::set_difference(portugues.begin(), portugues.end(), ingles.begin(), ingles.end(),
                            std::inserter(v.soPortugues, v.soPortugues.end()));
        std::set_difference(ingles.begin(), ingles.end(), portugues.begin(), portugues.end(),
                            std::inserter(v.soIngles, v.soIngles.end()));
        return v;
    }
};

// ---- what a window shows ----------------------------------------------------------

// Names shown as they are: devices and files of the fixtures, the products.
const QStringList& nomesDasFixtures() {
    static const QStringList nomes = {
        QStringLiteral("Pixel 8"), QStringLiteral("Galaxy Tab S9"), QStringLiteral("Laptop Ubuntu"),
        QStringLiteral("Lenovo Tab P12"), QStringLiteral("foto.jpg"), QStringLiteral("notas.txt"),
        QStringLiteral("Quorveline Screen"), QStringLiteral("Quick Share"),
        QStringLiteral("Quorveline"),
        // The language picker names each language in itself.
        QStringLiteral("Português (Brasil)"), QStringLiteral("English")};
    return nomes;
}

bool ehNome(const QWidget& w) {
    // The about window's libraries and licence lines are shown verbatim, and so
    // are the settings' values (the computer's code and fingerprint, random
    // letters that may spell a word of either language).
    const QString nome = w.objectName();
    return nome == QLatin1String("biblioteca") || nome == QLatin1String("licenca") ||
           nome == QLatin1String("valor");
}

QString onde(const QWidget& w) {
    return QStringLiteral("%1 \"%2\"")
        .arg(QString::fromLatin1(w.metaObject()->className()), w.objectName());
}

void conferirIdioma(const QString& texto, Lingua lingua, const QString& lugar,
                    QStringList& problemas) {
    if (texto.isEmpty())
        return;
    static const QRegularExpression marcador(QStringLiteral("%L?\\d|%n\\b"));
    if (marcador.match(texto).hasMatch())
        problemas << lugar + QStringLiteral(": placeholder left in \"%1\"").arg(texto);
    QString semNomes = texto;
    for (const QString& nome : nomesDasFixtures())
        semNomes.remove(nome, Qt::CaseInsensitive);
    // Paths on this computer are names too (a test's folders have random
    // letters that may spell a word of either language).
    static const QRegularExpression caminho(QStringLiteral("(^|\\s)/\\S+"));
    semNomes.remove(caminho);
    const Vocabulario& v = Vocabulario::doApp();
    const std::set<QString>& alheias = lingua == Lingua::portugues ? v.soIngles : v.soPortugues;
    for (const QString& palavra : palavrasDe(semNomes)) {
        if (alheias.contains(palavra))
            problemas << lugar + QStringLiteral(": \"%1\" in \"%2\"").arg(palavra, texto);
    }
    static const QRegularExpression acento(QStringLiteral("[ãõçáéíóúâêôàÃÕÇÁÉÍÓÚÂÊÔÀ]"));
    if (lingua == Lingua::ingles && acento.match(semNomes).hasMatch())
        problemas << lugar + QStringLiteral(": Portuguese letters in \"%1\"").arg(texto);
}

// The room the widget has on screen: inside each of its parents up to the window,
// or up to the scrolled area that shows it (what scrolls away is not cut).
void conferirDentroDosPais(const QWidget& w, const QWidget& janela, const QString& lugar,
                           QStringList& problemas) {
    const QWidget* filho = &w;
    for (const QWidget* pai = w.parentWidget(); pai && filho != &janela;
         filho = pai, pai = pai->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(pai->parentWidget()))
            return;  // pai is a viewport
        const QRect r(w.mapTo(pai, QPoint(0, 0)), w.size());
        if (!pai->rect().adjusted(-1, -1, 1, 1).contains(r)) {
            problemas << lugar + QStringLiteral(": %1x%2 at %3,%4 outside its parent %5 (%6x%7)")
                                     .arg(r.width())
                                     .arg(r.height())
                                     .arg(r.x())
                                     .arg(r.y())
                                     .arg(onde(*pai))
                                     .arg(pai->width())
                                     .arg(pai->height());
            return;
        }
    }
}

// The whole text fits the label: on its lines when it wraps, on one otherwise.
void conferirRotulo(const QLabel& label, const QString& lugar, QStringList& problemas) {
    const QString texto = label.text();
    if (texto.isEmpty() || !label.pixmap().isNull())
        return;
    const QRect area = label.contentsRect().adjusted(label.margin(), label.margin(),
                                                     -label.margin(), -label.margin());
    const QFontMetrics fm(label.font());
    if (label.wordWrap()) {
        const int precisa = label.heightForWidth(label.width());
        if (precisa > label.height() + 1)
            problemas << lugar + QStringLiteral(": needs %1 high, has %2: \"%3\"")
                                     .arg(precisa)
                                     .arg(label.height())
                                     .arg(texto);
        return;
    }
    // A label with a buddy underlines its mnemonic instead of showing the "&".
    const int mnemonico = label.buddy() ? Qt::TextShowMnemonic : 0;
    const QRect precisa =
        fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | mnemonico, texto);
    if (precisa.width() > area.width() + 1 || precisa.height() > area.height() + 1) {
        problemas << lugar + QStringLiteral(": needs %1x%2, has %3x%4: \"%5\"")
                                 .arg(precisa.width())
                                 .arg(precisa.height())
                                 .arg(area.width())
                                 .arg(area.height())
                                 .arg(texto);
    }
    // A label that shortens its text keeps the whole of it in the tooltip.
    if (const auto* elided = dynamic_cast<const ElidedLabel*>(&label);
        elided && texto != elided->fullText() && label.toolTip() != elided->fullText())
        problemas << lugar + QStringLiteral(": shortened without its text in the tooltip: \"%1\"")
                                 .arg(elided->fullText());
}

void conferirBotao(const QAbstractButton& botao, const QString& lugar, QStringList& problemas) {
    const QString texto = botao.text();
    if (texto.isEmpty())
        return;
    // Where space truly ends, the whole text is in the tooltip.
    if (botao.toolTip() == texto)
        return;
    const QFontMetrics fm(botao.font());
    int precisa = 0;
    int tem = botao.width();
    if (qobject_cast<const VelumbraButton*>(&botao)) {
        precisa = fm.horizontalAdvance(texto) + VelumbraButton::kTitleMargin;
    } else if (const auto* chave = dynamic_cast<const VelumbraSwitch*>(&botao);
               chave && chave->hasHeightForWidth()) {
        precisa = chave->heightForWidth(chave->width());
        if (precisa > chave->height() + 1)
            problemas << lugar + QStringLiteral(": needs %1 high, has %2: \"%3\"")
                                     .arg(precisa)
                                     .arg(chave->height())
                                     .arg(texto);
        return;
    } else if (const auto* linha = qobject_cast<const MenuItemButton*>(&botao)) {
        precisa = linha->wholeTextWidth();
        if (linha->wholeTextHeight() > linha->height())
            problemas << lugar + QStringLiteral(": needs %1 high, has %2: \"%3\" \"%4\"")
                                     .arg(linha->wholeTextHeight())
                                     .arg(linha->height())
                                     .arg(texto, linha->trailingText());
    } else {
        precisa = botao.sizeHint().width();
    }
    if (precisa > tem + 1)
        problemas << lugar + QStringLiteral(": needs %1 wide, has %2: \"%3\"")
                                 .arg(precisa)
                                 .arg(tem)
                                 .arg(texto);
}

// Everything wrong with the texts a shown window shows.
QStringList problemasDa(const QWidget& janela, Lingua lingua) {
    QStringList problemas;
    conferirIdioma(janela.windowTitle(), lingua, QStringLiteral("window title"), problemas);
    QList<QWidget*> widgets = janela.findChildren<QWidget*>();
    for (const QWidget* w : widgets) {
        if (!w->isVisibleTo(&janela) || w->width() <= 0 || w->height() <= 0)
            continue;
        const QString lugar = onde(*w);
        const bool nome = ehNome(*w);
        if (!w->toolTip().isEmpty() && !nome)
            conferirIdioma(w->toolTip(), lingua, lugar + QStringLiteral(" tooltip"), problemas);
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (!nome)
                conferirIdioma(label->text(), lingua, lugar, problemas);
            conferirRotulo(*label, lugar, problemas);
            if (!label->text().isEmpty())
                conferirDentroDosPais(*label, janela, lugar, problemas);
        } else if (const auto* botao = qobject_cast<const QAbstractButton*>(w)) {
            conferirIdioma(botao->text(), lingua, lugar, problemas);
            conferirBotao(*botao, lugar, problemas);
            if (!botao->text().isEmpty())
                conferirDentroDosPais(*botao, janela, lugar, problemas);
        } else if (const auto* campo = qobject_cast<const QLineEdit*>(w)) {
            conferirIdioma(campo->placeholderText(), lingua, lugar, problemas);
        } else if (const auto* lista = qobject_cast<const QComboBox*>(w)) {
            // The items of the file dialog's lists are names of folders and files.
            if (!qobject_cast<const QFileDialog*>(&janela))
                for (int i = 0; i < lista->count(); ++i)
                    conferirIdioma(lista->itemText(i), lingua, lugar, problemas);
        } else if (const auto* cabecalho = qobject_cast<const QHeaderView*>(w)) {
            for (int i = 0; i < cabecalho->count(); ++i) {
                if (!cabecalho->isSectionHidden(i))
                    conferirIdioma(
                        cabecalho->model()->headerData(i, cabecalho->orientation()).toString(),
                        lingua, lugar, problemas);
            }
        }
    }
    return problemas;
}

QString retangulo(const QRect& r) {
    return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// The window, title bar included, inside its screen's free area; and every text
// in it reachable: scrolled into view, it is whole inside each scrolled area
// around it, the window and that free area.
void conferirNaTela(QWidget& janela, QStringList& problemas) {
    const QRect livre = janela.screen()->availableGeometry();
    const QRect moldura = janela.frameGeometry();
    if (!livre.contains(moldura))
        problemas << QStringLiteral("window %1%2 outside the screen's free area %3")
                         .arg(retangulo(moldura),
                              moldura.top() < livre.top() ? QStringLiteral(", title bar above,")
                                                          : QString(),
                              retangulo(livre));
    // The same on the X server, in the screen's pixels: the window manager's frame
    // where one runs, after the scale's rounding.
    const QRect livreX = livreNoX();
    if (const std::optional<QRect> molduraX = molduraNoX(janela);
        molduraX && livreX.isValid() && !livreX.contains(*molduraX))
        problemas << QStringLiteral("frame %1%2 on the X server outside its free area %3")
                         .arg(retangulo(*molduraX),
                              molduraX->top() < livreX.top() ? QStringLiteral(", title bar above,")
                                                             : QString(),
                              retangulo(livreX));
    for (QWidget* w : janela.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&janela) || w->width() <= 0 || w->height() <= 0)
            continue;
        QString texto;
        // Where the text stands in the widget: a label on one line keeps its text
        // at its alignment, however wide the label is laid out.
        QRect alvo = w->rect();
        if (const auto* label = qobject_cast<const QLabel*>(w); label && label->pixmap().isNull()) {
            texto = label->text();
            if (!label->wordWrap() && label->textFormat() != Qt::RichText &&
                !Qt::mightBeRichText(texto)) {
                const QRect area = label->contentsRect().adjusted(
                    label->margin(), label->margin(), -label->margin(), -label->margin());
                const QSize tamanho = QFontMetrics(label->font())
                                          .size(Qt::TextShowMnemonic, texto)
                                          .boundedTo(area.size());
                alvo = QStyle::alignedRect(label->layoutDirection(), label->alignment(), tamanho,
                                           area);
            }
        } else if (const auto* botao = qobject_cast<const QAbstractButton*>(w)) {
            texto = botao->text();
        }
        if (texto.isEmpty())
            continue;
        // The scrolled areas holding it, innermost first.
        std::vector<QScrollArea*> rolagens;
        for (QWidget* pai = w->parentWidget(); pai && pai != &janela; pai = pai->parentWidget()) {
            if (auto* rolagem = qobject_cast<QScrollArea*>(pai); rolagem && rolagem->widget())
                rolagens.push_back(rolagem);
        }
        // Whether a part of the text (in the widget's coordinates) can be scrolled
        // into view: the innermost area first, the outer ones then bring it along.
        // Empty when it can, else what it stays outside of.
        const auto trazer = [&](const QRect& parte) {
            for (QScrollArea* rolagem : rolagens) {
                const QRect r(w->mapTo(rolagem->widget(), parte.topLeft()), parte.size());
                rolagem->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1,
                                       r.height() / 2 + 1);
            }
            const QRect global(w->mapToGlobal(parte.topLeft()), parte.size());
            for (const QScrollArea* rolagem : rolagens) {
                const QWidget* vista = rolagem->viewport();
                if (!QRect(vista->mapToGlobal(QPoint(0, 0)), vista->size()).contains(global))
                    return QStringLiteral("its scrolled area %1").arg(onde(*rolagem));
            }
            if (!QRect(janela.mapToGlobal(QPoint(0, 0)), janela.size()).contains(global))
                return QStringLiteral("the window");
            if (!livre.contains(global))
                return QStringLiteral("the screen's free area %1").arg(retangulo(livre));
            return QString();
        };
        // A paragraph wider than every view of it (a content whose least width
        // is more than the screen's) is read by scrolling across: its leading and
        // trailing parts, each as wide as the narrowest view, must come into view.
        int vista = livre.width();
        for (const QScrollArea* rolagem : rolagens)
            vista = std::min(vista, rolagem->viewport()->width());
        const auto* paragrafo = qobject_cast<const QLabel*>(w);
        QString fora;
        if (paragrafo && paragrafo->wordWrap() && !rolagens.empty() && alvo.width() > vista) {
            const QRect inicio(alvo.topLeft(), QSize(vista, alvo.height()));
            fora = trazer(inicio);
            if (fora.isEmpty())
                fora = trazer(inicio.translated(alvo.width() - vista, 0));
        } else {
            fora = trazer(alvo);
        }
        const QRect global(w->mapToGlobal(alvo.topLeft()), alvo.size());
        if (!fora.isEmpty())
            problemas << onde(*w) + QStringLiteral(": \"%1\" %2 cannot be brought inside %3")
                                        .arg(texto, retangulo(global), fora);
    }
}

// A rectangle of the X server's, in the window's device-independent pixels.
QRect emPontos(const QRect& r, const QWidget& janela) {
    const qreal escala = janela.devicePixelRatioF();
    const QPoint inicio(qRound(r.left() / escala), qRound(r.top() / escala));
    const QPoint fim(qRound((r.right() + 1) / escala), qRound((r.bottom() + 1) / escala));
    return QRect(inicio, fim - QPoint(1, 1));
}

// The window's frame, title bar included, as the X server holds it (the window
// manager's frame where one runs), else as Qt sees it.
QRect molduraNaTela(const QWidget& janela, bool esperar = true) {
    if (const std::optional<QRect> moldura = molduraNoX(janela, esperar))
        return emPontos(*moldura, janela);
    return janela.frameGeometry();
}

// The scroll bars a window shows, in every scrolled area it holds: none that
// scrolls sideways (a narrow screen reflows the content instead), at most one
// vertical bar that scrolls, no bar with nothing to scroll, and none that
// scrolls no more than the free room past the window's frame (`sobra`: right of
// it, below it): a window that could have been that much larger does not
// scroll. Qt's file dialog keeps its own lists, which scroll as it likes.
void conferirRolagens(const QWidget& janela, const QSize& sobra, const QString& moldura,
                      QStringList& problemas) {
    if (qobject_cast<const QFileDialog*>(&janela))
        return;
    QStringList verticais;
    for (const QAbstractScrollArea* area : janela.findChildren<const QAbstractScrollArea*>()) {
        if (!area->isVisibleTo(&janela) || area->width() <= 0 || area->height() <= 0)
            continue;
        const QScrollBar* horizontal = area->horizontalScrollBar();
        const QScrollBar* vertical = area->verticalScrollBar();
        if (horizontal->isVisibleTo(&janela) && horizontal->maximum() > 0)
            problemas << onde(*area) + QStringLiteral(": scrolls sideways %1 px (%2 wide)")
                                           .arg(horizontal->maximum())
                                           .arg(area->viewport()->width());
        const struct {
            const QScrollBar* barra;
            int sobra;
            const char* lado;
        } barras[] = {{vertical, sobra.height(), "below"}, {horizontal, sobra.width(), "right of"}};
        for (const auto& [barra, livre, lado] : barras) {
            if (!barra->isVisibleTo(&janela))
                continue;
            if (barra->maximum() <= 0)
                problemas << onde(*area) + QStringLiteral(": a scroll bar with nothing to scroll");
            else if (barra->maximum() <= livre)
                problemas << onde(*area) +
                                 QStringLiteral(": scrolls %1 px with %2 px free %3 the frame %4")
                                     .arg(barra->maximum())
                                     .arg(livre)
                                     .arg(QLatin1String(lado), moldura);
        }
        if (vertical->isVisibleTo(&janela) && vertical->maximum() > 0)
            verticais << onde(*area);
    }
    if (verticais.size() > 1)
        problemas << QStringLiteral("%1 vertical scroll bars: %2")
                         .arg(verticais.size())
                         .arg(verticais.join(QStringLiteral(", ")));
}

// The scroll bars a window shows, and how far each scrolls.
QString barrasDa(const QWidget& janela) {
    QStringList barras;
    for (const QAbstractScrollArea* area : janela.findChildren<const QAbstractScrollArea*>()) {
        if (!area->isVisibleTo(&janela))
            continue;
        for (const QScrollBar* barra : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
            if (barra->isVisibleTo(&janela))
                barras << QStringLiteral("%1 %2 px (%3)")
                              .arg(barra->orientation() == Qt::Vertical
                                       ? QStringLiteral("vertical")
                                       : QStringLiteral("sideways"))
                              .arg(barra->maximum())
                              .arg(onde(*area));
        }
    }
    return barras.isEmpty() ? QStringLiteral("no scroll bar") : barras.join(QStringLiteral(", "));
}

// Where the window is on its screen: its frame back within 2 px of where the
// opening before left it (`deixada`), a centred one within 16 px of the free
// area's centre at its first opening, and its own scroll bars (those of the
// area it holds its content in) scrolling more than the free room past its
// frame: a window that could have been that much larger does not scroll.
void conferirLugar(const QWidget& janela, bool centrada, const std::optional<QRect>& deixada,
                   QStringList& problemas) {
    const QRect moldura = molduraNaTela(janela);
    const QRect livreX = livreNoX();
    const QRect livre =
        livreX.isValid() ? emPontos(livreX, janela) : janela.screen()->availableGeometry();
    const auto afastamento = [](QPoint a, QPoint b) {
        return std::max(std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
    };
    if (deixada && afastamento(moldura.topLeft(), deixada->topLeft()) > 2)
        problemas << QStringLiteral("frame %1 back away from %2,%3, where it was left")
                         .arg(retangulo(moldura))
                         .arg(deixada->x())
                         .arg(deixada->y());
    if (centrada) {
        QRect centro(QPoint(), moldura.size());
        centro.moveCenter(livre.center());
        if (afastamento(moldura.topLeft(), centro.topLeft()) > 16)
            problemas << QStringLiteral("frame %1 off the centre of the free area %2 (%3,%4)")
                             .arg(retangulo(moldura), retangulo(livre))
                             .arg(centro.x())
                             .arg(centro.y());
    }
    conferirRolagens(janela,
                     QSize(livre.right() - moldura.right(), livre.bottom() - moldura.bottom()),
                     retangulo(moldura), problemas);
}

// The window placed once: its frame never moved nor sized again after it
// showed, and, under a window manager, placed by its frame (north-west
// gravity), so a move the window manager or another program asks for later is
// read the same way at every opening. Only the run's first window, shown before
// the window manager had framed any (fluxbox never tells its frames), may be
// sized again once framed: it may move by a pixel then (a fractional scale's
// rounding), and on a busy machine for a moment, back where it showed; its
// moves are printed.
void conferirMovimentos(const QWidget& janela, testing::LugaresDaMoldura& lugares,
                        bool molduraConhecida, QStringList& problemas) {
    QStringList movimentos = lugares.movimentos(150, molduraConhecida ? 0 : 1, molduraConhecida);
    const bool podeVoltar = !molduraConhecida && !movimentos.isEmpty();
    const bool devolta = podeVoltar && lugares.devolta(2000);
    if (podeVoltar)
        movimentos = lugares.movimentos(150, 1, false);  // with the move back, if it came
    if (devolta)
        std::cout << "[ figures  ] back where it showed after: "
                  << movimentos.join(QStringLiteral("; ")).toStdString() << "\n";
    else
        problemas << movimentos;
    if (testing::haGerenciadorX() && testing::dicasNoX(janela).gravidade != XCB_GRAVITY_NORTH_WEST)
        problemas << QStringLiteral("placed by its client area (gravity %1), not by its frame")
                         .arg(testing::dicasNoX(janela).gravidade);
}

// In a dark window, the corner between a scrolled area's two bars is dark too.
void conferirCantosDasBarras(QWidget& janela, QStringList& problemas) {
    QImage imagem;
    for (const QAbstractScrollArea* area : janela.findChildren<QAbstractScrollArea*>()) {
        const QScrollBar* vertical = area->verticalScrollBar();
        const QScrollBar* horizontal = area->horizontalScrollBar();
        if (!area->isVisibleTo(&janela) || !vertical->isVisibleTo(&janela) ||
            !horizontal->isVisibleTo(&janela) ||
            area->viewport()->palette().color(QPalette::Window).lightness() >= 128)
            continue;
        if (imagem.isNull())
            imagem = janela.grab().toImage();
        const qreal escala = imagem.devicePixelRatio();
        const QRect canto(QPoint(vertical->mapTo(&janela, QPoint(0, 0)).x(),
                                 horizontal->mapTo(&janela, QPoint(0, 0)).y()),
                          QSize(vertical->width(), horizontal->height()));
        const QRect pixels(QPoint(qCeil(canto.left() * escala), qCeil(canto.top() * escala)),
                           QPoint(qFloor((canto.right() + 1) * escala) - 1,
                                  qFloor((canto.bottom() + 1) * escala) - 1));
        int claros = 0;
        QColor exemplo;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                const QColor cor = imagem.pixelColor(x, y);
                if (cor.lightness() >= 128 && claros++ == 0)
                    exemplo = cor;
            }
        }
        if (claros > 0)
            problemas << onde(*area) + QStringLiteral(
                                           ": %1 light pixels (%2,%3,%4) in the corner "
                                           "%5 between its scroll bars")
                                           .arg(claros)
                                           .arg(exemplo.red())
                                           .arg(exemplo.green())
                                           .arg(exemplo.blue())
                                           .arg(retangulo(canto));
    }
}

// A window that may grow taller lets the window manager make it so: its size
// hints do not hold its height.
void conferirAlturaLivre(const QWidget& janela, QStringList& problemas) {
    const DicasDeTamanho dicas = dicasNoX(janela);
    if (dicas.temMaximo && dicas.maximo.height() <= std::max(dicas.minimo.height(), 1))
        problemas << QStringLiteral(
                         "a fixed height: the window's size hints are %1x%2 at least and "
                         "%3x%4 at most")
                         .arg(dicas.minimo.width())
                         .arg(dicas.minimo.height())
                         .arg(dicas.maximo.width())
                         .arg(dicas.maximo.height());
}

// Every device's figure on the arrangement's stage lies whole on it, its
// name's label too, where the person can take it to an edge.
void conferirFigurasNoPalco(const PalcoView& palco, QStringList& problemas) {
    const QRectF dentro = QRectF(palco.rect()).adjusted(-0.5, -0.5, 0.5, 0.5);
    for (const PalcoView::Figura& f : palco.figuras()) {
        const QRectF figura = palco.naTela(palco.retanguloDaFigura(f.id));
        const QRectF nome = palco.naTela(palco.retanguloDoNome(f));
        for (const auto& [parte, qual] : {std::pair{figura, "figure"}, std::pair{nome, "name"}}) {
            if (!dentro.contains(parte))
                problemas << QStringLiteral("%1 of %2: %3x%4 at %5,%6 outside the stage (%7x%8)")
                                 .arg(QLatin1String(qual), QString::fromStdString(f.id))
                                 .arg(parte.width())
                                 .arg(parte.height())
                                 .arg(parte.x())
                                 .arg(parte.y())
                                 .arg(palco.width())
                                 .arg(palco.height());
        }
    }
}

std::string relatorio(const QStringList& problemas) {
    return problemas.join(QLatin1Char('\n')).toStdString();
}

// The walk itself finds each kind of fault, on a window made to have them.
TEST(TextosInteirosCheck, FindsCutTextsForeignWordsAndPlaceholders) {
    QWidget janela;
    janela.setFixedSize(300, 200);
    const auto rotulo = [&](const char* nome, const char* texto, QRect onde, bool quebra) {
        QLabel* label = makeLabel(QString::fromUtf8(texto), Velumbra::Typography::body,
                                  Velumbra::Text::primary, &janela);
        label->setObjectName(QLatin1String(nome));
        label->setWordWrap(quebra);
        label->setGeometry(onde);
    };
    rotulo("cortado", "Conferir de novo", {0, 0, 40, 20}, false);
    rotulo("quebrado", "Desligado para um aparelho, nada vai nem vem dele", {0, 30, 120, 16}, true);
    rotulo("fora", "ok", {280, 180, 60, 40}, false);
    rotulo("contagem", "2 arquivos · %1", {0, 100, 280, 20}, false);
    auto* botao = new VelumbraButton(QStringLiteral("Usar a câmera"),
                                     VelumbraButton::Emphasis::primary, 30, &janela);
    botao->setObjectName(QStringLiteral("botao"));
    botao->setGeometry(0, 60, 50, 30);
    janela.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&janela));

    const QString ingles = problemasDa(janela, Lingua::ingles).join(QLatin1Char('\n'));
    for (const char* achado :
         {"\"cortado\": needs", "\"quebrado\": needs", "\"botao\": needs",
          "\"fora\": 60x40 at 280,180 outside", "\"contagem\": \"arquivos\" in",
          "\"contagem\": placeholder left", "\"botao\": Portuguese letters"})
        EXPECT_TRUE(ingles.contains(QString::fromUtf8(achado))) << achado << " in:\n"
                                                                << ingles.toStdString();

    botao->setText(QStringLiteral("Cancel"));
    botao->setGeometry(0, 60, 200, 30);
    const QString portugues = problemasDa(janela, Lingua::portugues).join(QLatin1Char('\n'));
    EXPECT_TRUE(portugues.contains(QStringLiteral("\"botao\": \"cancel\" in")))
        << portugues.toStdString();
    EXPECT_FALSE(portugues.contains(QStringLiteral("\"arquivos\" in")));
    EXPECT_FALSE(portugues.contains(QStringLiteral("\"botao\": needs")));
}

// A window sticking out of the screen's free area, a text below it, and a text
// too tall for the scrolled area that holds it are found; a text scrolled away is
// not.
TEST(TextosInteirosCheck, FindsWindowsAndTextsOffTheScreen) {
    const QRect livre = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget janela;
    janela.setFixedSize(300, 200);
    auto* rolagem = new QScrollArea(&janela);
    rolagem->setGeometry(0, 0, 300, 100);
    auto* pagina = new QWidget;
    pagina->setFixedSize(280, 400);
    const auto rotulo = [](const char* nome, QRect onde, QWidget* pai) {
        QLabel* label = makeLabel(QStringLiteral("Sobre"), Velumbra::Typography::body,
                                  Velumbra::Text::primary, pai);
        label->setObjectName(QLatin1String(nome));
        label->setGeometry(onde);
    };
    rotulo("rolado", {0, 350, 100, 20}, pagina);
    rotulo("alto", {0, 100, 100, 150}, pagina);
    // Eight lines: the text itself is taller than the scrolled area.
    pagina->findChild<QLabel*>(QStringLiteral("alto"))
        ->setText(QStringList(8, QStringLiteral("Sobre")).join(QLatin1Char('\n')));
    rotulo("embaixo", {0, 150, 100, 40}, &janela);
    rolagem->setWidget(pagina);
    janela.move(livre.left(), livre.bottom() - 159);
    janela.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&janela));
    pumpEvents();

    QStringList achados;
    conferirNaTela(janela, achados);
    const QString todos = achados.join(QLatin1Char('\n'));
    EXPECT_TRUE(todos.startsWith(QStringLiteral("window 300x200"))) << todos.toStdString();
    EXPECT_TRUE(todos.contains(QStringLiteral("\"alto\": \"Sobre"))) << todos.toStdString();
    EXPECT_TRUE(todos.contains(QStringLiteral("\"embaixo\": \"Sobre\""))) << todos.toStdString();
    EXPECT_FALSE(todos.contains(QStringLiteral("\"rolado\""))) << todos.toStdString();
}

// A frame back away from where it was left, a centred window off the centre, and
// a window scrolling less than the room free below it are found; the same
// window where it was left, centred and without its scroll bar is not.
TEST(TextosInteirosCheck, FindsWindowsOutOfPlaceAndNeedlessScrollBars) {
    const QRect livre = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget janela;
    auto* coluna = new QVBoxLayout(&janela);
    coluna->setContentsMargins(0, 0, 0, 0);
    auto* rolagem = new QScrollArea;
    auto* pagina = new QWidget;
    pagina->setFixedSize(200, 300);
    rolagem->setWidget(pagina);
    coluna->addWidget(rolagem);
    janela.resize(240, 260);
    janela.move(livre.topLeft() + QPoint(10, 10));
    janela.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&janela));
    pumpEvents();

    QStringList achados;
    conferirLugar(janela, true, QRect(livre.topLeft() + QPoint(40, 10), QSize(240, 260)), achados);
    const QString todos = achados.join(QLatin1Char('\n'));
    for (const char* achado : {"back away from", "off the centre", "px free below the frame"})
        EXPECT_TRUE(todos.contains(QLatin1String(achado))) << achado << " in:\n"
                                                           << todos.toStdString();

    janela.resize(240, 320);
    QRect centrada(QPoint(), janela.frameGeometry().size());
    centrada.moveCenter(livre.center());
    janela.move(centrada.topLeft());
    pumpEvents();
    achados.clear();
    conferirLugar(janela, true, janela.frameGeometry(), achados);
    EXPECT_EQ(relatorio(achados), "");
}

// A page wider than its view, a second scrolling list beside the page's own bar,
// and a bar shown with nothing to scroll are found, each in the area that has
// it, however much room the screen has.
TEST(TextosInteirosCheck, FindsSidewaysScrollsSecondBarsAndEmptyBars) {
    QWidget janela;
    auto* coluna = new QVBoxLayout(&janela);
    const auto area = [&](const char* nome, QSize pagina) {
        auto* rolagem = new QScrollArea;
        rolagem->setObjectName(QLatin1String(nome));
        auto* conteudo = new QWidget;
        conteudo->setFixedSize(pagina);
        rolagem->setWidget(conteudo);
        rolagem->setFixedSize(200, 100);
        coluna->addWidget(rolagem);
        return rolagem;
    };
    area("larga", {400, 50});
    area("alta", {150, 400});
    area("outra", {150, 300});
    area("vazia", {150, 50})->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area("cabe", {150, 50});
    janela.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&janela));
    pumpEvents();

    QStringList achados;
    conferirRolagens(janela, QSize(0, 0), QStringLiteral("aqui"), achados);
    const QString todos = achados.join(QLatin1Char('\n'));
    for (const char* achado :
         {"\"larga\": scrolls sideways", "\"vazia\": a scroll bar with nothing",
          "2 vertical scroll bars: QScrollArea \"alta\", QScrollArea \"outra\""})
        EXPECT_TRUE(todos.contains(QLatin1String(achado))) << achado << " in:\n"
                                                           << todos.toStdString();
    EXPECT_FALSE(todos.contains(QLatin1String("\"cabe\""))) << todos.toStdString();
    EXPECT_EQ(achados.size(), 3) << todos.toStdString();
}

// A menu row whose count does not fit beside its title takes a second line for it.
TEST(TextosInteirosCheck, AMenuRowPutsItsCountUnderItsTitleWhenBothDoNotFit) {
    QWidget menu;
    menu.setFixedWidth(300);
    auto* coluna = new QVBoxLayout(&menu);
    auto* linha =
        new MenuItemButton(QStringLiteral("circle"), QStringLiteral("Organizar aparelhos…"));
    coluna->addWidget(linha);
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    EXPECT_EQ(linha->height(), MenuItemButton::kHeight);
    linha->setTrailingText(QStringLiteral("12 aparelhos sem borda definida"), Qt::white);
    pumpEvents();
    EXPECT_TRUE(linha->trailingBelow());
    EXPECT_GT(linha->height(), MenuItemButton::kHeight);
    EXPECT_EQ(linha->height(), linha->wholeTextHeight());
    EXPECT_LE(linha->wholeTextWidth(), linha->width());
    linha->setTrailingText(QStringLiteral("2"), Qt::white);
    pumpEvents();
    EXPECT_FALSE(linha->trailingBelow());
    EXPECT_EQ(linha->height(), MenuItemButton::kHeight);
}

// ---- the windows --------------------------------------------------------------------

// Three versions of release notes, which the window lists in a scrolled area of
// its own; they stay listed after the window has shown them.
struct TresVersoes final : NovidadesPort {
    explicit TresVersoes(bool emPortugues) : portugues(emPortugues) {
        for (const char* versao : {"1.4", "1.3.1", "1.3"}) {
            VersaoDasNovidades v;
            v.versao = versao;
            v.pt.titulo = std::string("Novidades da versão ") + versao;
            v.en.titulo = std::string("What's new in version ") + versao;
            for (int i = 0; i < 4; ++i) {
                v.pt.itens.push_back({"Novo",
                                      "arrastar fotos do celular para a borda da tela e "
                                      "soltar no computador"});
                v.en.itens.push_back({"New",
                                      "drag photos from the phone to the edge of the "
                                      "screen and drop them on the computer"});
            }
            lista.push_back(std::move(v));
        }
    }
    void decidir() override {}
    const std::vector<VersaoDasNovidades>& versoes() const override { return lista; }
    void setVersoes(std::vector<VersaoDasNovidades>) override {}
    void observarVersoes(std::function<void()>) override {}
    bool emPortugues() const override { return portugues; }
    void marcarComoVista() override {}
    bool portugues;
    std::vector<VersaoDasNovidades> lista;
};

class TextosInteiros : public ::testing::TestWithParam<Lingua> {
  protected:
    void SetUp() override {
        // As the application does before it opens any window.
        sizeWindowsToThePixel();
        placeWindowsByTheirFrames();
        MemoryDefaults escolha;
        escolha.setStringList(IdiomaDoApp::kChave, {GetParam() == Lingua::ingles ? "en" : "pt-BR"});
        ASSERT_TRUE(IdiomaDoApp::aplicarNoInicio(escolha, {"pt-BR"}));
        ASSERT_TRUE(IdiomaDoApp::instalarTraducoesDoQt());
        if (GetParam() == Lingua::ingles) {
            ASSERT_EQ(QCoreApplication::translate("WindowScenes", "Sobre o Quorveline"),
                      QStringLiteral("About Quorveline"));
        }
    }
    void TearDown() override {
        scenes.reset();
        menu.reset();
        model.reset();
        MemoryDefaults portugues;
        portugues.setStringList(IdiomaDoApp::kChave, {"pt-BR"});
        IdiomaDoApp::aplicarNoInicio(portugues);
        for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }

    // A model with a phone and a tablet connected, a laptop paired, the display's
    // checks failing, and two files on their way to the phone.
    void iniciarModelo(bool comAparelhos = true,
                       const std::function<void(AppModel::Parts&)>& ajuste = {}) {
        AppModel::Parts parts = rig.parts(std::make_shared<ModelExtensions>());
        if (ajuste)
            ajuste(parts);
        parts.screen = [v = verificador, d = rig.defaults](NotificacoesPort&) {
            ScreenModel::Partes p = ScreenModel::Partes::minimas(d);
            p.verificador = v;
            return std::make_unique<ScreenModel>(std::move(p));
        };
        verificador->gravacao = false;
        verificador->acessibilidade = false;
        model = std::make_unique<AppModel>(parts);
        ASSERT_TRUE(rig.startRunning(*model));
        if (comAparelhos)
            chegamAparelhos();
    }
    void chegamAparelhos() {
        conectar("PHONE", "Pixel 8", {Capability::drag});
        conectar("TAB", "Galaxy Tab S9", {Capability::drag, Capability::dragEdges});
        rig.addPeer("LAPTOP", "Laptop Ubuntu", Platform::windows);
        model->forget("nobody");  // rebuilds the peers from the store
        rig.server().emit(se::OutgoingTransfer{"t2", "PHONE", {"foto.jpg", "notas.txt"}, 2048});
        rig.server().emit(se::TransferProgress{{"t2", 512, 2048, 0}});
        pumpEvents();
    }
    void conectar(const std::string& id, const std::string& nome, std::set<Capability> caps) {
        rig.addPeer(id, nome, Platform::android);
        rig.server().capabilitiesOf[id] = std::move(caps);
        rig.server().emit(se::SessionOpened{id, nome});
        pumpEvents();
    }

    // The pairing window with the code of the invitation it opens with.
    QStringList abrirPareamento(const std::string& nome) {
        model->openPairing();
        pumpEvents();
        EXPECT_TRUE(model->invitation().has_value());
        const WindowContent conteudo = WindowContent::standard();
        const SceneContext contexto{*model, model.get(), [] {}};
        return abrir(
            "pairing", [&] { return conteudo.make("pairing", contexto); }, nome);
    }

    // Opens a window by its scene, as the application does, and reads it; then
    // closes it and opens it again, as a person coming back to it does: three
    // times in all under a window manager (whose frame and placement each opening
    // goes through; the third opens where the window manager put the second),
    // twice without one. The first two openings are read whole; at every one the
    // window must be back where the one before it was left, a centred window
    // opens centred the first time, and a window scrolls only where its screen
    // has no more room for it. How long the first opening held the main thread is
    // printed.
    QStringList abrir(const std::string& id, std::function<QWidget*()> conteudo,
                      const std::string& nome = {}, int vezes = 0) {
        scenes = std::make_unique<WindowScenes>(
            [conteudo = std::move(conteudo)](const std::string&) { return conteudo(); });
        // The application asks the window manager for its frames at its start: one
        // that answers (openbox, xfwm4) has answered before a window opens.
        if (const QByteArray gerenciador = qgetenv("QUORVELINE_XVFB_WM");
            gerenciador == "openbox" || gerenciador == "xfwm4") {
            QElapsedTimer espera;
            espera.start();
            while ((!frameKnown(true) || !frameKnown(false)) && espera.elapsed() < 5000)
                QTest::qWait(5);
            EXPECT_TRUE(frameKnown(true) && frameKnown(false)) << gerenciador.constData();
        }
        const WindowScene* cena = findWindowScene(id);
        QStringList problemas;
        std::optional<QRect> deixada;
        const int aberturas = vezes > 0 ? vezes : haGerenciadorX() ? 3 : 2;
        for (int abertura = 1; abertura <= aberturas; ++abertura) {
            if (abertura > 1) {
                if (QWidget* aberta = scenes->window(id))
                    deixada = molduraNaTela(*aberta, false);
                fechar(id);
            }
            // Whether the window manager had framed a window of either kind, or
            // told its frames, before this one opened (else it is the run's
            // first, sized for an estimate, and sized again once framed).
            const bool molduraConhecida = frameKnown(true) || frameKnown(false);
            QElapsedTimer relogio;
            relogio.start();
            EXPECT_TRUE(scenes->open(id)) << id;
            if (abertura == 1)
                std::cout << "[ figures  ] " << (nome.empty() ? id : nome) << ": opened in "
                          << relogio.elapsed() << " ms\n";
            QWidget* janela = scenes->window(id);
            if (!janela)
                return problemas << QStringLiteral("no window");
            testing::LugaresDaMoldura lugares(*janela);
            QStringList desta;
            if (abertura <= 2) {
                const std::string base = nome.empty() ? id : nome;
                desta = ler(*janela, abertura == 2 ? base + "-reopened" : base);
                conferirAlturaDaCena(*janela, id, desta);
            } else {
                if (!janela->isVisible())
                    janela->show();
                EXPECT_TRUE(QTest::qWaitForWindowExposed(janela));
                pumpEvents();
            }
            conferirLugar(*janela, abertura == 1 && cena && cena->centred, deixada, desta);
            conferirMovimentos(*janela, lugares, molduraConhecida, desta);
            std::cout << "[ figures  ] " << (nome.empty() ? id : nome) << ", opening " << abertura
                      << ": " << janela->width() << "x" << janela->height() << " points, "
                      << barrasDa(*janela).toStdString() << "\n";
            if (abertura == aberturas && abertura > 2)
                salvarTela(*janela,
                           (nome.empty() ? id : nome) + "-opening" + std::to_string(abertura));
            for (QString& problema : desta)
                problemas << (abertura > 1 ? QStringLiteral("opening %1: ").arg(abertura) + problema
                                           : problema);
        }
        return problemas;
    }
    // Closes a scene's window and waits for it to be gone.
    void fechar(const std::string& id) {
        QPointer<QWidget> janela = scenes->window(id);
        scenes->close(id);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (int i = 0; i < 500 && janela; ++i) {
            QTest::qWait(10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_TRUE(janela.isNull()) << id << " still open";
        QTest::qWait(50);  // the window manager lets the frame go
    }
    // The windows that may grow taller than they open.
    static void conferirAlturaDaCena(const QWidget& janela, const std::string& id,
                                     QStringList& problemas) {
        static const std::set<std::string> crescem = {"settings", "mirror", "transfers",
                                                      "organizar-aparelhos"};
        if (crescem.contains(id))
            conferirAlturaLivre(janela, problemas);
    }
    // The whole screen with the window where it stands, for a developer to read,
    // when QUORVELINE_SHOTS names a folder.
    void salvarTela(QWidget& janela, const std::string& nome) {
        const QByteArray pasta = qgetenv("QUORVELINE_SHOTS");
        if (pasta.isEmpty())
            return;
        molduraNoX(janela);
        janela.screen()->grabWindow(0).save(
            QStringLiteral("%1/%2-%3-screen.png")
                .arg(QString::fromUtf8(pasta),
                     GetParam() == Lingua::ingles ? QStringLiteral("en") : QStringLiteral("pt"),
                     QString::fromStdString(nome)));
    }
    QStringList ler(QWidget& janela, const std::string& nome) {
        if (!janela.isVisible())
            janela.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&janela));
        pumpEvents();
        QTest::qWait(50);
        // A picture of each window for a developer to read, when QUORVELINE_SHOTS
        // names a folder.
        if (const QByteArray pasta = qgetenv("QUORVELINE_SHOTS"); !pasta.isEmpty()) {
            const QString lingua =
                GetParam() == Lingua::ingles ? QStringLiteral("en") : QStringLiteral("pt");
            const QString base =
                QStringLiteral("%1/%2-%3")
                    .arg(QString::fromUtf8(pasta), lingua, QString::fromStdString(nome));
            janela.grab().save(base + QStringLiteral(".png"));
            // A page that scrolls, whole: the one whose bar scrolls, else the outermost.
            QScrollArea* rolagem = janela.findChild<QScrollArea*>();
            for (QScrollArea* area : janela.findChildren<QScrollArea*>()) {
                if (area->widget() && area->verticalScrollBar()->maximum() > 0)
                    rolagem = area;
            }
            if (rolagem && rolagem->widget())
                rolagem->widget()->grab().save(base + QStringLiteral("-page.png"));
            // Where the window stands on its screen, with the window manager's frame.
            molduraNoX(janela);
            janela.screen()->grabWindow(0).save(base + QStringLiteral("-screen.png"));
        }
        QStringList problemas = problemasDa(janela, GetParam());
        conferirNaTela(janela, problemas);
        conferirCantosDasBarras(janela, problemas);
        return problemas;
    }

    // Opens the menu as a click on the status icon does, the icon in a top panel
    // at the screen's right.
    QStringList abrirMenu(const std::string& nome) {
        MenuActions actions;
        actions.openWindow = [](const std::string&) {};
        menu = std::make_unique<MenuPopup>(new MenuContent(*model, actions));
        const QRect livre = QGuiApplication::primaryScreen()->availableGeometry();
        menu->toggle(QRect(livre.right() - 40, livre.top(), 24, 24));
        QStringList problemas = ler(*menu, nome);
        // Closed and opened again.
        menu->toggle(QRect());
        pumpEvents();
        menu->toggle(QRect(livre.right() - 40, livre.top(), 24, 24));
        for (const QString& problema : ler(*menu, nome + "-reopened"))
            problemas << QStringLiteral("reopened: ") + problema;
        return problemas;
    }

    ModelRig rig;
    std::shared_ptr<FakeVerificador> verificador = std::make_shared<FakeVerificador>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MenuPopup> menu;
    std::unique_ptr<WindowScenes> scenes;
};

// Every window the application builds from its model, with files waiting to be
// accepted; the ones with states of their own have their cases below.
TEST_P(TextosInteiros, EveryWindowOfTheModel) {
    iniciarModelo();
    TransferCoordinator::IncomingOffer oferta;
    oferta.transferId = "t3";
    oferta.fromDeviceId = "PHONE";
    oferta.fromDisplayName = "Pixel 8";
    oferta.files = {{"foto.jpg", 1500, std::nullopt}, {"notas.txt", 300, std::nullopt}};
    oferta.totalBytes = 1800;
    rig.server().emit(se::IncomingTransfer{oferta});
    pumpEvents();
    const WindowContent conteudo = WindowContent::standard();
    std::vector<std::string> abertas;
    for (const WindowScene& cena : windowScenes()) {
        const std::string id = cena.id;
        if (!conteudo.has(id))
            continue;
        const SceneContext contexto{*model, model.get(), [] {}};
        QWidget* janela = conteudo.make(id, contexto);
        if (!janela)
            continue;
        delete janela;
        abertas.push_back(id);
        EXPECT_EQ(relatorio(abrir(id, [&] { return conteudo.make(id, contexto); })), "") << id;
        scenes.reset();
    }
    EXPECT_GE(abertas.size(), 10u);
}

// The pairing window showing its code, for a short invitation and for a long one
// (a long name and address make a denser code).
TEST_P(TextosInteiros, ThePairingWindowWithAShortInvitation) {
    iniciarModelo(false);
    EXPECT_EQ(relatorio(abrirPareamento("pairing-short")), "");
}

TEST_P(TextosInteiros, ThePairingWindowWithALongInvitation) {
    iniciarModelo(false, [](AppModel::Parts& parts) {
        parts.hostName = std::string(60, 'e');
        parts.services.primaryIPv4 = [] {
            return std::optional<std::string>("fd12:3456:789a:bcde:f012:3456:789a:bcde%wlp0s20f3");
        };
    });
    EXPECT_EQ(relatorio(abrirPareamento("pairing-long")), "");
}

TEST_P(TextosInteiros, TheMenuAndTheTransfers) {
    iniciarModelo();
    EXPECT_EQ(relatorio(abrirMenu("menu")), "");

    EXPECT_EQ(relatorio(abrir("transfers", [this] { return new TransfersView(*model); })), "");
}

// Two tablets offered on the cable and a third device make the menu taller than a
// small screen: its column scrolls, and every row can be reached.
TEST_P(TextosInteiros, TheMenuWithTwoTabletsOnTheCable) {
    iniciarModelo();
    conectar("TAB2", "Lenovo Tab P12", {Capability::drag});
    ScreenModel& tela = *ScreenModel::de(model->screen());
    tela.eventoDoCabo(UsbLinkEvent::arrived({"S1", 1, 2, "Galaxy Tab S9", 0}, true));
    tela.eventoDoCabo(UsbLinkEvent::arrived({"S2", 1, 3, "Lenovo Tab P12", 0}, true));
    pumpEvents();
    EXPECT_EQ(relatorio(abrirMenu("menu-cable")), "");

    QScrollArea* rolagem = menu->findChild<QScrollArea*>();
    ASSERT_NE(rolagem, nullptr);
    const int altura = QGuiApplication::primaryScreen()->availableGeometry().height();
    if (altura <= 768) {
        EXPECT_GT(rolagem->widget()->height(), rolagem->viewport()->height()) << "it scrolls";
    }
    // Scrolled to its end, for the picture.
    rolagem->verticalScrollBar()->setValue(rolagem->verticalScrollBar()->maximum());
    pumpEvents();
    if (const QByteArray pasta = qgetenv("QUORVELINE_SHOTS"); !pasta.isEmpty())
        menu->screen()->grabWindow(0).save(
            QStringLiteral("%1/%2-menu-cable-end-screen.png")
                .arg(QString::fromUtf8(pasta),
                     GetParam() == Lingua::ingles ? QStringLiteral("en") : QStringLiteral("pt")));
}

// As the first window of the run: the window manager's frame not known yet.
TEST_P(TextosInteiros, TheSettingsWithTheDisplaysChecksFailing) {
    forgetFrames();
    iniciarModelo();
    EXPECT_EQ(relatorio(abrir("settings",
                              [this] {
                                  SettingsView::Seams seams;
                                  seams.screen.ehNotebook = [] { return true; };
                                  return new SettingsView(*model, seams);
                              })),
              "");
}

// Open first, then the devices connect: the sections grow under the open window.
TEST_P(TextosInteiros, TheSettingsWhileDevicesConnect) {
    iniciarModelo(false);
    abrir("settings", [this] {
        SettingsView::Seams seams;
        seams.screen.ehNotebook = [] { return true; };
        return new SettingsView(*model, seams);
    });
    chegamAparelhos();
    EXPECT_EQ(relatorio(ler(*scenes->window("settings"), "settings-later")), "");
}

TEST_P(TextosInteiros, TheDisplaysSetupWithEveryCheckFailing) {
    MonitorRig monitor;
    monitor.verificador->gravacao = false;
    monitor.verificador->acessibilidade = false;
    ScreenModel& m =
        monitor.make([](ScreenModel::Partes& p) { p.ehNotebook = [] { return true; }; });
    EXPECT_EQ(relatorio(abrir("screen-setup", [&m] { return new ScreenSetupView(m, [] {}); })), "");
}

TEST_P(TextosInteiros, TheArrangementWindow) {
    iniciarModelo();
    EXPECT_EQ(relatorio(abrir("organizar-aparelhos",
                              [this] { return new OrganizarAparelhosView(*model, [] {}); })),
              "");
}

// However many devices have no edge, each lies whole in the tray, with its
// name; every row of the list says its device's kind and state whole. Two
// devices sit at the left and right edges; every third device is paired but not
// connected. Opened once for each count, with the tray's layout printed.
TEST_P(TextosInteiros, TheArrangementWindowWithDevicesInTheTray) {
    iniciarModelo(false);
    const char* nomes[] = {"Pixel 8", "Galaxy Tab S9", "Lenovo Tab P12"};
    int feitos = 0;
    for (const int semBorda : {0, 1, 3, 5, 8, 12}) {
        SCOPED_TRACE(semBorda);
        for (; feitos < semBorda + 2; ++feitos) {
            const std::string id = "A" + std::to_string(feitos);
            const char* nome = nomes[feitos % 3];
            if (feitos % 3 == 2) {
                rig.addPeer(id, nome, Platform::android);
                model->forget("nobody");  // rebuilds the peers from the store
                pumpEvents();
            } else {
                conectar(id, nome, {Capability::drag, Capability::dragEdges});
            }
        }
        for (int i = 0; i < feitos; ++i) {
            const std::string id = "A" + std::to_string(i);
            if (i < 2)
                model->organizacao().colocarNoArranjo(id, i == 0 ? DragSide::left : DragSide::right,
                                                      0);
            else
                model->organizacao().tirarDoArranjo(id);
        }
        pumpEvents();
        const std::string nome = "organizar-" + std::to_string(semBorda);
        QStringList problemas = abrir(
            "organizar-aparelhos", [this] { return new OrganizarAparelhosView(*model, [] {}); },
            nome, 1);
        auto* janela = scenes->window("organizar-aparelhos");
        ASSERT_NE(janela, nullptr);
        const OrganizarAparelhosView* vista = nullptr;
        for (const QWidget* w : janela->findChildren<QWidget*>()) {
            if (!vista)
                vista = dynamic_cast<const OrganizarAparelhosView*>(w);
        }
        ASSERT_NE(vista, nullptr);
        conferirFigurasNoPalco(*vista->palco(), problemas);
        ASSERT_EQ(vista->organizador().semBorda().size(), std::size_t(semBorda));
        const PalcoView& palco = *vista->palco();
        const BandejaDoPalco b = palco.palco().bandeja(semBorda);
        std::cout << "[ figures  ] " << nome << ": tray " << b.linhas << " x " << b.colunas
                  << ", figures " << b.passo << " apart, names " << b.larguraDoRotulo
                  << " wide, stage " << palco.width() << "x" << palco.height() << " (scale "
                  << palco.escala() << "), list " << vista->lista()->width() << " wide"
                  << (vista->listaAoLado() ? " beside it" : " below it") << "\n";
        EXPECT_EQ(relatorio(problemas), "") << nome;
        fechar("organizar-aparelhos");
    }
}

TEST_P(TextosInteiros, TheMirrorAfterThePhoneRefusesTheCamera) {
    std::vector<PeerRow> peers(1);
    peers[0].peer.deviceId = "PHONE";
    peers[0].peer.displayName = "Pixel 8";
    peers[0].peer.platform = Platform::android;
    peers[0].isConnected = true;
    auto journal = std::make_shared<SharedJournal>();
    auto server = std::make_shared<FakeServer>(journal, 1);
    MirrorDriver::Arredores a;
    a.server = [server] { return server; };
    a.peers = [&peers] { return peers; };
    MirrorDriver driver(std::move(a));
    AlvoDoEspelho::EscolhaDaJanela escolha;
    escolha.fonte = MirrorSource::camera;
    driver.setEscolhaDaJanela(escolha);
    driver.startMirror("PHONE", MirrorQuality::automatic, MirrorSource::camera,
                       MirrorFacing::front);
    MirrorResponsePayload recusa;
    recusa.mirrorId = *driver.mirror().mirrorId;
    recusa.reason = MirrorDeclineReason::permissionDenied;
    driver.handle(se::MirrorResponse{"PHONE", recusa});
    pumpEvents();
    EXPECT_EQ(relatorio(abrir("mirror", [&driver] { return new MirrorWindow(nullptr, driver); })),
              "");
}

TEST_P(TextosInteiros, TheWhatsNewWindowWithThreeVersions) {
    TresVersoes novidades(GetParam() == Lingua::portugues);
    RecordingWorkspace workspace;
    EXPECT_EQ(relatorio(abrir("novidades",
                              [&] {
                                  return new NovidadesView(novidades, workspace,
                                                           Ajuda("https://quorveline.test"));
                              })),
              "");
    // Gone before its model.
    scenes.reset();
}

TEST_P(TextosInteiros, TheAboutWindow) {
    RecordingWorkspace workspace;
    EXPECT_EQ(relatorio(abrir("about",
                              [&workspace] {
                                  return new AboutView(
                                      SobreOBuild{"1.4.0", "v1.4.0-3-gabc", "© 2026 Quorveline",
                                                  "ajuda@quorveline.test"},
                                      workspace, Ajuda("https://quorveline.test"),
                                      IdiomaDoApp::naTelaEmPortugues());
                              })),
              "");
}

// The largest Quick Share offer the engine takes: 18,233 files with long names.
TEST_P(TextosInteiros, TheQuickSharePromptWithTheLargestOffer) {
    iniciarModelo(false);
    std::vector<std::string> nomes;
    for (int i = 0; i < 18233; ++i) {
        nomes.push_back(QStringLiteral("IMG_20261215_%1_%2.jpg")
                            .arg(i, 5, 10, QChar('0'))
                            .arg(QString(i % 7 == 0 ? 200 : 8, QChar('x')))
                            .toStdString());
    }
    OfertaQuickShare oferta{"QS",   "Pixel 8",   std::move(nomes), 18233LL * 1'048'576,
                            "4821", std::nullopt};
    model->quickShareBridge().receber(std::move(oferta));
    const WindowContent conteudo = WindowContent::standard();
    const SceneContext contexto{*model, model.get(), [] {}};
    EXPECT_EQ(
        relatorio(abrir(
            "confirm-quickshare", [&] { return conteudo.make("confirm-quickshare", contexto); },
            "confirm-quickshare-18233")),
        "");
}

TEST_P(TextosInteiros, TheFileDialogOfChoosingFiles) {
    const std::unique_ptr<QFileDialog> dialog = dialogoDeEscolherArquivos(nullptr);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(QString::fromStdString(rig.dir.path().string()));
    // Placed by its frame, as the application's own windows are, at every opening.
    const auto porMoldura = [&dialog] {
        return !testing::haGerenciadorX() ||
               testing::dicasNoX(*dialog).gravidade == XCB_GRAVITY_NORTH_WEST;
    };
    EXPECT_EQ(relatorio(ler(*dialog, "file-dialog")), "");
    EXPECT_TRUE(porMoldura()) << "gravity " << testing::dicasNoX(*dialog).gravidade;
    dialog->hide();
    pumpEvents();
    EXPECT_EQ(relatorio(ler(*dialog, "file-dialog-reopened")), "") << "reopened";
    EXPECT_TRUE(porMoldura()) << "reopened: gravity " << testing::dicasNoX(*dialog).gravidade;
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, TextosInteiros,
                         ::testing::Values(Lingua::portugues, Lingua::ingles),
                         [](const ::testing::TestParamInfo<Lingua>& info) {
                             return info.param == Lingua::portugues ? "Portuguese" : "English";
                         });

// Every window of the model laid out for the free areas of the screens the
// application meets, as they measure in points (a screen at 150 % is two
// thirds as wide), without a window manager's frame: the window inside the
// area, its texts whole, nothing scrolling sideways or standing right of the
// window, at most one vertical bar, and none where the area has room. The walk
// (CTest's cells) opens the same windows on real screens under window
// managers; this runs each size in one process.
class CadaTela : public TextosInteiros {};

TEST_P(CadaTela, EveryWindowFitsEachScreenWithoutScrollingSideways) {
    iniciarModelo();
    TransferCoordinator::IncomingOffer oferta;
    oferta.transferId = "t3";
    oferta.fromDeviceId = "PHONE";
    oferta.fromDisplayName = "Pixel 8";
    oferta.files = {{"foto.jpg", 1500, std::nullopt}, {"notas.txt", 300, std::nullopt}};
    oferta.totalBytes = 1800;
    rig.server().emit(se::IncomingTransfer{oferta});
    pumpEvents();
    struct Tela {
        const char* nome;
        QRect geometria;
        QRect livre;
    };
    const Tela telas[] = {
        {"1024x768", {0, 0, 1024, 768}, {0, 0, 1024, 768}},
        {"1024x768 at 150 %", {0, 0, 682, 512}, {0, 0, 682, 512}},
        {"1366x768 at 150 % under a top panel", {0, 0, 910, 512}, {0, 24, 910, 488}},
        {"1280x800 at 125 %", {0, 0, 1024, 640}, {0, 0, 1024, 640}},
        {"1920x1080 above a panel", {0, 0, 1920, 1080}, {0, 0, 1920, 1044}},
    };
    const WindowContent conteudo = WindowContent::standard();
    const SceneContext contexto{*model, model.get(), [] {}};
    TresVersoes novidades(GetParam() == Lingua::portugues);
    RecordingWorkspace workspace;
    const auto fazer = [&](const std::string& id) -> QWidget* {
        if (id == "novidades")
            return new NovidadesView(novidades, workspace, Ajuda("https://quorveline.test"));
        if (id == "about")
            return new AboutView(
                SobreOBuild{"1.4.0", "v1.4.0-3-gabc", "© 2026 Quorveline", "ajuda@quorveline.test"},
                workspace, Ajuda("https://quorveline.test"), IdiomaDoApp::naTelaEmPortugues());
        return conteudo.make(id, contexto);
    };
    int abertas = 0;
    for (const Tela& tela : telas) {
        QStringList tamanhos;
        WindowScenes cenas(fazer);
        cenas.setScreens([&tela] {
            return std::vector<WindowScenes::ScreenArea>{{tela.geometria, tela.livre}};
        });
        for (const WindowScene& cena : windowScenes()) {
            if (!cenas.open(cena.id))
                continue;
            ++abertas;
            QPointer<QWidget> janela = cenas.window(cena.id);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(janela));
            pumpEvents();
            QStringList problemas = problemasDa(*janela, GetParam());
            const QRect moldura = janela->frameGeometry();
            if (!tela.livre.contains(moldura))
                problemas
                    << QStringLiteral("window %1 outside the free area").arg(retangulo(moldura));
            conferirRolagens(
                *janela,
                QSize(tela.livre.right() - moldura.right(), tela.livre.bottom() - moldura.bottom()),
                retangulo(moldura), problemas);
            for (const QAbstractButton* botao : janela->findChildren<QAbstractButton*>()) {
                if (!botao->isVisibleTo(janela) || botao->text().isEmpty())
                    continue;
                const int direita = botao->mapTo(janela, QPoint(botao->width(), 0)).x();
                if (direita > janela->width() + 1)
                    problemas << onde(*botao) +
                                     QStringLiteral(": \"%1\" ends %2 px right of the window")
                                         .arg(botao->text())
                                         .arg(direita - janela->width());
            }
            EXPECT_EQ(relatorio(problemas), "") << tela.nome << ", " << cena.id << " "
                                                << janela->width() << "x" << janela->height();
            tamanhos << QStringLiteral("%1 %2x%3")
                            .arg(QLatin1String(cena.id))
                            .arg(janela->width())
                            .arg(janela->height());
            cenas.close(cena.id);
            for (int i = 0; i < 500 && janela; ++i) {
                QTest::qWait(10);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            ASSERT_TRUE(janela.isNull()) << cena.id << " still open";
        }
        std::cout << "[ figures  ] " << tela.nome << ": "
                  << tamanhos.join(QStringLiteral(", ")).toStdString() << "\n";
    }
    EXPECT_GE(abertas, 12 * int(std::size(telas)));
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, CadaTela,
                         ::testing::Values(Lingua::portugues, Lingua::ingles),
                         [](const ::testing::TestParamInfo<Lingua>& info) {
                             return info.param == Lingua::portugues ? "Portuguese" : "English";
                         });

}  // namespace
}  // namespace quorveline::app
