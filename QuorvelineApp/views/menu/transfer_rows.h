#pragma once

#include <QWidget>
#include <functional>

#include "QuorvelineApp/model/app_model_rows.h"
#include "QuorvelineApp/views/menu/menu_actions.h"

class QLabel;

namespace quorveline::app {

class ElidedLabel;
class ProgressBar;

// One transfer in progress: its title and percentage over a progress bar.
// Updated in place as bytes arrive.
class ActiveTransferRow : public QWidget {
  public:
    explicit ActiveTransferRow(const TransferRow& row, QWidget* parent = nullptr);
    void update(const TransferRow& row);
    QString percent() const;
    double fraction() const;

  private:
    ElidedLabel* title_;
    QLabel* percent_;
    ProgressBar* bar_;
};

// One finished transfer; a row with a received file opens it on click (or
// shows it in the file manager), with a context menu to open, reveal or copy
// its path.
class RecentRow : public QWidget {
  public:
    RecentRow(const TransferRow& row, const MenuActions& actions, QWidget* parent = nullptr);

    bool openable() const;
    QString icon() const { return icon_; }
    // Opens the file; a program or launcher is only ever shown, never run.
    void abrir();
    void revelar();
    void copiarCaminho();

    // Files that run something when opened: shown in the file manager instead.
    static bool executavel(const std::filesystem::path& file);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    TransferRow row_;
    const MenuActions& actions_;
    QString icon_;
    bool hovering_ = false;
};

}  // namespace quorveline::app
