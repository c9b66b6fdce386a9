#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineCore/common/uuid.h"

class QLabel;

namespace quorveline::app {

class ScreenModel;
class Tile;
class VelumbraButton;

// Asks whether a tablet may become this computer's monitor. It answers only for
// the request it shows: when a newer request replaces it, the buttons stay off
// for a second, so a click aimed at the earlier one admits nothing. Return,
// Escape and closing the window decline; it closes itself once nothing waits.
class ScreenConsentView final : public QWidget, public ClosedByUser {
  public:
    static constexpr int kGuardaMs = 1000;

    ScreenConsentView(ScreenModel& screen, std::function<void()> dismiss);
    static QWidget* scene(const SceneContext& context);

    bool closedByUser() override;

    Tile* tile() const { return tile_; }
    QLabel* titulo() const { return titulo_; }
    QLabel* corpo() const { return corpo_; }
    QLabel* aparelho() const { return aparelho_; }
    VelumbraButton* recusar() const { return recusar_; }
    VelumbraButton* permitir() const { return permitir_; }
    bool mostrandoVazio() const { return vazio_->isVisible(); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void refresh();
    void responder(bool permitir);

    ScreenModel& screen_;
    std::function<void()> dismiss_;
    std::optional<Uuid> mostrado_;
    QWidget* vazio_;
    QWidget* pedido_;
    Tile* tile_;
    QLabel* titulo_;
    QLabel* corpo_;
    QLabel* aparelho_;
    VelumbraButton* recusar_;
    VelumbraButton* permitir_;
    QTimer guarda_;
};

}  // namespace quorveline::app
