#pragma once

#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/views/prompt_frame.h"
#include "QuorvelineCore/session/pending_pairing.h"

class QLabel;

namespace quorveline::app {

class AppModel;
class VelumbraButton;

// Asks the user to authorise the pairing request at the head of the model's
// queue, with the value both sides compare. It follows the model: a request
// that leaves shows the next (its "Autorizar" held back for a second, so a
// click meant for one request never answers another) or closes the window.
class PairingConfirmationView final : public PromptFrame, public ClosedByUser {
  public:
    static constexpr int kGuardMs = 1000;

    PairingConfirmationView(AppModel& model, std::function<void()> dismiss);
    static QWidget* scene(const SceneContext& context);

    bool closedByUser() override;

    // For tests.
    VelumbraButton* recusar() const { return recusar_; }
    VelumbraButton* autorizar() const { return autorizar_; }
    QLabel* codeLabel() const { return code_; }
    QLabel* deviceIdLabel() const { return deviceId_; }
    QLabel* warningLabel() const { return warning_; }
    QTimer& guard() { return guard_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    void answer(bool accept);

    AppModel& model_;
    std::function<void()> dismiss_;
    std::optional<PendingPairing> shown_;
    QLabel* code_;
    QLabel* warning_;
    QLabel* deviceId_;
    VelumbraButton* recusar_;
    VelumbraButton* autorizar_;
    QTimer guard_;
    bool hasIdentity_ = false;
};

}  // namespace quorveline::app
