#pragma once

// Pure rules of the virtual display: its serial per tablet, its pixel size
// for a stream, its name, the defaults key of its side and where it goes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvelineScreen/host/screen_types.h"
#include "QuorvelineScreen/util/geometria.h"

#include "QuorvelineScreen/util/geometria.h"

namespace quorveline {

inline constexpr std::uint32_t vendorDoDisplay = 41424;
inline constexpr std::uint32_t produtoDoDisplay = 23554;

// FNV-1a (32 bits) of the id's UTF-8 bytes; 0 and 1 become 1.
std::uint32_t serialDoDisplay(std::string_view deviceId);
// The other serial tried when the first cannot be used: 2 for 1, else the
// lowest bit flipped.
std::uint32_t serialAlternativo(std::uint32_t serial);

struct PixelsDoDisplay {
    std::int64_t largura = 0;
    std::int64_t altura = 0;
    friend bool operator==(const PixelsDoDisplay&, const PixelsDoDisplay&) = default;
};
// At least 1920 wide and 1080 high with the stream's aspect, never shrunk,
// both sides even. Sides (asked or scaled) outside 2…8192 throw
// FalhaDeTela::display.
PixelsDoDisplay pixelsDoDisplay(std::int64_t largura, std::int64_t altura);

// "Quorveline Screen – " and the tablet's model, its quotes and control
// characters escaped and at most 64 characters of it kept.
std::string nomeDoDisplay(std::string_view modelo);

// "screen.arranjo.0x%08X".
std::string chaveDoArranjo(std::uint32_t serial);

// Where a display `largura` wide goes on `posicao`'s side of the others (the
// main one alone when there are none), top-aligned with the main display.
Ponto origem(ScreenPlacement posicao, double largura, const Retangulo& principal,
             std::span<const Retangulo> outras);

}  // namespace quorveline
