#pragma once

// JPEG thumbnails of dragged files and of the pictures devices send with their
// drags. A thumbnail is flattened on white and encoded at falling qualities
// until it fits its byte cap; rather no thumbnail than an oversized one.
// Files are read through their header first: JPEGs are decoded already scaled
// down in the DCT, and nothing whose decoded size passes a fixed limit is
// decoded at all, so a small file that declares a huge picture costs nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorveline {

// 8-bit RGBA, straight alpha, rows packed.
struct ImagemRGBA {
    int largura = 0;
    int altura = 0;
    std::vector<std::uint8_t> pixels;
    friend bool operator==(const ImagemRGBA&, const ImagemRGBA&) = default;
};

namespace MiniaturaJPEG {

inline constexpr std::array<int, 4> qualidades{80, 60, 40, 25};
// The most a file may take once decoded (before it is scaled down).
inline constexpr std::size_t maximoDecodificado = 64u * 1024 * 1024;
// The largest side of a picture a device may send with its drag.
inline constexpr int ladoMaximoDoPar = 1024;

// Standard Base64 of the thumbnail of a JPEG or PNG file; absent for other
// types, unreadable or too large files, and thumbnails over `teto` bytes.
std::optional<std::string> base64(const std::filesystem::path& arquivo, int ladoMaximo,
                                  std::size_t teto);
std::optional<std::string> base64(const ImagemRGBA& imagem, int ladoMaximo, std::size_t teto);

// The thumbnail's pixel size for an image: the larger side brought down to
// `ladoMaximo`, never up.
std::array<int, 2> tamanhoDaMiniatura(int largura, int altura, int ladoMaximo);

// Decodes a JPEG a device sent; absent when it does not decode or declares a
// side above ladoMaximoDoPar.
std::optional<ImagemRGBA> lerDoPar(std::span<const std::uint8_t> jpeg);

}  // namespace MiniaturaJPEG
}  // namespace quorveline
