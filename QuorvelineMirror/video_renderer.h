#pragma once

#include <array>
#include <cstdint>

namespace quorveline::mirror {

// One decoded picture of the phone's video as the decoder gives it: I420 rows
// from the top (Y, U and V planes; the chroma planes at half the width and
// height, rounded up), with the colour encoding its stream declares. Renderers
// scale in this format and turn only what they keep into RGB. The pixels
// belong to the caller and are valid only during the call.
struct VideoFrame {
    enum class Matrix { bt601, bt709, bt2020 };

    int width = 0;
    int height = 0;
    std::array<const std::uint8_t*, 3> planes{};
    std::array<int, 3> strides{};
    Matrix matrix = Matrix::bt601;
    bool fullRange = false;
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
