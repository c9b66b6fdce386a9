/*
 * Builds the whole about window in the constructor: a header, a card with one row per library, and
 * a row of buttons. Texts come from the build data and the static dependency list, with the
 * translatable ones looked up as the labels are created. After that the view only reacts: three
 * buttons open a help page through the workspace, while the close button and Escape both end in
 * dismiss(). The workspace is held by reference, so it must outlive the view.
 */
#include "QuorvelineApp/about/about_view.h"

#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "QuorvelineApp/design/card.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/shell/workspace.h"

namespace quorveline::app {

namespace {

int px(double measure) {
    return qRound(measure);
}

// QT_TRANSLATE_NOOP only marks a literal for extraction and yields it unchanged; the lookup
// happens here. The context must stay "AboutView" in both places, or the text is shown
// untranslated.
QString traduzido(const char* text) {
    return QCoreApplication::translate("AboutView", text);
}

// Wrapping is on by default so that long sentences fit the fixed width; library names turn it off
// to stay on one line.
QLabel* rotulo(const QString& text, const VelumbraFont& font, const QColor& colour, QWidget* parent,
               bool wrap = true) {
    QLabel* label = makeLabel(text, font, colour, parent);
    label->setWordWrap(wrap);
    return label;
}

// The button is created without a parent and gets one when its layout is installed in the window.
// The object name is an untranslated handle, so it stays the same in every language.
VelumbraButton* botao(const QString& text, const char* name) {
    auto* button = new VelumbraButton(text, VelumbraButton::Emphasis::secondary,
                                      Velumbra::Touch::secondaryButton);
    button->setObjectName(QLatin1String(name));
    return button;
}

}  // namespace

// The table is built once, on the first call, and the returned reference stays valid for the rest
// of the program. Notes are stored as marked source text and translated when a row is drawn, so
// the table itself doesn't depend on the language.
const std::vector<AboutView::Dependency>& AboutView::dependencies() {
    // Every library family the shipped programs (quorveline, quorveline-share,
    // quorveline-camera, quorveline-sondas) link; the about_libraries test holds
    // this list against what the built programs really need.
    static const std::vector<Dependency> rows = {
        {"Qt", "LGPL 3.0 · The Qt Company"},
        {"OpenSSL", "Apache 2.0"},
        {"Asio", "Boost Software License 1.0"},
        {"nlohmann-json", "MIT"},
        {"ICU", "Unicode License"},
        {"Avahi", "LGPL 2.1"},
        {"libqrencode", "LGPL 2.1"},
        {"libsystemd", "LGPL 2.1"},
        {"libcurl", "curl License", QT_TRANSLATE_NOOP("AboutView", "no estilo da MIT")},
        {"x264", "GPL 2.0 or later",
         QT_TRANSLATE_NOOP("AboutView",
                           "por isso o Quorveline como um todo é distribuído sob a GPL")},
        {"FFmpeg", "libavcodec, libswscale, libavutil · GPL 2.0 or later",
         QT_TRANSLATE_NOOP("AboutView", "como o Debian a compila")},
        {"GStreamer", "LGPL 2.1 or later"},
        {"libnice", "LGPL 2.1 / MPL 1.1"},
        {"GLib", "LGPL 2.1 or later"},
        {"libusb", "LGPL 2.1 or later"},
        {"protobuf", "BSD 3-Clause · Google"},
        {"PipeWire", "MIT"},
        {"cairo", "LGPL 2.1 / MPL 1.1"},
        {"libyuv", "BSD 3-Clause · Google"},
        {"libjpeg-turbo", "IJG License · BSD 3-Clause"},
        {"libpng", "libpng License"},
        {"X11 / XCB", "Xlib, Xext, Xtst, Xrandr, Xss, Xdamage, Xfixes, xcb, libxcvt · MIT/X11"},
        {"C/C++ runtime", "glibc LGPL 2.1 · libstdc++ GPL 3.0",
         QT_TRANSLATE_NOOP("AboutView", "a libstdc++ com a exceção de runtime do GCC")},
    };
    return rows;
}

AboutView::AboutView(SobreOBuild sobre, Workspace& workspace, Ajuda ajuda, bool emPortugues,
                     QWidget* parent)
    : QWidget(parent), workspace_(workspace), ajuda_(std::move(ajuda)), emPortugues_(emPortugues) {
    using namespace Velumbra;
    velumbraWindow(*this);
    // This is a starting width. Once the buttons exist, the constructor sets it again to the
    // larger of kLargura and the button row plus both side margins: with margins of 20, a row of
    // 450 gives max(460, 490) = 490, and a row of 400 leaves 460.
    setFixedWidth(kLargura);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(px(Space::s8), px(Space::s8), px(Space::s8), px(Space::s8));
    root->setSpacing(px(Space::s6));

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(px(Space::s4));
    const QIcon icon = QApplication::windowIcon();
    // Without an application icon the picture is left out entirely, so the texts start at the left
    // edge instead of beside an empty square.
    if (!icon.isNull()) {
        auto* image = new QLabel(this);
        image->setPixmap(icon.pixmap(56, 56));
        image->setFixedSize(56, 56);
        header->addWidget(image);
    }
    auto* textos = new QVBoxLayout;
    textos->setSpacing(2);
    textos->addWidget(
        rotulo(QStringLiteral("Quorveline"), Typography::cardTitle, Text::primary, this));
    // The placeholders are filled after translation, so a translation can place %1 (version) and
    // %2 (build) in whatever order it needs.
    QLabel* versao =
        rotulo(traduzido(QT_TRANSLATE_NOOP("AboutView", "Versão %1 (%2)"))
                   .arg(QString::fromStdString(sobre.versao), QString::fromStdString(sobre.build)),
               Typography::meta, Text::tertiary, this);
    versao->setObjectName(QStringLiteral("versao"));
    textos->addWidget(versao);
    // An empty rights notice adds no label, which avoids a blank line under the version.
    if (!sobre.direitos.empty()) {
        textos->addWidget(
            rotulo(QString::fromStdString(sobre.direitos), Typography::meta, Text::faint, this));
    }
    // The stretch of 1 gives the texts all the width the icon leaves.
    header->addLayout(textos, 1);
    root->addLayout(header);

    // The libraries.
    auto* card = new Card(Space::s6, this);
    QVBoxLayout* coluna = card->contentLayout();
    coluna->setSpacing(px(Space::s3));
    coluna->addWidget(rotulo(traduzido(QT_TRANSLATE_NOOP("AboutView", "Software de terceiros")),
                             Typography::cardTitle, Text::primary, card));
    coluna->addWidget(rotulo(
        traduzido(QT_TRANSLATE_NOOP(
            "AboutView",
            "O Quorveline usa estas bibliotecas de código aberto, cada uma sob a própria licença:")),
        Typography::meta, Text::tertiary, card));
    auto* linhas = new QVBoxLayout;
    linhas->setSpacing(px(Space::s2));
    const QFont mono = velumbraFontAt(12, QFont::Medium, true);
    for (const Dependency& dep : dependencies()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(px(Space::s3));
        QLabel* name =
            rotulo(QString::fromUtf8(dep.name), Typography::body, Text::primary, card, false);
        // Replaces the body font that rotulo() has just set; only the colour and the no-wrap
        // setting remain from that call.
        name->setFont(mono);
        // Every row's name label shares this object name, and the licence labels share theirs, so
        // a lookup by name finds one per library.
        name->setObjectName(QStringLiteral("biblioteca"));
        // Top-aligned: a licence that wraps keeps its first line beside the name.
        row->addWidget(name, 0, Qt::AlignTop);
        // The licence takes the rest of the row, flush right, at least s4 away.
        row->addSpacing(px(Space::s4));
        // A long licence line wraps under itself.
        QLabel* license =
            rotulo(QString::fromUtf8(dep.license), Typography::meta, Text::tertiary, card);
        license->setAlignment(Qt::AlignRight | Qt::AlignTop);
        license->setObjectName(QStringLiteral("licenca"));
        // Licence and note are stacked in their own column without spacing, so the note reads as a
        // continuation of the licence.
        auto* licenca = new QVBoxLayout;
        licenca->setSpacing(0);
        licenca->addWidget(license);
        // nota defaults to nullptr, so an entry with only a name and licence gets a single label
        // here.
        if (dep.nota) {
            QLabel* nota = rotulo(traduzido(dep.nota), Typography::meta, Text::faint, card);
            nota->setAlignment(Qt::AlignRight | Qt::AlignTop);
            licenca->addWidget(nota);
        }
        // Only the licence column stretches; the name keeps its natural width and the licence
        // wraps within what is left.
        row->addLayout(licenca, 1);
        linhas->addLayout(row);
    }
    coluna->addLayout(linhas);
    // Without a support address the sentence would have nothing to put in %1, so the whole line is
    // dropped.
    if (!sobre.enderecoSuporte.empty()) {
        coluna->addWidget(rotulo(
            traduzido(QT_TRANSLATE_NOOP("AboutView",
                                        "Precisa do texto completo de alguma delas? Peça em %1."))
                .arg(QString::fromStdString(sobre.enderecoSuporte)),
            Typography::meta, Text::faint, card));
    }
    root->addWidget(card);

    // Buttons.
    auto* botoes = new QHBoxLayout;
    botoes->setSpacing(px(Space::s3));
    auto* instalar =
        botao(traduzido(QT_TRANSLATE_NOOP("AboutView", "Como instalar e usar")), "instalar");
    auto* termos = botao(traduzido(QT_TRANSLATE_NOOP("AboutView", "Termos de uso")), "termos");
    auto* privacidade =
        botao(traduzido(QT_TRANSLATE_NOOP("AboutView", "Privacidade")), "privacidade");
    auto* fechar = botao(traduzido(QT_TRANSLATE_NOOP("AboutView", "Fechar")), "fechar");
    botoes->addWidget(instalar);
    botoes->addWidget(termos);
    botoes->addWidget(privacidade);
    // The stretch takes the spare width, keeping the three page buttons on the left and the close
    // button at the right edge.
    botoes->addStretch(1);
    botoes->addWidget(fechar);
    root->addLayout(botoes);
    // The buttons keep their whole titles (longer in some languages): the window
    // grows past its usual width rather than cut them.
    setFixedWidth(std::max(kLargura, botoes->sizeHint().width() + 2 * px(Space::s8)));

    // Passing this as the context object disconnects the handler when the view is destroyed. The
    // language is the one given to the constructor, so a view that is already open keeps opening
    // pages in that language.
    connect(instalar, &QAbstractButton::clicked, this,
            [this] { workspace_.abrir(emPortugues_ ? ajuda_.instalar() : ajuda_.instalarEN()); });
    connect(termos, &QAbstractButton::clicked, this,
            [this] { workspace_.abrir(emPortugues_ ? ajuda_.termos() : ajuda_.termosEN()); });
    connect(privacidade, &QAbstractButton::clicked, this, [this] {
        workspace_.abrir(emPortugues_ ? ajuda_.privacidade() : ajuda_.privacidadeEN());
    });
    connect(fechar, &QAbstractButton::clicked, this, [this] { dismiss(); });
}

// Escape is consumed here; every other key goes to QWidget, which keeps the default handling and
// lets unhandled keys reach the parent.
void AboutView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

// window() is the top-level ancestor, or the view itself when it has no parent window, so an
// embedded view closes the window around it and not just its own area.
void AboutView::dismiss() {
    if (QWidget* w = window())
        w->close();
}

}  // namespace quorveline::app
