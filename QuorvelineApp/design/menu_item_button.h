#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QMenu>
#include <QPointer>

namespace quorveline::app {

// A menu row: a symbol and a title at the leading edge of a 30 px row, with the
// raised fill while pressed and no hover or disabled look. With a submenu, a
// click opens it under the row instead of clicking.
class MenuItemButton : public QAbstractButton {
    Q_OBJECT

  public:
    static constexpr int kHeight = 30;

    MenuItemButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    QString symbol() const { return symbol_; }
    // A text pushed to the trailing end of the row (a count), empty for none.
    void setTrailingText(const QString& text, const QColor& colour);
    QString trailingText() const { return trailing_; }
    // The submenu the row opens; the row keeps no ownership.
    void setSubmenu(QMenu* menu);
    QMenu* submenu() const { return submenu_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void openSubmenu();

    QString symbol_;
    QString trailing_;
    QColor trailingColour_;
    QPointer<QMenu> submenu_;
};

}  // namespace quorveline::app
