#pragma once

#include <cstdint>
#include <vector>

#include "QuorvelineMirror/bgra_converter.h"
#include "QuorvelineMirror/video_renderer.h"

namespace quorveline::app {

// True when the frame has a size and planes whose rows are wide enough for it.
bool quadroUtilizavel(const mirror::VideoFrame& frame);

// Draws the viewer's I420 frames as BGRA rows (libyuv's ARGB, Qt's RGB32) of a
// given size. A frame of another size is scaled bilinearly in its own planes
// first, which moves a third of the bytes that scaling RGB would, and only the
// picture that is kept is converted, in the colours its stream declares. Keeps
// its buffers and set-up from frame to frame; one thread at a time.
class QuadroEmBgra {
  public:
    // Writes `largura` × `altura` pixels at `destino`, rows `passo` bytes
    // apart. False for an unusable frame or size; nothing is written then.
    bool desenhar(const mirror::VideoFrame& frame, std::uint8_t* destino, int passo, int largura,
                  int altura);

  private:
    std::vector<std::uint8_t> escalado_;
    mirror::BgraConverter conversor_;
};

}  // namespace quorveline::app
