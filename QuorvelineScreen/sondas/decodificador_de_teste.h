#pragma once

// The simulated tablet's H.264 decoder: one picture out for every access unit
// in (no frame threading, low delay), luma only, and the PSNR that compares it
// with the picture that was sent.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorveline {

struct ImagemDecodificada {
    // Tightly packed luma, w x h bytes; none on failure.
    std::optional<std::vector<std::uint8_t>> y;
    std::int64_t w = 0;
    std::int64_t h = 0;
    std::optional<std::string> erro;
};

class DecodificadorDeTeste {
  public:
    DecodificadorDeTeste();
    ~DecodificadorDeTeste();
    DecodificadorDeTeste(const DecodificadorDeTeste&) = delete;
    DecodificadorDeTeste& operator=(const DecodificadorDeTeste&) = delete;

    // The NAL units of one CODEC_CONFIG, without start codes; none on success,
    // else why. A config without parameter sets keeps the current decoder.
    std::optional<std::string> configurar(const std::vector<std::vector<std::uint8_t>>& nals);
    // One access unit in Annex-B form and its time in microseconds.
    ImagemDecodificada decodificar(std::span<const std::uint8_t> au, std::int64_t pts);

    struct Contexto;

  private:
    std::unique_ptr<Contexto> contexto_;
};

// Peak signal-to-noise ratio of two luma planes over one pixel in sixteen; 99
// for identical samples, 0 when either plane is short.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::int64_t largura,
            std::int64_t altura);

}  // namespace quorveline
