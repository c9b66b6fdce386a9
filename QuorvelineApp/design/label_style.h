#pragma once

#include <QLabel>
#include <QString>

#include "QuorvelineApp/design/heights_by_width.h"
#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {

// Sets the colour a label draws its text in.
void setTextColor(QLabel& label, const QColor& colour);

// A label that measures its wrapped text once for each width a layout asks
// about, instead of at every pass of the layouts around it.
class TextLabel : public QLabel {
  public:
    using QLabel::QLabel;
    int heightForWidth(int width) const override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    mutable HeightsByWidth heights_;
};

// A plain-text label in a font and colour; never interprets markup, so a name
// from a device cannot restyle the view.
QLabel* makeLabel(const QString& text, const VelumbraFont& font, const QColor& colour,
                  QWidget* parent = nullptr);

// A one-line label that shortens its text in the middle to fit its width.
class ElidedLabel : public QLabel {
  public:
    ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refit();
    QString full_;
    Qt::TextElideMode mode_;
};

}  // namespace quorveline::app
