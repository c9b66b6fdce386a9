#pragma once

#include <map>
#include <string>

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quorveline::app {

class AppModel;
class VelumbraSwitch;

// "Área de transferência": the universal clipboard, the per-device switches and
// the hot key with its error.
class ClipboardSection final : public QWidget {
  public:
    explicit ClipboardSection(AppModel& model);

    VelumbraSwitch* universalSwitch() const { return universal_; }
    VelumbraSwitch* hotKeySwitch() const { return hotKey_; }
    // The per-device switch; null when the device has no row.
    VelumbraSwitch* deviceSwitch(const std::string& deviceId) const;
    QLabel* explanation() const { return explanation_; }
    QLabel* hotKeyError() const { return error_; }
    void refresh();

  private:
    void rebuildDevices();

    AppModel& model_;
    VelumbraSwitch* universal_;
    QLabel* explanation_;
    QWidget* devices_;
    QVBoxLayout* deviceRows_;
    std::map<std::string, VelumbraSwitch*> deviceSwitches_;
    VelumbraSwitch* hotKey_;
    QLabel* error_;
};

}  // namespace quorveline::app
