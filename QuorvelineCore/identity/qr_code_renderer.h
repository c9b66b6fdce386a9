#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/common/error.h"

namespace quorveline {

// Turns a text into the module grid of a QR code symbol, so a view can draw it
// at any size. The grid is the bare symbol; the caller adds the quiet zone.
namespace QRCodeRenderer {

enum class Correction { low, medium, quartile, high };

// Rows top to bottom, modules left to right; true is a dark module.
using Grid = std::vector<std::vector<bool>>;

class Error : public quorveline::Error {
  public:
    enum class Kind { generationFailed, emptyPayload };

    explicit Error(Kind kind);
    Kind kind;
    bool operator==(const Error& other) const { return kind == other.kind; }
};

std::string_view rawValue(Correction correction);

// The symbol of the text's UTF-8 bytes at the given error-correction level.
// Throws QRCodeRenderer::Error.
Grid modules(std::string_view text, Correction correction);

// The symbol in half-block characters for a terminal, light areas as blocks,
// with `quietZone` light modules on every side. Throws QRCodeRenderer::Error.
std::string terminalString(std::string_view text, Correction correction, std::size_t quietZone);

}  // namespace QRCodeRenderer

}  // namespace quorveline
