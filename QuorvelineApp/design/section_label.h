#pragma once

#include <QLabel>

namespace quorveline::app {

// A section's caption: upper case, small, spaced out, tertiary.
class SectionLabel : public QLabel {
  public:
    explicit SectionLabel(const QString& text, QWidget* parent = nullptr);
};

}  // namespace quorveline::app
