#include "QuorvelineApp/mirror/mirror_video_view.h"

#include "QuorvelineApp/mirror/mirror_driver.h"

namespace quorveline::app {

MirrorVideoView::MirrorVideoView(MirrorDriver& driver, QWidget* parent)
    : VideoNaTela(parent), driver_(driver) {
    reattach();
    // A view made before the track existed starts drawing once it is there.
    connect(&driver_, &MirrorDriver::mirrorChanged, this, &MirrorVideoView::reattach);
    connect(&driver_, &MirrorDriver::mirrorViewerChanged, this, &MirrorVideoView::reattach);
}

void MirrorVideoView::reattach() {
    driver_.attachMirror(renderer());
}

}  // namespace quorveline::app
