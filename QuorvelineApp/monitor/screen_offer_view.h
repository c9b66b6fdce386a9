#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "QuorvelineApp/monitor/estado_do_monitor.h"
#include "QuorvelineApp/shell/window_content.h"

class QVBoxLayout;

namespace quorveline::app {

class CartaoDeOferta;
class ScreenModel;

// The window of one cable offer, the serial the model put in `ofertaNaJanela`.
// Escape is "Agora não"; closing the window answers nothing, so the offer stays
// in the menu and in its notification. It closes itself once the offer is gone.
class ScreenOfferView final : public QWidget {
  public:
    ScreenOfferView(ScreenModel& screen, std::function<void()> dismiss);
    static QWidget* scene(const SceneContext& context);

    CartaoDeOferta* cartao() const { return cartao_; }
    bool mostrandoVazio() const { return vazio_->isVisible(); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::optional<OfertaDeCabo> oferta() const;
    void refresh();

    ScreenModel& screen_;
    std::function<void()> dismiss_;
    QWidget* vazio_;
    QWidget* conteudo_;
    QVBoxLayout* coluna_;
    CartaoDeOferta* cartao_ = nullptr;
};

}  // namespace quorveline::app
