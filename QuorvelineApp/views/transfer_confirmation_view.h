#pragma once

#include <QTimer>
#include <functional>
#include <optional>

#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/views/prompt_frame.h"
#include "QuorvelineCore/transfer/transfer_coordinator.h"

class QLabel;
class QListView;

namespace quorveline::app {

class AppModel;
class OfferFilesModel;
class VelumbraButton;

// Asks whether to receive the file offer at the head of the model's queue:
// who sends, how many files and bytes, every file with its size, and where
// they go. A different offer taking its place holds "Receber" back a second.
class TransferConfirmationView final : public PromptFrame, public ClosedByUser {
  public:
    static constexpr int kGuardMs = 1000;
    static constexpr int kListHeight = 140;
    // The rows the list keeps in sight when the window lacks room for all of it.
    static constexpr int kLeastRows = 3;

    TransferConfirmationView(AppModel& model, std::function<void()> dismiss);
    ~TransferConfirmationView() override;
    static QWidget* scene(const SceneContext& context);

    bool closedByUser() override;

    VelumbraButton* recusar() const { return recusar_; }
    VelumbraButton* receber() const { return receber_; }
    QListView* list() const { return list_; }
    QLabel* destination() const { return destination_; }
    QTimer& guard() { return guard_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    void answer(bool accept);

    AppModel& model_;
    std::function<void()> dismiss_;
    std::optional<std::string> shownId_;
    OfferFilesModel* files_;
    QListView* list_;
    QLabel* destination_;
    VelumbraButton* recusar_;
    VelumbraButton* receber_;
    QTimer guard_;
};

}  // namespace quorveline::app
