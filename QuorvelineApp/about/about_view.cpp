#include "QuorvelineApp/about/about_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "QuorvelineApp/shell/workspace.h"

namespace quorveline::app {

namespace {

QLabel* rotulo(const QString& text, QWidget* parent, bool wrap = true) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(wrap);
    return label;
}

QPushButton* botao(const QString& text, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    button->setMinimumHeight(48);
    return button;
}

}  // namespace

const std::vector<AboutView::Dependency>& AboutView::dependencies() {
    static const std::vector<Dependency> rows = {
        {"Qt", "LGPL 3.0 · The Qt Company"},
        {"OpenSSL", "Apache 2.0"},
        {"Asio", "Boost Software License 1.0"},
        {"nlohmann-json", "MIT"},
        {"ICU", "Unicode License"},
        {"Avahi", "LGPL 2.1"},
        {"libqrencode", "LGPL 2.1"},
        {"libsystemd", "LGPL 2.1"},
        {"libcurl", "curl License (MIT-style)"},
    };
    return rows;
}

AboutView::AboutView(SobreOBuild sobre, Workspace& workspace, Ajuda ajuda, bool emPortugues,
                     QWidget* parent)
    : QWidget(parent), workspace_(workspace), ajuda_(std::move(ajuda)), emPortugues_(emPortugues) {
    setFixedWidth(460);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(22, 22, 22, 22);
    root->setSpacing(17);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(11);
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) {
        auto* image = new QLabel(this);
        image->setPixmap(icon.pixmap(56, 56));
        image->setFixedSize(56, 56);
        header->addWidget(image);
    }
    auto* textos = new QVBoxLayout;
    textos->setSpacing(2);
    auto* nome = rotulo(QStringLiteral("Quorveline"), this);
    QFont titleFont = nome->font();
    titleFont.setWeight(QFont::DemiBold);
    nome->setFont(titleFont);
    textos->addWidget(nome);
    auto* versao =
        rotulo(QCoreApplication::translate("AboutView", "Versão %1 (%2)")
                   .arg(QString::fromStdString(sobre.versao), QString::fromStdString(sobre.build)),
               this);
    versao->setObjectName(QStringLiteral("versao"));
    textos->addWidget(versao);
    if (!sobre.direitos.empty())
        textos->addWidget(rotulo(QString::fromStdString(sobre.direitos), this));
    header->addLayout(textos, 1);
    root->addLayout(header);

    // The libraries.
    auto* card = new QFrame(this);
    card->setFrameShape(QFrame::StyledPanel);
    auto* coluna = new QVBoxLayout(card);
    coluna->setContentsMargins(17, 17, 17, 17);
    coluna->setSpacing(8);
    auto* terceiros =
        rotulo(QCoreApplication::translate("AboutView", "Software de terceiros"), card);
    terceiros->setFont(titleFont);
    coluna->addWidget(terceiros);
    coluna->addWidget(rotulo(
        QCoreApplication::translate(
            "AboutView",
            "O Quorveline usa estas bibliotecas de código aberto, cada uma sob a própria licença:"),
        card));
    auto* linhas = new QVBoxLayout;
    linhas->setSpacing(6);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    mono.setWeight(QFont::Medium);
    for (const Dependency& dep : dependencies()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* name = rotulo(QString::fromUtf8(dep.name), card, false);
        name->setFont(mono);
        row->addWidget(name, 0, Qt::AlignBaseline);
        row->addStretch(1);
        row->addSpacing(11);
        row->addWidget(rotulo(QString::fromUtf8(dep.license), card, false), 0, Qt::AlignBaseline);
        linhas->addLayout(row);
    }
    coluna->addLayout(linhas);
    if (!sobre.enderecoSuporte.empty()) {
        coluna->addWidget(
            rotulo(QCoreApplication::translate(
                       "AboutView", "Precisa do texto completo de alguma delas? Peça em %1.")
                       .arg(QString::fromStdString(sobre.enderecoSuporte)),
                   card));
    }
    root->addWidget(card);

    // Buttons.
    auto* botoes = new QHBoxLayout;
    botoes->setSpacing(8);
    auto* instalar =
        botao(QCoreApplication::translate("AboutView", "Como instalar e usar"), "instalar");
    auto* termos = botao(QCoreApplication::translate("AboutView", "Termos de uso"), "termos");
    auto* privacidade =
        botao(QCoreApplication::translate("AboutView", "Privacidade"), "privacidade");
    auto* fechar = botao(QCoreApplication::translate("AboutView", "Fechar"), "fechar");
    botoes->addWidget(instalar);
    botoes->addWidget(termos);
    botoes->addWidget(privacidade);
    botoes->addStretch(1);
    botoes->addWidget(fechar);
    root->addLayout(botoes);

    connect(instalar, &QPushButton::clicked, this,
            [this] { workspace_.abrir(emPortugues_ ? ajuda_.instalar() : ajuda_.instalarEN()); });
    connect(termos, &QPushButton::clicked, this,
            [this] { workspace_.abrir(emPortugues_ ? ajuda_.termos() : ajuda_.termosEN()); });
    connect(privacidade, &QPushButton::clicked, this, [this] {
        workspace_.abrir(emPortugues_ ? ajuda_.privacidade() : ajuda_.privacidadeEN());
    });
    connect(fechar, &QPushButton::clicked, this, [this] { dismiss(); });
}

void AboutView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AboutView::dismiss() {
    if (QWidget* w = window())
        w->close();
}

}  // namespace quorveline::app
