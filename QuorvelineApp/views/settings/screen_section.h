#pragma once

#include <functional>
#include <map>
#include <string>

#include <QWidget>

class QAbstractButton;
class QVBoxLayout;

namespace quorveline {
struct TrustedPeer;
}

namespace quorveline::app {

class AppModel;
class ListaDePermissoes;
class ScreenModelPort;
class VelumbraButton;
class VelumbraSwitch;

// "Quorveline Screen": the permission steps, touch control, each paired Android
// device's display mode and cable behaviour, the serials that no longer ask on
// the cable, and the diagnostics file.
class ScreenSection final : public QWidget {
  public:
    struct Seams {
        // Whether this computer runs on a battery of its own.
        std::function<bool()> ehNotebook;
    };

    ScreenSection(AppModel& model, Seams seams);

    ListaDePermissoes* permissions() const { return permissions_; }
    VelumbraSwitch* touchSwitch() const { return touch_; }
    bool showingTablets() const;
    bool showingIgnored() const;
    // The tablet's mode button ("Estender" 0, "Espelhar" 1); null without one.
    QAbstractButton* modeButton(const std::string& deviceId, int index) const;
    VelumbraSwitch* autoSwitch(const std::string& deviceId) const;
    VelumbraButton* forgetCableButton(const std::string& deviceId) const;
    // The ignored serials as listed, and each one's button.
    std::vector<std::string> ignoredShown() const;
    VelumbraButton* askAgainButton(const std::string& serial) const;
    VelumbraButton* diagnosticsButton() const { return diagnostics_; }
    void refresh();

  private:
    QWidget* tabletBlock(const TrustedPeer& peer);

    AppModel& model_;
    ScreenModelPort& screen_;
    Seams seams_;
    ListaDePermissoes* permissions_;
    VelumbraSwitch* touch_;
    QWidget* tablets_;
    QVBoxLayout* tabletRows_;
    QWidget* ignored_;
    QVBoxLayout* ignoredRows_;
    VelumbraButton* diagnostics_;
    std::map<std::string, std::pair<QAbstractButton*, QAbstractButton*>> modeButtons_;
    std::map<std::string, VelumbraSwitch*> autoSwitches_;
    std::map<std::string, VelumbraButton*> forgetButtons_;
    std::vector<std::string> ignoredShown_;
    std::map<std::string, VelumbraButton*> askAgainButtons_;
};

}  // namespace quorveline::app
