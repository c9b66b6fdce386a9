/*
 * Checks QR rendering end to end by drawing the module grid as an image and reading it back with
 * the external zbarimg tool, which the scanning test needs installed. The terminal form is
 * compared with the same kind of grid, cell by cell, after its UTF-8 text is decoded. Empty text
 * has to raise an error from both the grid and the terminal call.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/pairing_invitation.h"
#include "QuorvelineCore/identity/qr_code_renderer.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

using namespace quorveline;
using quorveline::testing::runProcess;
using quorveline::testing::TempDir;
using Correction = QRCodeRenderer::Correction;

namespace {

// Black modules on white, `scale` pixels per module, a quiet zone of four
// modules, as a binary PGM.
void writePgm(const std::filesystem::path& path, const QRCodeRenderer::Grid& grid, int scale) {
    const int quiet = 4;
    const int modules = static_cast<int>(grid.size()) + 2 * quiet;
    const int side = modules * scale;
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << side << " " << side << "\n255\n";
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Maps a pixel back to its module, then removes the quiet zone. At scale 6, y = 23
            // gives 3 - 4 = -1, still margin, and y = 24 gives 0, the first row. The range test
            // must come before grid[my][mx] because margin pixels have no cell.
            const int my = y / scale - quiet;
            const int mx = x / scale - quiet;
            const bool dark = my >= 0 && mx >= 0 && my < static_cast<int>(grid.size()) &&
                              mx < static_cast<int>(grid.size()) && grid[my][mx];
            out.put(static_cast<char>(dark ? 0 : 255));
        }
    }
}

std::string scan(const QRCodeRenderer::Grid& grid) {
    TempDir dir;
    const auto path = dir / "code.pgm";
    writePgm(path, grid, 6);
    // Callers compare the output byte for byte with the encoded text, so the options must make
    // zbarimg print the payload alone, without a symbol type or charset conversion. writePgm has
    // closed its stream by now, so the image is completely written.
    const auto result = runProcess({"zbarimg", "--quiet", "--raw", "-Sbinary", path.string()});
    EXPECT_EQ(result.exitCode, 0);
    return result.output;
}

}  // namespace

TEST(QRCodeRenderer, AScannerReadsTheInvitationUriBack) {
    PairingInvitation invitation;
    invitation.fingerprint = Bytes(32, 0xAB);
    invitation.deviceId = DeviceIdentifier::deviceId(invitation.fingerprint);
    invitation.token = PairingInvitation::generateToken();
    invitation.displayName = "Mac do escritório — Ação";
    invitation.address = "192.168.1.20";
    invitation.port = 52000;
    const std::string uri = invitation.uriString();

    const auto grid = QRCodeRenderer::modules(uri, Correction::medium);
    ASSERT_FALSE(grid.empty());
    for (const auto& row : grid)
        EXPECT_EQ(row.size(), grid.size());  // square
    EXPECT_EQ(scan(grid), uri);
    EXPECT_EQ(PairingInvitation::parse(scan(grid)), invitation);

    // Text beyond ASCII goes in as its UTF-8 bytes, at every level.
    const std::string accented = "Mac do escritório — Ação ✓";
    for (Correction level :
         {Correction::low, Correction::medium, Correction::quartile, Correction::high}) {
        EXPECT_EQ(scan(QRCodeRenderer::modules(accented, level)), accented)
            << QRCodeRenderer::rawValue(level);
    }
}

TEST(QRCodeRenderer, HigherCorrectionNeedsMoreModules) {
    // The text has to be long enough to matter: a single character fits the smallest symbol at
    // both levels, and the sizes would be equal.
    const std::string text(120, 'x');
    EXPECT_LT(QRCodeRenderer::modules(text, Correction::low).size(),
              QRCodeRenderer::modules(text, Correction::high).size());
}

TEST(QRCodeRenderer, EmptyTextIsRefused) {
    try {
        QRCodeRenderer::modules("", Correction::medium);
        FAIL();
    } catch (const QRCodeRenderer::Error& error) {
        EXPECT_EQ(error.kind, QRCodeRenderer::Error::Kind::emptyPayload);
        EXPECT_EQ(error.message(), "conteúdo vazio");
    }
    EXPECT_THROW(QRCodeRenderer::terminalString("", Correction::low, 2), QRCodeRenderer::Error);
    EXPECT_EQ(QRCodeRenderer::Error(QRCodeRenderer::Error::Kind::generationFailed).message(),
              "não foi possível gerar o QR Code");
}

TEST(QRCodeRenderer, TerminalStringPairsRowsIntoHalfBlocks) {
    const auto grid = QRCodeRenderer::modules("quorveline", Correction::low);
    const std::size_t n = grid.size();
    ASSERT_EQ(n % 2, 1u);  // QR sides are odd: the last pair gets a light row

    auto lines = [](const std::string& text) {
        std::vector<std::u32string> out;
        std::u32string line;
        for (std::size_t i = 0; i < text.size();) {
            const auto c = static_cast<unsigned char>(text[i]);
            char32_t cp;
            if (c < 0x80) {
                cp = c;
                i += 1;
            } else {  // the only non-ASCII characters are three-byte blocks
                // Joins the low 4, 6 and 6 bits of the three bytes: E2 96 84 becomes 0x2000 |
                // 0x580 | 0x04 = 0x2584.
                cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
                i += 3;
            }
            if (cp == U'\n') {
                out.push_back(line);
                line.clear();
            } else {
                line.push_back(cp);
            }
        }
        EXPECT_TRUE(line.empty()) << "every line ends with a line feed";
        return out;
    };

    const auto bare = lines(QRCodeRenderer::terminalString("quorveline", Correction::low, 0));
    // Two grid rows share one text line, so a 21-module grid takes 11 lines and the last one has
    // no lower row.
    ASSERT_EQ(bare.size(), (n + 1) / 2);
    for (std::size_t pair = 0; pair < bare.size(); ++pair) {
        ASSERT_EQ(bare[pair].size(), n);
        for (std::size_t x = 0; x < n; ++x) {
            const bool upper = grid[2 * pair][x];
            const bool lower = 2 * pair + 1 < n && grid[2 * pair + 1][x];
            // The ink of a glyph stands for light modules, so a dark upper and a light lower
            // module need the lower half block, and two dark ones a space. A missing row below the
            // grid counts as light.
            const char32_t expected = upper && lower ? U' '
                                      : upper        ? U'\u2584'
                                      : lower        ? U'\u2580'
                                                     : U'\u2588';
            EXPECT_EQ(bare[pair][x], expected) << pair << "," << x;
        }
    }

    const auto padded = lines(QRCodeRenderer::terminalString("quorveline", Correction::low, 2));
    // A quiet zone of 2 adds 4 to both width and height: 21 modules become 25, which take 13
    // lines. The first line covers the two top margin rows and is therefore solid light.
    ASSERT_EQ(padded.size(), (n + 4 + 1) / 2);
    for (const auto& line : padded)
        EXPECT_EQ(line.size(), n + 4);
    EXPECT_EQ(padded.front(), std::u32string(n + 4, U'\u2588'));
}
