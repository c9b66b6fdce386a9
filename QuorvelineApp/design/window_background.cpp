/*
 * Edits a copy of the root's own palette, so roles not named here keep their colours.
 */
#include "QuorvelineApp/design/window_background.h"

#include <QPalette>
#include <QWidget>

#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {

void velumbraWindow(QWidget& root) {
    QPalette palette = root.palette();
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, Velumbra::Surface::background.qcolor());
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, Velumbra::Text::primary.qcolor());
    palette.setColor(QPalette::ToolTipBase, Velumbra::Surface::surface.qcolor());
    palette.setColor(QPalette::ToolTipText, Velumbra::Text::primary.qcolor());
    root.setPalette(palette);
    // Makes Qt fill the widget with its Window colour before painting, which a plain child widget
    // would not do by itself.
    root.setAutoFillBackground(true);
}

}  // namespace quorveline::app
