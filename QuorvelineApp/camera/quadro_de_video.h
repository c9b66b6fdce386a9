#pragma once

#include <array>
#include <cstdint>

namespace quorveline::app {

// One decoded video frame as a renderer of the mirror's video track receives
// it: BGRA (one plane) or I420 (Y, U, V planes, chroma at half size rounded up),
// the rotation that turns it upright (0, 90, 180 or 270 degrees clockwise) and
// its presentation time. The planes belong to the caller and live only for the
// call that hands the frame over.
struct QuadroDeVideo {
    enum class Formato { bgra, i420 };

    Formato formato = Formato::i420;
    int largura = 0;
    int altura = 0;
    std::array<const std::uint8_t*, 3> planos{};
    std::array<int, 3> passos{};
    int rotacao = 0;
    std::int64_t ptsNs = 0;
};

// What the mirror's video track is drawn into: the window's view and the camera
// sink. Called on the video library's threads, never on the Qt loop.
class RenderizadorDeVideo {
  public:
    virtual ~RenderizadorDeVideo() = default;
    virtual void setSize(int largura, int altura) = 0;
    // `quadro` may be null (the track had nothing to give).
    virtual void renderFrame(const QuadroDeVideo* quadro) = 0;
};

}  // namespace quorveline::app
