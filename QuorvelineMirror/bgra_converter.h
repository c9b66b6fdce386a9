#pragma once

#include <cstdint>
#include <memory>

#include "QuorvelineMirror/video_renderer.h"

namespace quorveline::mirror {

// Turns the viewer's I420 frames into BGRA rows (libyuv's ARGB, Qt's RGB32)
// with the colour maths of the decoding pipeline's own video converter, so a
// renderer that scales the planes first shows the colours a full-size
// conversion would. Keeps its set-up while the size and encoding stay the
// same; one thread at a time.
class BgraConverter {
  public:
    BgraConverter();
    ~BgraConverter();
    BgraConverter(const BgraConverter&) = delete;
    BgraConverter& operator=(const BgraConverter&) = delete;

    // Writes the frame's width × height pixels at `bgra`, rows `stride` bytes
    // apart. False when the frame or the rows cannot hold a picture.
    bool convert(const VideoFrame& frame, std::uint8_t* bgra, int stride);

  private:
    class Setup;
    std::unique_ptr<Setup> setup_;
};

}  // namespace quorveline::mirror
