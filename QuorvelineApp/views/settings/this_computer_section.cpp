/*
 * Builds the card for this computer's name, its folder for received files and two switches for
 * receiving, followed by a short text on sending from the file manager. Edits go directly to the
 * model. The name and folder follow the model's change signals, while the two switches are read
 * only in refresh(), which the constructor calls at its end and others call when the stored values
 * may have changed.
 */
#include "QuorvelineApp/views/settings/this_computer_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_switch.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/settings/settings_kit.h"

namespace quorveline::app {

namespace {

// Adds the new block to the section before returning it, so the section's layout owns it and the
// caller just fills it. An empty caption adds no label, leaving a block that only groups its rows
// with tighter spacing.
QVBoxLayout* captioned(QVBoxLayout& section, const QString& caption) {
    auto* block = new QVBoxLayout;
    block->setSpacing(qRound(Velumbra::Space::s2));
    if (!caption.isEmpty())
        block->addWidget(makeLabel(caption, Velumbra::Typography::meta, Velumbra::Text::tertiary));
    section.addLayout(block);
    return block;
}

// A folder that is not set gives a translated phrase, so the label is never left blank for that
// reason.
QString folderText(const std::optional<std::filesystem::path>& folder) {
    return folder ? QString::fromStdString(folder->string()) : traduzir("não definida");
}

}  // namespace

ThisComputerSection::ThisComputerSection(AppModel& model) : model_(model) {
    QVBoxLayout* stack = settingsStack(*this, Velumbra::Space::s4);

    QVBoxLayout* nameBlock = captioned(*stack, traduzir("Nome"));
    name_ = new QLineEdit(QString::fromStdString(model_.displayName()));
    name_->setPlaceholderText(traduzir("Nome"));
    name_->setToolTip(traduzir("É o nome que aparece no aparelho."));
    name_->setFont(Velumbra::Typography::body.qfont());
    name_->setFixedHeight(30);
    name_->setFrame(false);
    // The colours fill %1 and %2 in one call. Each number after that takes the lowest marker left,
    // so the radius must come before the padding.
    name_->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: none;"
                       " border-radius: %3px; padding: 0 %4px; }")
            .arg(Velumbra::Surface::raised.qcolor().name(), Velumbra::Text::primary.qcolor().name())
            .arg(qRound(Velumbra::Radius::md))
            .arg(qRound(Velumbra::Space::s3)));
    // textEdited fires for the user's typing but not for setText(), so a name arriving from the
    // model is not sent back to it.
    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.digitarDisplayName(text.toStdString()); });
    connect(&model_, &AppModel::displayNameChanged, this, [this] {
        const QString name = QString::fromStdString(model_.displayName());
        // While the user types, the model can report the very text already in the field. Setting
        // it again would move the cursor to the end, so a letter inserted in the middle of a name
        // would throw the user out of place.
        if (name_->text() != name)
            name_->setText(name);
    });
    nameBlock->addWidget(name_);

    QVBoxLayout* folderBlock = captioned(*stack, traduzir("Recebidos em"));
    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(qRound(Velumbra::Space::s3));
    // The middle is elided so that the start of the path and the folder's own name both stay
    // readable.
    folder_ = new ElidedLabel(folderText(model_.downloadsURL()), Qt::ElideMiddle);
    folder_->setFont(Velumbra::Typography::body.qfont());
    setTextColor(*folder_, Velumbra::Text::secondary);
    folderRow->addWidget(folder_, 1);
    folderRow->addSpacing(qRound(Velumbra::Space::s2));
    // The click only asks the model to choose. The label changes later, through
    // downloadsURLChanged, so a choice that changes nothing leaves it as it was.
    folderRow->addWidget(settingsButton(traduzir("Escolher..."),
                                        VelumbraButton::Emphasis::secondary, 30, 110,
                                        [this] { model_.chooseDownloadsFolder(); }));
    folderBlock->addLayout(folderRow);
    connect(&model_, &AppModel::downloadsURLChanged, this,
            [this] { folder_->setFullText(folderText(model_.downloadsURL())); });

    stack->addWidget(settingsDivider());

    // An inner stack with its own spacing keeps the two switches together, each in an uncaptioned
    // block with its explanation directly below.
    auto* receiving = new QVBoxLayout;
    receiving->setSpacing(qRound(Velumbra::Space::s4));
    stack->addLayout(receiving);
    QVBoxLayout* acceptBlock = captioned(*receiving, {});
    accept_ = new VelumbraSwitch(traduzir("Aceitar arquivos sem perguntar"),
                                 Velumbra::Typography::body, Velumbra::Text::primary);
    // Each change is stored at once; there is no apply step.
    connect(accept_, &QAbstractButton::toggled, this,
            [this](bool on) { model_.setAceitarSemPerguntar(on); });
    acceptBlock->addWidget(accept_);
    acceptBlock->addWidget(wrappedText(
        traduzir("Vale só para aparelhos já pareados. Parear continua exigindo confirmação."),
        Velumbra::Typography::meta, Velumbra::Text::faint));
    QVBoxLayout* revealBlock = captioned(*receiving, {});
    reveal_ = new VelumbraSwitch(traduzir("Abrir o gerenciador de arquivos no arquivo recebido"),
                                 Velumbra::Typography::body, Velumbra::Text::primary);
    // Works as the switch above does, with its own setting in the model.
    connect(reveal_, &QAbstractButton::toggled, this,
            [this](bool on) { model_.setRevelarAoReceber(on); });
    revealBlock->addWidget(reveal_);
    revealBlock->addWidget(
        wrappedText(traduzir("Uma janela por transferência, com o arquivo já selecionado."),
                    Velumbra::Typography::meta, Velumbra::Text::faint));

    stack->addWidget(settingsDivider());

    // The desktop has no extension settings to open: the block only explains.
    QVBoxLayout* sendBlock = captioned(*stack, traduzir("Enviar do gerenciador de arquivos"));
    sendBlock->addWidget(wrappedText(
        traduzir(
            "Clique com o botão direito em qualquer arquivo e escolha Abrir com › Enviar pelo Quorveline."),
        Velumbra::Typography::meta, Velumbra::Text::secondary));
    // The switches were created without a state, so this gives them their stored values. Both must
    // exist by now.
    refresh();
}

// Name and folder are left out because their signals keep them current. Calling this repeatedly is
// fine: it only copies the model's two values into the switches.
void ThisComputerSection::refresh() {
    accept_->mostrar(model_.aceitarSemPerguntar());
    reveal_->mostrar(model_.revelarAoReceber());
}

}  // namespace quorveline::app
