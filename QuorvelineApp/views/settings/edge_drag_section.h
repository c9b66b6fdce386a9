#pragma once

#include <functional>
#include <map>
#include <string>

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quorveline::app {

class AppModel;
class VelumbraButton;
class VelumbraSwitch;

// "Arrastar entre telas": how edge drag works, the arrangement window and the
// per-device switches of the devices that can take part.
class EdgeDragSection final : public QWidget {
  public:
    // `abrirJanela` opens a window scene by id (brought to the front).
    EdgeDragSection(AppModel& model, std::function<void(const std::string&)> abrirJanela);

    VelumbraButton* arrangeButton() const { return arrange_; }
    VelumbraSwitch* deviceSwitch(const std::string& deviceId) const;
    // The sentence shown when no device can drag; null while rows show.
    QLabel* emptySentence() const;
    bool showingDevices() const;
    void refresh();

  private:
    void rebuild();

    AppModel& model_;
    std::function<void(const std::string&)> abrirJanela_;
    VelumbraButton* arrange_;
    QWidget* devices_;
    QVBoxLayout* deviceRows_;
    QLabel* empty_;
    std::map<std::string, VelumbraSwitch*> deviceSwitches_;
};

}  // namespace quorveline::app
