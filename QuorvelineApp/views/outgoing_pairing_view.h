#pragma once

#include <functional>

#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/views/prompt_frame.h"

class QLabel;

namespace quorveline::app {

class AppModel;
class VelumbraButton;

// Follows this computer's invitation to another: the code to compare there, the
// progress, and one button that cancels or, once over, closes. Closing the
// window does what the button does.
class OutgoingPairingView final : public PromptFrame, public ClosedByUser {
  public:
    OutgoingPairingView(AppModel& model, std::function<void()> dismiss);
    static QWidget* scene(const SceneContext& context);

    bool closedByUser() override;
    VelumbraButton* button() const { return button_; }
    QLabel* codeLabel() const { return code_; }
    QLabel* statusLabel() const { return status_; }

  private:
    void refresh();
    void finish();

    AppModel& model_;
    std::function<void()> dismiss_;
    QLabel* code_;
    QLabel* status_;
    VelumbraButton* button_;
};

}  // namespace quorveline::app
