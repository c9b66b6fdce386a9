#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "QuorvelineApp/ports/quick_share_port.h"
#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/views/prompt_frame.h"

class QLabel;
class QListView;

namespace quorveline::app {

class Card;
class NomesDaOferta;
class QuickShare;
class VelumbraButton;

// Asks whether to receive the Quick Share offer the bridge holds: who sends,
// how many files and how large (or which link), the file names, the PIN to
// compare with the phone, and two warnings. Return and closing the window
// decline; it closes itself once nothing is pending. The names sit in a list
// view that draws only the rows in sight, so an offer of tens of thousands of
// files shows as quickly as one of a few.
class QuickShareConfirmationView final : public PromptFrame, public ClosedByUser {
  public:
    static constexpr int kListHeight = 140;
    // The rows the list keeps in sight when the window lacks room for all of it.
    static constexpr int kLeastRows = 3;

    QuickShareConfirmationView(QuickShare& quickShare, std::function<void()> dismiss);
    static QWidget* scene(const SceneContext& context);

    bool closedByUser() override;

    Card* pinCard() const { return pinCard_; }
    QLabel* pin() const { return pin_; }
    Card* listCard() const { return listCard_; }
    QListView* list() const { return list_; }
    // The number of names listed, and one of them as its row shows it: on one
    // line, shortened in the middle to the list's width.
    int fileCount() const;
    QString shownFileName(int row) const;
    VelumbraButton* recusar() const { return recusar_; }
    VelumbraButton* receber() const { return receber_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    void answer(bool accept);
    void setFiles(const NomesDeArquivos& names);

    QuickShare& quickShare_;
    std::function<void()> dismiss_;
    std::optional<std::string> shownId_;
    Card* pinCard_;
    QLabel* pin_;
    Card* listCard_;
    QListView* list_;
    NomesDaOferta* names_;
    VelumbraButton* recusar_;
    VelumbraButton* receber_;
};

}  // namespace quorveline::app
