#pragma once

#include <QWidget>

class QLineEdit;

namespace quorveline::app {

class AppModel;
class ElidedLabel;
class VelumbraButton;
class VelumbraSwitch;

// "Este computador": the announced name, the receive folder, the two receiving
// switches and how to send from the file manager.
class ThisComputerSection final : public QWidget {
  public:
    explicit ThisComputerSection(AppModel& model);

    QLineEdit* nameField() const { return name_; }
    ElidedLabel* folderLabel() const { return folder_; }
    VelumbraSwitch* acceptSwitch() const { return accept_; }
    VelumbraSwitch* revealSwitch() const { return reveal_; }
    // Re-reads the switches, which live in the settings store.
    void refresh();

  private:
    AppModel& model_;
    QLineEdit* name_;
    ElidedLabel* folder_;
    VelumbraSwitch* accept_;
    VelumbraSwitch* reveal_;
};

}  // namespace quorveline::app
