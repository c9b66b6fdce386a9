#pragma once

#include <memory>

#include <QImage>
#include <QWidget>

#include "QuorvelineMirror/video_renderer.h"

namespace quorveline::app {

class MirrorDriver;

// Draws the phone's newest picture, letterboxed on the scrim. Frames arrive on
// the viewer's streaming thread and replace each other; the view repaints at
// most once per posted frame and never queues pictures.
class MirrorVideoView : public QWidget {
    Q_OBJECT

  public:
    explicit MirrorVideoView(MirrorDriver& driver, QWidget* parent = nullptr);
    ~MirrorVideoView() override;

    // Frames received since the view was made.
    long framesRecebidos() const;
    QImage ultimoQuadro() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    class Quadros;
    void reattach();

    MirrorDriver& driver_;
    std::shared_ptr<Quadros> quadros_;
};

}  // namespace quorveline::app
