#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include "QuorvelineApp/shell/window_content.h"

class QDialog;
class QLabel;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace quorveline::app {

class AppModel;
class Dot;
class TransferRowView;
class VelumbraButton;

// Every transfer, newest first, and the way to send files to a connected device:
// chosen in a file dialog, dropped on the window, or handed over by the desktop.
class TransfersView final : public QWidget {
  public:
    using Paths = std::vector<std::filesystem::path>;
    struct Seams {
        // The file dialog; empty: a QFileDialog for several existing files.
        std::function<Paths(QWidget*)> chooseFiles;
        // Starts a received file's viewer; empty: xdg-open.
        std::function<void(const std::filesystem::path&)> openFile;
    };

    TransfersView(AppModel& model, Seams seams = {});
    static QWidget* scene(const SceneContext& context);

    // Sends to the one connected device, or asks which when there are several.
    void dispatch(const Paths& files);
    void chooseFiles();
    // Files handed over by the desktop go once a device is connected.
    void consumirArquivosDoFinder();
    // Applies the model's rows now instead of at the next refresh tick.
    void flushRows();

    // The destination line in full, before it is shortened to fit.
    QString destinationText() const;
    VelumbraButton* chooseButton() const { return choose_; }
    QToolButton* folderButton() const { return folder_; }
    bool showingEmpty() const;
    QLabel* emptyHint() const { return emptyHint_; }
    // The device chooser while it shows; null otherwise.
    QDialog* chooser() const { return chooser_; }
    std::vector<TransferRowView*> rows() const;
    bool dropHighlighted() const;

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct ConnectedPeer {
        std::string deviceId;
        std::string name;
    };
    std::vector<ConnectedPeer> connectedPeers() const;
    void refreshDestination();
    void refreshRows();
    void showHighlight(bool on);
    void showChooser(Paths files);
    void rebuildChooser();
    void closeChooser();
    void send(const std::string& deviceId, const Paths& files);

    AppModel& model_;
    Seams seams_;
    Dot* dot_;
    QLabel* destination_;
    QToolButton* folder_;
    VelumbraButton* choose_;
    QStackedWidget* pages_;
    QLabel* emptyHint_;
    QVBoxLayout* list_;
    QWidget* highlight_;
    QLabel* highlightText_;
    QTimer* rowsTimer_;
    std::map<std::string, TransferRowView*> rowViews_;
    // The ids in the order the list shows them.
    std::vector<std::string> laidOut_;
    std::vector<QWidget*> separators_;
    QDialog* chooser_ = nullptr;
    Paths chooserFiles_;
};

}  // namespace quorveline::app
