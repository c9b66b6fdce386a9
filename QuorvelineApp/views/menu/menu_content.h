#pragma once

#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "QuorvelineApp/views/menu/menu_actions.h"

class QVBoxLayout;
class QLabel;

namespace quorveline::app {

class ActiveTransferRow;
class AppModel;
class Dot;
class MenuItemButton;
class MonitorBlock;
class Tile;

// What the tray icon's popup shows: one 340 px column of the service's state,
// the send button, transfers, the clipboard, and the action rows. It keeps no
// state of its own: every change of the model rebuilds the sections, except
// progress, which moves its rows in place at most 20 times a second.
class MenuContent : public QWidget {
  public:
    static constexpr int kWidth = 340;
    static constexpr int kProgressIntervalMs = 50;

    MenuContent(AppModel& model, MenuActions actions, QWidget* parent = nullptr);
    ~MenuContent() override;

    // The files chosen to send: one device sends them at once, several hand
    // them to the transfers window, none drops them.
    void dispatch(const std::vector<std::filesystem::path>& files);
    void chooseFiles();

    // Tests and benches read what the column holds.
    QWidget* section(const QString& name) const;
    const std::map<std::string, ActiveTransferRow*>& activeRows() const { return active_; }
    MenuItemButton* row(const QString& title) const;
    QString headerTitle() const;
    QString headerStatus() const;
    QString headerSymbol() const;
    int progressRepaints() const { return progressRepaints_; }

    // Rebuilds every section from the model (on opening, for state without signals).
    void rebuild();

  private:
    void onTransfers();
    void moveProgress();
    QWidget* makeHeader();
    QWidget* makeCableSection();
    QWidget* makeSendButton();
    QWidget* makeActiveSection();
    QWidget* makeClipboardSection();
    QWidget* makeRecentSection();
    QWidget* makeFooter();
    MenuItemButton* clipboardRow();
    MenuItemButton* mirrorRow(bool camera);
    MenuItemButton* addRow(QVBoxLayout* layout, const QString& symbol, const QString& title,
                           std::function<void()> action);
    void open(const std::string& sceneId);
    std::string transfersShape() const;
    std::string cableShape() const;

    AppModel& model_;
    MenuActions actions_;
    QVBoxLayout* column_;
    std::map<QString, QWidget*> sections_;
    std::map<std::string, ActiveTransferRow*> active_;
    std::string shape_;
    std::string cableShape_;
    QTimer progressTimer_;
    Tile* tile_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QString symbol_;
    int progressRepaints_ = 0;
};

}  // namespace quorveline::app
