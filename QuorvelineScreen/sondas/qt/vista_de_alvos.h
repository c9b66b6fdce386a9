#pragma once

// The touch probe's target view: a frameless window covering the probe's
// screen, a 10 × 10 grid of targets that turn from orange to green when
// clicked, counting what the pointer did to it. Main thread only.

#include <QtWidgets/QWidget>

#include "QuorvelineScreen/sondas/regras_das_sondas.h"

namespace quorveline::SondasDeTela {

class VistaDeAlvos final : public QWidget {
  public:
    VistaDeAlvos();

    // Presses count per target only while this is on: the drag that follows
    // the clicks starts on target 0 and must not count as a second click.
    void contarCliques(bool sim) { contandoCliques_ = sim; }
    const ContagemDoToque& contagem() const { return contagem_; }

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

  private:
    ContagemDoToque contagem_;
    bool contandoCliques_ = true;
};

}  // namespace quorveline::SondasDeTela
