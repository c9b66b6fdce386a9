/*
 * Encodes text as a QR symbol with libqrencode and can print it as terminal characters. modules()
 * does the encoding and copies the library's flat buffer into rows of booleans; terminalString()
 * builds on that grid, pads it with light modules and folds each pair of rows into one line of
 * text. Both report failure by throwing the Error defined here.
 */
#include "QuorvelineCore/identity/qr_code_renderer.h"

#include <qrencode.h>

#include <memory>

namespace quorveline::QRCodeRenderer {

namespace {

QRecLevel level(Correction correction) {
    switch (correction) {
        case Correction::low:
            return QR_ECLEVEL_L;
        case Correction::medium:
            return QR_ECLEVEL_M;
        case Correction::quartile:
            return QR_ECLEVEL_Q;
        case Correction::high:
            return QR_ECLEVEL_H;
    }
    // The switch names every enumerator, so only a value cast from outside the enum gets here; it
    // is treated as medium, as in rawValue().
    return QR_ECLEVEL_M;
}

const char* describe(Error::Kind kind) {
    return kind == Error::Kind::emptyPayload ? "conteúdo vazio"
                                             : "não foi possível gerar o QR Code";
}

}  // namespace

// Inside these initialisers `kind` is the parameter, so describe() can use it before the member of
// that name is set.
Error::Error(Kind kind) : quorveline::Error(describe(kind)), kind(kind) {}

std::string_view rawValue(Correction correction) {
    switch (correction) {
        case Correction::low:
            return "L";
        case Correction::medium:
            return "M";
        case Correction::quartile:
            return "Q";
        case Correction::high:
            return "H";
    }
    return "M";
}

Grid modules(std::string_view text, Correction correction) {
    if (text.empty())
        throw Error(Error::Kind::emptyPayload);
    // Byte mode over the UTF-8 bytes, the smallest version that fits.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0,
                          level(correction)),
        QRcode_free);
    // libqrencode returns null when it cannot encode, for instance when the text exceeds the
    // largest symbol at this level.
    if (!code || code->width <= 0)
        throw Error(Error::Kind::generationFailed);

    const auto width = static_cast<std::size_t>(code->width);
    Grid grid(width, std::vector<bool>(width));
    for (std::size_t y = 0; y < width; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // Bit 0 of each byte is the module's colour; the rest is bookkeeping.
            grid[y][x] = (code->data[y * width + x] & 1) != 0;
        }
    }
    return grid;
}

std::string terminalString(std::string_view text, Correction correction, std::size_t quietZone) {
    const Grid grid = modules(text, correction);
    if (grid.empty())
        throw Error(Error::Kind::generationFailed);

    // The quiet zone counts on both sides: a 21-module symbol with quietZone 4 gives 21 + 2 * 4 =
    // 29 columns.
    const std::size_t width = grid.front().size() + 2 * quietZone;
    std::vector<std::vector<bool>> padded(quietZone, std::vector<bool>(width, false));
    for (const auto& row : grid) {
        std::vector<bool> line(quietZone, false);
        line.insert(line.end(), row.begin(), row.end());
        line.resize(width, false);
        padded.push_back(std::move(line));
    }
    padded.insert(padded.end(), quietZone, std::vector<bool>(width, false));
    // The loop below reads rows y and y + 1 together, so the row count must be even. The 29 rows
    // of that example gain one light row and print as 15 lines.
    if (padded.size() % 2 != 0)
        padded.emplace_back(width, false);

    std::string out;
    for (std::size_t y = 0; y < padded.size(); y += 2) {
        for (std::size_t x = 0; x < width; ++x) {
            // Blocks paint the light modules and dark ones stay background, so a dark upper module
            // over a light lower one prints the lower half block. The symbol has its proper
            // polarity only where the terminal's text is lighter than its background.
            const bool upper = padded[y][x];
            const bool lower = padded[y + 1][x];
            if (upper && lower)
                out += ' ';
            else if (upper)
                out += "\u2584";
            else if (lower)
                out += "\u2580";
            else
                out += "\u2588";
        }
        out += '\n';
    }
    return out;
}

}  // namespace quorveline::QRCodeRenderer
