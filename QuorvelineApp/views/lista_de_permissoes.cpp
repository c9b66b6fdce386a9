/*
 * Shows a list of permission steps as a vertical stack that is thrown away and built again on each
 * call to mostrar. Each step goes through passo, which picks icon, colour, label and button from
 * the step's granted state. The titles are recorded in the same loop, so they follow the rows in
 * number and order.
 */
#include "QuorvelineApp/views/lista_de_permissoes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/symbol_icons.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/settings/settings_kit.h"

namespace quorveline::app {

namespace {

QWidget* passo(const PassoDePermissao& p, bool compacta) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(qRound(Velumbra::Space::s3));
    // These values stand for the third state, where concedida equals neither true nor false. Such
    // a row gets neither the label nor the button below.
    QString symbol = QStringLiteral("cable.connector");
    QColor tint = Velumbra::Accent::s300;
    if (p.concedida == true) {
        symbol = QStringLiteral("checkmark.circle.fill");
        tint = Velumbra::Semantic::positive;
    } else if (p.concedida == false) {
        symbol = QStringLiteral("circle");
        tint = Velumbra::Text::tertiary;
    }
    auto* icon = new QLabel;
    icon->setPixmap(symbolPixmap(symbol, 15, tint));
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    h->addWidget(icon, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(qRound(Velumbra::Space::s2));
    auto* head = new QHBoxLayout;
    QLabel* title =
        makeLabel(QString::fromStdString(p.titulo), {13.5, QFont::Medium}, Velumbra::Text::primary);
    head->addWidget(title);
    head->addStretch(1);
    // A step that is not granted but has no acao shows its title alone, since a button would have
    // nothing to run.
    if (p.concedida == true) {
        head->addWidget(makeLabel(traduzir("Disponível"), Velumbra::Typography::meta,
                                  Velumbra::Semantic::positive));
    } else if (p.concedida == false && p.acao) {
        head->addWidget(settingsButton(traduzir("Conferir de novo"),
                                       VelumbraButton::Emphasis::primary, 26, 120, p.acao));
    }
    text->addLayout(head);
    // What is missing shows only while the step is not granted; a text left in falta on a granted
    // or undecided step is ignored.
    if (p.concedida == false && !p.falta.empty())
        text->addWidget(wrappedText(QString::fromStdString(p.falta), Velumbra::Typography::meta,
                                    Velumbra::Semantic::warning));
    text->addWidget(wrappedText(QString::fromStdString(p.explicacao), Velumbra::Typography::meta,
                                Velumbra::Text::tertiary));
    if (!compacta) {
        for (const std::string& nota : p.notas)
            text->addWidget(wrappedText(QString::fromStdString(nota), Velumbra::Typography::meta,
                                        Velumbra::Text::faint));
    }
    h->addLayout(text, 1);
    return row;
}

}  // namespace

// The choice of form is fixed for the widget's life: it sets the spacing here and decides in passo
// whether the notes appear.
ListaDePermissoes::ListaDePermissoes(bool compacta, QWidget* parent)
    : QWidget(parent), compacta_(compacta) {
    layout_ = settingsStack(*this, compacta ? Velumbra::Space::s3 : Velumbra::Space::s4);
}

void ListaDePermissoes::mostrar(const std::vector<PassoDePermissao>& passos) {
    // Rows and titles are emptied together, so titulos() never mixes two lists. An empty passos
    // leaves the widget blank.
    clearLayout(*layout_);
    titulos_.clear();
    for (const PassoDePermissao& p : passos) {
        layout_->addWidget(passo(p, compacta_));
        titulos_.push_back(p.titulo);
    }
}

}  // namespace quorveline::app
