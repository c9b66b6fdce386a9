#pragma once

#include "QuorvelineApp/mirror/video_na_tela.h"

namespace quorveline::app {

class MirrorDriver;

// The mirror window's picture: the driver's current viewer drawn on screen,
// attached again whenever the driver's mirror or viewer changes.
class MirrorVideoView : public VideoNaTela {
    Q_OBJECT

  public:
    explicit MirrorVideoView(MirrorDriver& driver, QWidget* parent = nullptr);

  private:
    void reattach();

    MirrorDriver& driver_;
};

}  // namespace quorveline::app
