#pragma once

#include <QLayout>
#include <vector>

namespace quorveline::app {

// A row of widgets, top-aligned, that stand one under the other (each as wide
// as the row, up to its own maximum, leading-aligned) where the row is
// narrower than what they take side by side: a window on a narrow screen
// reflows its content instead of scrolling sideways. Its height follows its
// width, as its widgets' heights follow theirs.
class ReflowingRow final : public QLayout {
  public:
    explicit ReflowingRow(int spacing, QWidget* parent = nullptr);
    ~ReflowingRow() override;

    // Adds a widget that takes at least `leastInRow` beside the others, and
    // `stretch` shares of the width the row has past them.
    void addWidget(QWidget* widget, int leastInRow, int stretch);
    // Whether the widgets stand side by side in a row that wide (margins
    // included).
    bool sideBySideAt(int width) const;
    // The least width (margins included) at which they stand side by side.
    int sideBySideWidth() const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

  private:
    struct Entry {
        QLayoutItem* item;
        int leastInRow;
        int stretch;
    };
    // Each item's rectangle in `area` (laid out from its top; its height is not
    // read), and the height they take.
    int place(const QRect& area, std::vector<QRect>* rects) const;

    std::vector<Entry> entries_;
    // The last height asked for, by its width: layouts around it ask often.
    mutable int heightsWidth_ = -1;
    mutable int heightAtWidth_ = 0;
};

}  // namespace quorveline::app
