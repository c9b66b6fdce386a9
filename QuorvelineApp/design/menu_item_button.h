#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QMenu>
#include <QPointer>

namespace quorveline::app {

// A menu row: a symbol and a title at the leading edge of a 30 px row, with the
// raised fill while pressed and no hover or disabled look. A trailing text that
// does not fit beside the title goes on a line of its own under it, and the row
// grows. With a submenu, a click opens it under the row instead of clicking.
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

    // Whether the trailing text sits under the title at the row's present width.
    bool trailingBelow() const { return trailingBelow(width()); }
    // The width and height the row needs to show its texts whole as they are
    // arranged now.
    int wholeTextWidth() const;
    int wholeTextHeight() const { return heightFor(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void openSubmenu();
    bool trailingBelow(int width) const;
    int titleWidth() const;
    int trailingWidth() const;
    int heightFor(int width) const;

    QString symbol_;
    QString trailing_;
    QColor trailingColour_;
    QPointer<QMenu> submenu_;
};

}  // namespace quorveline::app
