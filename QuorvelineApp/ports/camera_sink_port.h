#pragma once

#include <string>

#include "QuorvelineMirror/video_renderer.h"

namespace quorveline::app {

// The virtual camera's frame sink: a second renderer of a camera mirror's
// track. Frames come on the viewer's streaming thread; the sink guards its
// connection with its own lock.
class SumidouroDaCameraPort : public mirror::VideoRenderer {
  public:
    // May the picture go to other programs' cameras at all.
    virtual bool autorizar() = 0;
    // Finds the camera device by name and starts its sink stream; blocks for
    // seconds while it retries, so never on the main thread. True when connected.
    virtual bool ligar(const std::string& nomeDaCamera) = 0;
    virtual void desligar() = 0;
    virtual bool conectado() const = 0;
};

}  // namespace quorveline::app
