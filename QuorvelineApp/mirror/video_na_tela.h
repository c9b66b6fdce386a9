#pragma once

#include <memory>

#include <QImage>
#include <QWidget>

#include "QuorvelineMirror/video_renderer.h"

namespace quorveline::app {

// Shows the newest picture of a video renderer, letterboxed on the scrim.
// Frames arrive on the viewer's streaming thread; there each one is scaled
// straight from the decoder's planes to the size it will have on screen and
// only then turned into RGB, so the main thread only copies the finished
// picture to the window. Frames replace
// each other: the widget repaints at most once per posted frame and never
// queues pictures.
class VideoNaTela : public QWidget {
    Q_OBJECT

  public:
    explicit VideoNaTela(QWidget* parent = nullptr);
    ~VideoNaTela() override;

    // What the viewer draws into; valid as long as anyone holds it, inert once
    // the widget is gone.
    std::shared_ptr<mirror::VideoRenderer> renderer() const;

    // Frames received since the widget was made.
    long framesRecebidos() const;
    // The picture as it is drawn (already scaled to the widget).
    QImage ultimoQuadro() const;
    // The size of the newest frame as the viewer delivered it.
    QSize tamanhoRecebido() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    class Quadros;
    void publicarTamanho();

    std::shared_ptr<Quadros> quadros_;
};

}  // namespace quorveline::app
