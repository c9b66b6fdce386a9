#pragma once

#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace quorveline::app {

class Card;
class Tile;
class VelumbraButton;

// The frame every prompt shares: a fixed-width column on the window background
// that shows either its empty text alone or the content (a header with a tile,
// title and subtitle, then the prompt's own rows and buttons). Its buttons are
// never default buttons and no key but Escape answers.
class PromptFrame : public QWidget {
  public:
    PromptFrame(int width, const QString& emptyText, QWidget* parent = nullptr);

    // Content column: add the prompt's rows here, under the header.
    QVBoxLayout* content() const { return content_; }
    void setHeader(const QString& symbol, const QString& title, const QString& subtitle);
    // Shows the content, or the empty text when `empty`.
    void showEmpty(bool empty);
    bool showingEmpty() const { return empty_; }

    // A row of buttons: the refusing one first (it takes the focus and Escape).
    QHBoxLayout* addButtonRow();
    VelumbraButton* makeButton(const QString& title, int emphasis, double height,
                               std::function<void()> action);
    // Escape runs this while the content shows.
    void setEscape(std::function<void()> action) { escape_ = std::move(action); }

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* emptyLabel() const { return emptyLabel_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QWidget* emptyPage_;
    QWidget* contentPage_;
    QLabel* emptyLabel_;
    QVBoxLayout* content_;
    Tile* tile_;
    QLabel* title_;
    QLabel* subtitle_;
    bool empty_ = false;
    std::function<void()> escape_;
};

}  // namespace quorveline::app
