#pragma once

#include <QWidget>

namespace quorveline::app {

class AppModel;
class VelumbraSwitch;

// "Quick Share": receiving from any Android phone, switched on and off at once.
class QuickShareSection final : public QWidget {
  public:
    explicit QuickShareSection(AppModel& model);
    VelumbraSwitch* toggle() const { return switch_; }
    void refresh();

  private:
    AppModel& model_;
    VelumbraSwitch* switch_;
};

}  // namespace quorveline::app
