/*
 * Declares a widget that shows one TransferRow and reports what the person does with it through
 * callbacks, so the row itself needs no access to the model. The owner hands over the Actions
 * once, at construction, and calls setRow() whenever the data changes. The widgets returned by the
 * getters are children of the row and go when it goes.
 */
#pragma once

#include <functional>

#include <QWidget>

#include "QuorvelineApp/model/app_model_rows.h"

class QLabel;
class QToolButton;

namespace quorveline::app {

class ElidedLabel;
class ProgressBar;

// One transfer in the transfers window. Updated in place as the transfer moves,
// so progress never rebuilds the list.
class TransferRowView final : public QWidget {
  public:
    // Any of these may be left empty, as the row tests each one before calling it. dismiss
    // receives nothing, so the owner has to bind the transfer's id into it; the other three
    // receive the path of the saved file.
    struct Actions {
        std::function<void()> dismiss;
        std::function<void(const std::filesystem::path&)> open;
        std::function<void(const std::filesystem::path&)> reveal;
        std::function<void(const std::string&)> copyPath;
    };

    TransferRowView(const TransferRow& row, Actions actions, QWidget* parent = nullptr);
    void setRow(const TransferRow& row);
    const TransferRow& row() const { return row_; }

    static QString progressLabel(std::int64_t done, std::int64_t total);
    static QString completedLabel(const std::optional<std::string>& savedAs,
                                  const std::string& title);
    static double fraction(std::int64_t done, std::int64_t total);

    QLabel* statusLabel() const { return status_; }
    ElidedLabel* titleLabel() const { return title_; }
    ProgressBar* progressBar() const { return bar_; }
    QToolButton* revealButton() const { return reveal_; }
    QToolButton* dismissButton() const { return dismiss_; }
    // The context menu's entries, in order ("" for a divider).
    QStringList menuEntries() const;
    void triggerMenuEntry(const QString& text);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    std::optional<std::filesystem::path> fileUrl() const;

    // The row last painted, which setRow() compares with the new one to decide how much to redraw.
    TransferRow row_;
    Actions actions_;
    QLabel* icon_;
    ElidedLabel* title_;
    ProgressBar* bar_;
    QLabel* status_;
    QToolButton* reveal_;
    QToolButton* dismiss_;
};

}  // namespace quorveline::app
