#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/views/settings/language_section.h"
#include "QuorvelineApp/views/settings/screen_section.h"

class QScrollArea;

namespace quorveline::app {

class AppModel;
class ClipboardSection;
class EdgeDragSection;
class IdentitySection;
class NetworkSection;
class PairedDevicesSection;
class QuickShareSection;
class SettingsSection;
class ThisComputerSection;

// The settings window: nine titled cards in a fixed order in a vertical
// scroll, 460 wide, as tall as its content within the screen (at least 420).
class SettingsView final : public QWidget {
  public:
    struct Seams {
        LanguageSection::Seams language;
        ScreenSection::Seams screen;
        // Opens a window scene; empty: the model's window opener.
        std::function<void(const std::string&)> abrirJanela;
    };

    static constexpr int kWidth = 460;
    static constexpr int kMinimumHeight = 420;

    explicit SettingsView(AppModel& model, Seams seams = {});
    static QWidget* scene(const SceneContext& context);

    // The sections' titles, top to bottom.
    std::vector<QString> titles() const;
    QScrollArea* scroll() const { return scroll_; }
    ThisComputerSection* thisComputer() const { return thisComputer_; }
    LanguageSection* language() const { return language_; }
    QuickShareSection* quickShare() const { return quickShare_; }
    ScreenSection* screenSection() const { return screen_; }
    ClipboardSection* clipboard() const { return clipboard_; }
    EdgeDragSection* edgeDrag() const { return edgeDrag_; }
    PairedDevicesSection* pairedDevices() const { return paired_; }
    IdentitySection* identity() const { return identity_; }
    NetworkSection* network() const { return network_; }

    QSize sizeHint() const override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // What lives in the settings store rather than the model's signals.
    void reler();

    AppModel& model_;
    QScrollArea* scroll_;
    QWidget* page_;
    std::vector<SettingsSection*> sections_;
    ThisComputerSection* thisComputer_;
    LanguageSection* language_;
    QuickShareSection* quickShare_;
    ScreenSection* screen_;
    ClipboardSection* clipboard_;
    EdgeDragSection* edgeDrag_;
    PairedDevicesSection* paired_;
    IdentitySection* identity_;
    NetworkSection* network_;
};

}  // namespace quorveline::app
