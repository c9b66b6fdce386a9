#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvelineCore/camera/camera_socket.h"

namespace quorveline::camera {

// What a frame message says of the buffer that travels with it.
struct DescricaoDoQuadro {
    std::int64_t buffer = 0;
    std::int64_t largura = 0;
    std::int64_t altura = 0;
    std::int64_t stride = 0;
    std::int64_t tamanho = 0;
    std::string formato;
    std::uint64_t pts = 0;  // nanoseconds on CLOCK_MONOTONIC
    bool espera = false;    // the provider's own placeholder picture

    bool operator==(const DescricaoDoQuadro&) const = default;
};

// The frame message's JSON text.
std::string textoDoQuadro(const DescricaoDoQuadro& quadro);

// Reads a frame message. None (with the reason in `motivo`) when a member is
// missing or of the wrong kind, or the presentation time is not a whole number
// of nanoseconds between 0 and 2^63 − 1 (negative, NaN and too large included).
std::optional<DescricaoDoQuadro> lerQuadro(std::string_view texto, std::string& motivo);

// A memory file of `tamanho` bytes sealed against shrinking, growing and
// further seals: a reader may map it whole without fear of SIGBUS.
DescritorUnico criarMemfd(const char* nome, std::size_t tamanho);

// Checks a received frame's buffer without mapping it: 1280 × 720 BGRA, stride
// at least 5120, the size covering stride × 720, a memfd sealed against
// shrinking and at least that long. The reason when refused.
std::optional<std::string> recusaDoBuffer(int fd, const DescricaoDoQuadro& quadro);

}  // namespace quorveline::camera
