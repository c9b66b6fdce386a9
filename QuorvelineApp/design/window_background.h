#pragma once

class QWidget;

namespace quorveline::app {

// Puts the design's window background behind a window's root widget, edge to
// edge, and the light text colours in its palette.
void velumbraWindow(QWidget& root);

}  // namespace quorveline::app
