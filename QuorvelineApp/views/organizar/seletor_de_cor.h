#pragma once

// Picking an edge's colour: a pill button showing the edge and its colour,
// which opens a popup of the eight colours; the current one carries a ring.

#include <functional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "QuorvelineApp/views/organizar/botao_redondo.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"

class QAbstractButton;

namespace quorveline::app {

class SeletorDeCor final : public QWidget {
  public:
    using Escolher = std::function<void(CorDaBorda)>;
    SeletorDeCor(CorDaBorda atual, Escolher escolher, QWidget* parent = nullptr);
    CorDaBorda atual() const { return atual_; }
    // The eight swatches in their fixed order.
    const std::vector<QAbstractButton*>& amostras() const { return amostras_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CorDaBorda atual_;
    std::vector<QAbstractButton*> amostras_;
};

class BotaoDaCorDaBorda final : public BotaoRedondo {
  public:
    using Escolher = std::function<void(CorDaBorda)>;
    BotaoDaCorDaBorda(DragSide borda, CorDaBorda cor, Escolher escolher, QWidget* parent = nullptr);
    DragSide borda() const { return borda_; }
    CorDaBorda cor() const { return cor_; }
    void setCor(CorDaBorda cor);
    // The open popup; null while closed.
    SeletorDeCor* seletor() const { return seletor_; }
    void abrir();

  protected:
    QSize tamanhoDoConteudo() const override;
    void desenharConteudo(QPainter& painter, const QRectF& area) override;

  private:
    void nomear();

    DragSide borda_;
    CorDaBorda cor_;
    Escolher escolher_;
    QPointer<SeletorDeCor> seletor_;
};

}  // namespace quorveline::app
