#pragma once

#include <QColor>
#include <QWidget>

namespace quorveline::app {

// A square raised tile with a symbol at 0.45 of its size, in a tint.
class Tile : public QWidget {
  public:
    Tile(const QString& symbol, double size, const QColor& tint, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, const QColor& tint);
    QString symbol() const { return symbol_; }
    QColor tint() const { return tint_; }
    // The symbol's size in pixels.
    int glyphSize() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString symbol_;
    double size_;
    QColor tint_;
};

}  // namespace quorveline::app
