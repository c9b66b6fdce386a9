#pragma once

#include <functional>
#include <string>

#include <QString>
#include <QWidget>

#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_tokens.h"

class QLabel;
class QLayout;
class QVBoxLayout;

namespace quorveline::app {

class Card;
class VelumbraSwitch;

// A titled card of the settings window: the section's caption above a card
// whose content gets 16.8 of padding.
class SettingsSection final : public QWidget {
  public:
    SettingsSection(const QString& title, QWidget* content, QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    QWidget* content() const { return content_; }

  private:
    QString title_;
    QWidget* content_;
};

// A section's content: a leading-aligned vertical stack with the given spacing.
QVBoxLayout* settingsStack(QWidget& content, double spacing);

// A text that wraps onto as many lines as it needs, never interpreted as markup.
QLabel* wrappedText(const QString& text, const VelumbraFont& font, const QColor& colour);

// The 1-point separator of the cards, tinted Neutral 900.
QWidget* settingsDivider();

// A kit button of a fixed width, or its title's when wider, that runs `action`
// when clicked.
VelumbraButton* settingsButton(const QString& title, VelumbraButton::Emphasis emphasis,
                               double height, int width, std::function<void()> action);

// The identity rows: a 128-wide label column, then the value in a selectable
// monospaced text that the user can copy.
QWidget* labeledRow(const QString& label, const QString& value);

// Removes and deletes every item of a layout (and its widgets).
void clearLayout(QLayout& layout);

// A small switch named after a device (its name kept on one line) that runs
// `toggled` with the new state.
VelumbraSwitch* makeDeviceSwitch(const std::string& displayName, std::function<void(bool)> toggled);

}  // namespace quorveline::app
