/*
 * Builds the two widgets that speak about a cable: a card that asks what to do with an offered
 * tablet, and a line that shows how one serial is getting on. Both take their data at construction
 * and do not refresh themselves, so a changed offer or state calls for a new widget. Their buttons
 * call the ScreenModel through a captured reference, which means the model must outlive them.
 */
#include "QuorvelineApp/monitor/cartao_de_oferta.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/symbol_icons.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

CartaoDeOferta::CartaoDeOferta(ScreenModel& screen, OfertaDeCabo oferta, QWidget* parent)
    : QWidget(parent), oferta_(std::move(oferta)) {
    auto* coluna = new QVBoxLayout(this);
    const int pad = qRound(Velumbra::Space::s4);
    coluna->setContentsMargins(pad, pad, pad, pad);
    coluna->setSpacing(qRound(Velumbra::Space::s3));
    // Reads oferta_ and not the parameter, which the initializer has already moved from.
    pergunta_ = makeLabel(
        QString::fromStdString(perguntaDaOferta(textoDeUmaLinha(oferta_.nome).toStdString())),
        Velumbra::Typography::body, Velumbra::Text::primary);
    pergunta_->setWordWrap(true);
    coluna->addWidget(pergunta_);

    // Each lambda keeps its own copy of the serial, so what it passes to the model is not a
    // reference into the card's oferta_.
    const std::string serial = oferta_.serial;
    sempre_ =
        new VelumbraButton(traduzir("Sempre neste tablet"), VelumbraButton::Emphasis::affirmative,
                           Velumbra::Touch::secondaryButton);
    // The flag is what separates this answer from "Só agora": true here, false there.
    connect(sempre_, &QAbstractButton::clicked, this,
            [&screen, serial] { screen.usarCabo(serial, true); });
    coluna->addWidget(sempre_);

    auto* linha = new QHBoxLayout;
    linha->setSpacing(qRound(Velumbra::Space::s3));
    soAgora_ = new VelumbraButton(traduzir("Só agora"), VelumbraButton::Emphasis::primary,
                                  Velumbra::Touch::secondaryButton);
    agoraNao_ = new VelumbraButton(traduzir("Agora não"), VelumbraButton::Emphasis::secondary,
                                   Velumbra::Touch::secondaryButton);
    connect(soAgora_, &QAbstractButton::clicked, this,
            [&screen, serial] { screen.usarCabo(serial, false); });
    connect(agoraNao_, &QAbstractButton::clicked, this,
            [&screen, serial] { screen.tirarOferta(serial); });
    // Equal stretch factors split the row's width evenly between the two buttons.
    linha->addWidget(soAgora_, 1);
    linha->addWidget(agoraNao_, 1);
    // The layout takes ownership of the row and the card becomes parent of its buttons, so nothing
    // is deleted by hand.
    coluna->addLayout(linha);

    auto* nao = new QPushButton(traduzir("Não perguntar para este aparelho"));
    nao->setFlat(true);
    nao->setCursor(Qt::PointingHandCursor);
    nao->setFont(Velumbra::Typography::meta.qfont());
    // name() gives the "#rrggbb" form that a style sheet accepts; an alpha value would not be
    // carried over.
    nao->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; "
                                      "padding: 0; background: transparent; }")
                           .arg(QColor(Velumbra::Text::faint).name()));
    connect(nao, &QAbstractButton::clicked, this,
            [&screen, serial] { screen.naoPerguntar(serial); });
    naoPerguntar_ = nao;
    coluna->addWidget(nao, 0, Qt::AlignLeft);
}

// Paints just the rounded background; Qt draws the label and buttons afterwards, on top of it.
void CartaoDeOferta::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), Velumbra::Radius::md, Velumbra::Radius::md);
    painter.fillPath(path, QColor(Velumbra::Surface::raised));
}

LinhaDoCabo::LinhaDoCabo(ScreenModel& screen, std::string serial, EstadoDoCabo estado,
                         QWidget* parent)
    : QWidget(parent) {
    auto* linha = new QHBoxLayout(this);
    linha->setContentsMargins(0, 0, 0, 0);
    linha->setSpacing(qRound(Velumbra::Space::s3));
    // Decides the symbol, its colour and the retry button together, so the three cannot disagree.
    const bool falhou = estado.kind == EstadoDoCabo::Kind::naoRespondeu;
    simbolo_ =
        falhou ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("cable.connector");
    auto* icone = new QLabel;
    icone->setFixedWidth(16);
    icone->setPixmap(symbolPixmap(
        simbolo_, 12,
        falhou ? QColor(Velumbra::Semantic::warning) : QColor(Velumbra::Accent::s300)));
    // Aligned to the top so that the icon stays beside the first line when the text wraps.
    linha->addWidget(icone, 0, Qt::AlignTop);

    auto* coluna = new QVBoxLayout;
    coluna->setSpacing(qRound(Velumbra::Space::s2));
    texto_ = makeLabel(QString::fromStdString(estado.texto()), Velumbra::Typography::meta,
                       Velumbra::Text::secondary);
    texto_->setWordWrap(true);
    coluna->addWidget(texto_);
    if (falhou) {
        botao_ =
            new VelumbraButton(traduzir("Tentar de novo"), VelumbraButton::Emphasis::primary, 26);
        // Retry is tied to this serial, while the pairing button below opens pairing without
        // naming a device.
        connect(botao_, &QAbstractButton::clicked, this,
                [&screen, serial] { screen.tentarDeNovo(serial); });
    } else if (estado.kind == EstadoDoCabo::Kind::statusDoTablet && estado.status == 1) {
        botao_ = new VelumbraButton(traduzir("Parear…"), VelumbraButton::Emphasis::primary, 26);
        connect(botao_, &QAbstractButton::clicked, this, [&screen] { screen.abrirPareamento(); });
    }
    // Still null for states without an action, such as tablet status 2, where the user has to
    // unlock the tablet.
    if (botao_) {
        botao_->setFixedWidth(140);
        coluna->addWidget(botao_, 0, Qt::AlignLeft);
    }
    linha->addLayout(coluna, 1);
}

}  // namespace quorveline::app
