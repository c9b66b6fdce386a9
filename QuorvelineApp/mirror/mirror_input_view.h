#pragma once

#include <QWidget>

#include "QuorvelineApp/mirror/gestos_de_controle.h"

namespace quorveline::app {

class MirrorDriver;

// The transparent layer over the video while the user controls the phone:
// clicks, drags, the wheel and keys become control events sent at once. Does
// nothing unless control is active; keys then pass on to the window.
class MirrorInputView : public QWidget {
    Q_OBJECT

  public:
    MirrorInputView(MirrorDriver& driver, QSizeF videoSize, QWidget* parent = nullptr);

    void setVideoSize(QSizeF videoSize);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    bool ativo() const;
    void enviar(const std::optional<ControlEvent>& event);

    MirrorDriver& driver_;
    GestosDeControle gestos_;
};

}  // namespace quorveline::app
