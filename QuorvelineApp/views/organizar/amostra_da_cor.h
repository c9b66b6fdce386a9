#pragma once

// An edge colour shown as a filled disc with a thin dark ring, so that even
// white shows against a light or dark background.

#include <QColor>
#include <QWidget>

#include "QuorvelineCore/protocol/edge_vocabulary.h"

class QPainter;

namespace quorveline::app {

QColor corNaTela(CorDaBorda cor);

class AmostraDaCor final : public QWidget {
  public:
    AmostraDaCor(CorDaBorda cor, double diametro, QWidget* parent = nullptr);
    CorDaBorda cor() const { return cor_; }
    void setCor(CorDaBorda cor);
    static void desenhar(QPainter& painter, const QRectF& circulo, CorDaBorda cor);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CorDaBorda cor_;
};

}  // namespace quorveline::app
