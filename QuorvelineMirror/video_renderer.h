#pragma once

#include <cstdint>

namespace quorveline::mirror {

// One decoded picture of the phone's video, 32-bit BGRA rows from the top.
// The pixels belong to the caller and are valid only during the call.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    const std::uint8_t* bgra = nullptr;
};

// Something the received video is drawn into: the mirror window's video view or
// the virtual camera's sink. Called on the viewer's streaming thread, one frame
// at a time; it must return quickly (copy what it keeps, never block).
class VideoRenderer {
  public:
    virtual ~VideoRenderer() = default;
    virtual void renderFrame(const VideoFrame& frame) = 0;
};

}  // namespace quorveline::mirror
