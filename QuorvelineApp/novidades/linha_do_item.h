#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QTextLayout;

namespace quorveline::app {

// One item of the release notes: its lead-in (semibold, in its own colour) and a
// blank, then its text, wrapping as one paragraph. The text is laid out as plain
// characters with format ranges: nothing in the document is ever read as markup.
class LinhaDoItem final : public QWidget {
    Q_OBJECT

  public:
    LinhaDoItem(const QString& destaque, const QString& texto, const QFont& font,
                const QColor& corDoDestaque, const QColor& corDoTexto, QWidget* parent = nullptr);

    // The paragraph as drawn: the lead-in and a blank (when there is one), then the text.
    const QString& text() const { return text_; }
    // How many characters at the start are the lead-in and its blank.
    int destaqueLength() const { return destaqueLength_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Lays the paragraph out at `width`; answers its height.
    int layOut(QTextLayout& layout, int width) const;

    QString text_;
    int destaqueLength_;
    QFont font_;
    QColor corDoDestaque_;
    QColor corDoTexto_;
};

}  // namespace quorveline::app
