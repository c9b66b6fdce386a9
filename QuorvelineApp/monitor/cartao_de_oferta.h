#pragma once

#include <QWidget>
#include <string>

#include "QuorvelineApp/monitor/estado_do_monitor.h"

class QAbstractButton;
class QLabel;

namespace quorveline::app {

class ScreenModel;
class VelumbraButton;

// One cable offer with its four answers; in the offer window and in the menu.
class CartaoDeOferta final : public QWidget {
  public:
    CartaoDeOferta(ScreenModel& screen, OfertaDeCabo oferta, QWidget* parent = nullptr);

    const OfertaDeCabo& oferta() const { return oferta_; }
    QLabel* pergunta() const { return pergunta_; }
    VelumbraButton* sempre() const { return sempre_; }
    VelumbraButton* soAgora() const { return soAgora_; }
    VelumbraButton* agoraNao() const { return agoraNao_; }
    QAbstractButton* naoPerguntar() const { return naoPerguntar_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    OfertaDeCabo oferta_;
    QLabel* pergunta_;
    VelumbraButton* sempre_;
    VelumbraButton* soAgora_;
    VelumbraButton* agoraNao_;
    QAbstractButton* naoPerguntar_;
};

// One cable serial's state, with "Tentar de novo" after a failure and
// "Parear…" when the tablet says it is not paired with this computer.
class LinhaDoCabo final : public QWidget {
  public:
    LinhaDoCabo(ScreenModel& screen, std::string serial, EstadoDoCabo estado,
                QWidget* parent = nullptr);

    QString simbolo() const { return simbolo_; }
    QLabel* texto() const { return texto_; }
    // Null when the state offers no button.
    VelumbraButton* botao() const { return botao_; }

  private:
    QString simbolo_;
    QLabel* texto_;
    VelumbraButton* botao_ = nullptr;
};

}  // namespace quorveline::app
