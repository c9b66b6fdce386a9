#pragma once

#include <QWidget>

class QVBoxLayout;

namespace quorveline::app {

// A surface with a thin border around content: the content gets `padding` on
// every side and the card's full width. Add children to layout().
class Card : public QWidget {
  public:
    explicit Card(double padding, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return layout_; }

    // As tall as the content needs at the card's present width.
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QVBoxLayout* layout_;
};

}  // namespace quorveline::app
