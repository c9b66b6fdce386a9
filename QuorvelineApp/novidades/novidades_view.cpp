#include "QuorvelineApp/novidades/novidades_view.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "QuorvelineApp/ports/novidades_port.h"
#include "QuorvelineApp/shell/workspace.h"

namespace quorveline::app {

namespace {

QString texto(const std::string& s) {
    return QString::fromStdString(s);
}

// Text that came from the document: never read as markup.
QLabel* rotuloSimples(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    return label;
}

// One item: its lead-in (semibold) and a blank, then its text, on one line. Both
// parts are escaped before they are composed, so the document's text still cannot
// carry markup of its own.
QLabel* linha(const ItemDasNovidades& item, QWidget* parent) {
    if (!item.destaque || item.destaque->empty())
        return rotuloSimples(texto(item.texto), parent);
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(
        QStringLiteral("<span style=\"font-weight:600\">%1 </span>%2")
            .arg(texto(*item.destaque).toHtmlEscaped(), texto(item.texto).toHtmlEscaped()));
    label->setWordWrap(true);
    return label;
}

}  // namespace

NovidadesView::NovidadesView(NovidadesPort& model, Workspace& workspace, Ajuda ajuda,
                             QWidget* parent)
    : QWidget(parent), model_(model), workspace_(workspace), ajuda_(std::move(ajuda)) {
    setFixedWidth(kLargura);
    auto* root = new QVBoxLayout(this);
    if (model_.versoes().empty()) {
        root->setContentsMargins(0, 0, 0, 0);
        setFixedSize(1, 1);
        return;
    }
    root->setContentsMargins(22, 22, 22, 22);
    root->setSpacing(17);

    auto* lista = new QWidget;
    auto* cards = new QVBoxLayout(lista);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(17);
    for (const VersaoDasNovidades& versao : model_.versoes())
        cards->addWidget(secao(versao));

    if (model_.versoes().size() >= 2) {
        auto* rolagem = new QScrollArea;
        rolagem->setObjectName(QStringLiteral("rolagemDasNovidades"));
        rolagem->setWidgetResizable(true);
        rolagem->setFrameShape(QFrame::NoFrame);
        rolagem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        rolagem->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        rolagem->setFixedHeight(kAlturaDaRolagem);
        rolagem->setWidget(lista);
        root->addWidget(rolagem);
    } else {
        root->addWidget(lista);
    }

    auto* botoes = new QHBoxLayout;
    botoes->setSpacing(8);
    auto* todas =
        new QPushButton(QCoreApplication::translate("NovidadesView", "Ver todas as novidades"));
    todas->setObjectName(QStringLiteral("verTodas"));
    todas->setMinimumHeight(48);
    auto* entendi = new QPushButton(QCoreApplication::translate("NovidadesView", "Entendi"));
    entendi->setObjectName(QStringLiteral("entendi"));
    entendi->setMinimumHeight(48);
    entendi->setDefault(true);
    botoes->addWidget(todas);
    botoes->addWidget(entendi);
    root->addLayout(botoes);

    connect(todas, &QPushButton::clicked, this, [this] {
        workspace_.abrir(model_.emPortugues() ? ajuda_.novidades() : ajuda_.novidadesEN());
    });
    connect(entendi, &QPushButton::clicked, this, [this] { dismiss(); });
}

NovidadesView::~NovidadesView() {
    model_.setVersoes({});
}

QWidget* NovidadesView::secao(const VersaoDasNovidades& versao) {
    const TextoDaVersao& escolhido = versao.texto(model_.emPortugues());
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("cartaoDeNovidades"));
    card->setFrameShape(QFrame::StyledPanel);
    auto* coluna = new QVBoxLayout(card);
    coluna->setContentsMargins(17, 17, 17, 17);
    coluna->setSpacing(11);

    auto* cabecalho = new QHBoxLayout;
    cabecalho->setSpacing(11);
    auto* tile = new QLabel(QStringLiteral("\u2728"), card);
    tile->setFixedSize(42, 42);
    tile->setAlignment(Qt::AlignCenter);
    cabecalho->addWidget(tile);
    auto* titulos = new QVBoxLayout;
    titulos->setSpacing(2);
    auto* titulo =
        rotuloSimples(QCoreApplication::translate("NovidadesView", "Novidades da versão %1")
                          .arg(texto(versao.versao)),
                      card);
    titulo->setObjectName(QStringLiteral("tituloDaVersao"));
    QFont negrito = titulo->font();
    negrito.setWeight(QFont::DemiBold);
    titulo->setFont(negrito);
    titulos->addWidget(titulo);
    auto* subtitulo = rotuloSimples(texto(escolhido.titulo), card);
    subtitulo->setObjectName(QStringLiteral("subtituloDaVersao"));
    titulos->addWidget(subtitulo);
    cabecalho->addLayout(titulos, 1);
    coluna->addLayout(cabecalho);

    auto* itens = new QVBoxLayout;
    itens->setSpacing(8);
    for (const ItemDasNovidades& item : escolhido.itens) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* bullet = new QLabel(QStringLiteral("\u2022"), card);
        row->addWidget(bullet, 0, Qt::AlignTop);
        auto* label = linha(item, card);
        label->setObjectName(QStringLiteral("itemDasNovidades"));
        row->addWidget(label, 1);
        itens->addLayout(row);
    }
    coluna->addLayout(itens);
    return card;
}

void NovidadesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (model_.versoes().empty()) {
        // Nothing to show: never an empty window.
        QTimer::singleShot(0, this, [this] { dismiss(); });
        return;
    }
    if (!marcada_) {
        marcada_ = true;
        model_.marcarComoVista();
    }
}

void NovidadesView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            dismiss();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void NovidadesView::dismiss() {
    if (QWidget* w = window())
        w->close();
}

}  // namespace quorveline::app
