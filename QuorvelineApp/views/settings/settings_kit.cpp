/*
 * Supplies the shared building blocks of the settings cards: the titled card, stacks, texts,
 * dividers, buttons and rows. Most of these functions return a widget without a parent, which
 * becomes owned once the caller puts it in a layout that belongs to a widget. Sections that
 * rebuild their rows empty the old ones with clearLayout() before adding new ones.
 */
#include "QuorvelineApp/views/settings/settings_kit.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "QuorvelineApp/design/card.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/section_label.h"
#include "QuorvelineApp/design/velumbra_switch.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

// The content is reparented into the card, so this section owns it from here on and content_ is a
// plain pointer to it.
SettingsSection::SettingsSection(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), title_(title), content_(content) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(qRound(Velumbra::Space::s3));
    stack->addWidget(new SectionLabel(title));
    auto* card = new Card(Velumbra::Space::s6);
    card->contentLayout()->addWidget(content);
    stack->addWidget(card);
}

// Installs the layout on the widget itself, so content must not have a layout yet: Qt refuses a
// second one.
QVBoxLayout* settingsStack(QWidget& content, double spacing) {
    auto* stack = new QVBoxLayout(&content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(qRound(spacing));
    stack->setAlignment(Qt::AlignTop);
    return stack;
}

QLabel* wrappedText(const QString& text, const VelumbraFont& font, const QColor& colour) {
    QLabel* label = makeLabel(text, font, colour);
    // Word wrap makes the label's height follow its width; the layouts ask for it.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QWidget* settingsDivider() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    // The Window colour set below is painted only because auto-fill is on; a plain widget would
    // otherwise show its parent's background.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Velumbra::Neutral::s900);
    line->setPalette(palette);
    return line;
}

// The larger of the two widths wins: asked for 110 with a title needing 134, the button is 134
// wide; with one needing 90 it stays 110. The action must not be empty, and what it captures must
// live as long as the button.
VelumbraButton* settingsButton(const QString& title, VelumbraButton::Emphasis emphasis,
                               double height, int width, std::function<void()> action) {
    auto* button = new VelumbraButton(title, emphasis, height);
    // Wider when the title needs it (longer in some languages).
    button->setFixedWidth(std::max(width, button->sizeHint().width()));
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [action = std::move(action)] { action(); });
    return button;
}

QWidget* labeledRow(const QString& label, const QString& value) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(qRound(Velumbra::Space::s3));
    QLabel* caption = makeLabel(label, Velumbra::Typography::meta, Velumbra::Text::tertiary);
    caption->setFixedWidth(128);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(caption, 0, Qt::AlignTop);
    QLabel* text = makeLabel(value, {11.5, QFont::Normal}, Velumbra::Text::secondary);
    // Replaces the font makeLabel() was given with the monospaced one of the same size.
    text->setFont(velumbraFontAt(11.5, QFont::Normal, true));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setWordWrap(true);
    text->setObjectName(QStringLiteral("valor"));
    layout->addWidget(text, 1, Qt::AlignTop);
    return row;
}

void clearLayout(QLayout& layout) {
    while (QLayoutItem* item = layout.takeAt(0)) {
        // Later: the click that led here may still be running in one of them.
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so the old widget is hidden now; otherwise it
            // could show next to the rows that replace it.
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* inner = item->layout())
            clearLayout(*inner);
        // takeAt() hands the item over, so it is freed here. For a nested layout the item is the
        // layout itself, already emptied by the recursive call; for a widget it is only the
        // wrapper.
        delete item;
    }
}

VelumbraSwitch* makeDeviceSwitch(const std::string& displayName,
                                 std::function<void(bool)> toggled) {
    auto* toggle = new VelumbraSwitch(textoDeUmaLinha(displayName), Velumbra::Typography::meta,
                                      Velumbra::Text::secondary, VelumbraSwitch::Size::small);
    toggle->setWrapping(false);
    // toggled also fires when setChecked() changes the state in code, so the callback is not
    // limited to clicks.
    QObject::connect(toggle, &QAbstractButton::toggled, toggle, std::move(toggled));
    return toggle;
}

}  // namespace quorveline::app
