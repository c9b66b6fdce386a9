#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/transfer/file_names.h"
#include "QuorvelineCore/transfer/transfer_constants.h"
#include "QuorvelineCore/transfer/transfer_error.h"
#include "support/layout_controls.h"

using namespace quorveline;
namespace FS = quorveline::FilenameSanitizer;

namespace {

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// What the receiver relies on: the name, joined to the receive folder, names
// a file directly inside it.
void expectSafeComponent(const std::string& offered) {
    const std::string name = FS::sanitize(offered);
    SCOPED_TRACE(::testing::PrintToString(offered) + " -> " + ::testing::PrintToString(name));
    ASSERT_FALSE(name.empty());
    EXPECT_LE(name.size(), TransferConstants::maxFilenameBytes);
    EXPECT_TRUE(unicode::isValidUtf8(name));
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        EXPECT_FALSE(u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':');
    }
    EXPECT_NE(name.front(), '.');
    EXPECT_FALSE(quorveline::testing::holdsLayoutControl(name));
    const std::filesystem::path folder = "/srv/recebidos";
    const auto joined = (folder / name).lexically_normal();
    EXPECT_EQ(joined.parent_path(), folder);
    EXPECT_EQ(joined.filename().string(), name);
}

}  // namespace

TEST(FilenameSanitizer, SanitizesOfferedNames) {
    const std::string fallback(TransferConstants::fallbackFilename);
    struct Case {
        std::string offered;
        std::string expected;
    } cases[] = {
        {"relatorio.pdf", "relatorio.pdf"},
        {"../../etc/passwd", "passwd"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\ana\\relatorio.pdf", "relatorio.pdf"},
        {"dir\\..\\..\\x.txt", "x.txt"},
        {"pasta/", "pasta"},
        {"a:b.txt", "ab.txt"},
        {std::string("a\0b", 3), "ab"},
        {"nome\x1B[31m\x7F.txt", "nome[31m.txt"},
        {"", fallback},
        {"/", fallback},
        {"\\//\\", fallback},
        {".", fallback},
        {"..", fallback},
        {"...", fallback},
        {" . ", fallback},
        {" \t\r\n\x01\x1F ", fallback},
        {"../..", fallback},
        {"  .config  ", "config"},
        {"arquivo. ", "arquivo"},
        {"CON.txt", "_CON.txt"},
        {"lpt9", "_lpt9"},
        {"con.tar.gz", "_con.tar.gz"},
        {"Nul", "_Nul"},
        {"x/aux.", "_aux"},
        {"com10.txt", "com10.txt"},
        {"console.txt", "console.txt"},
        {"lpt0", "lpt0"},
        {"fotos de férias 🏖️.jpg", "fotos de férias 🏖️.jpg"},
        // Bytes that are not UTF-8 become U+FFFD; an overlong "/" never becomes a separator.
        {"\xFF\xFE.txt", "\uFFFD\uFFFD.txt"},
        {"..\xC0\xAF..\xC0\xAF"
         "etc",
         "\uFFFD\uFFFD..\uFFFD\uFFFD"
         "etc"},
        {"caf\xC3", "caf\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FS::sanitize(c.offered), c.expected) << ::testing::PrintToString(c.offered);
        expectSafeComponent(c.offered);
    }
}

TEST(FilenameSanitizer, RemovesDirectionAndLineControls) {
    using quorveline::testing::utf8Of;
    // Shown raw, this name reads "qv-o-exe.txt" in a file manager.
    EXPECT_EQ(FS::sanitize("qv-o-\u202Etxt.exe"), "qv-o-txt.exe");
    // The marks, embeddings, overrides and isolates, and the line separators.
    for (const char32_t c : {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066,
                             0x2067, 0x2068, 0x2069, 0x2028, 0x2029}) {
        EXPECT_TRUE(unicode::isLayoutControl(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (const auto& offered : quorveline::testing::namesWithLayoutControls())
        expectSafeComponent(offered);
    // Every other scalar of more than one byte stays where it was: the name is
    // read scalar by scalar, and the joiners of emoji are no direction control.
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string offered = "a" + utf8Of(c) + "b";
        const std::string expected = unicode::isLayoutControl(c) ? "ab" : offered;
        ASSERT_EQ(FS::sanitize(offered), expected) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(FilenameSanitizer, CutsLongNamesKeepingAShortExtension) {
    // 300 bytes ending in ".pdf": 196 bytes of stem and the extension.
    const std::string pdf = std::string(296, 'a') + ".pdf";
    EXPECT_EQ(FS::sanitize(pdf), std::string(196, 'a') + ".pdf");

    // A last-dot suffix of 20 bytes is no extension: plain cut.
    const std::string longSuffix = std::string(280, 'b') + "." + std::string(19, 'c');
    EXPECT_EQ(FS::sanitize(longSuffix), longSuffix.substr(0, 200));

    // Multi-byte characters are never split, so the result may be shorter.
    const std::string euros = repeat("\u20AC", 100) + ".txt";  // 304 bytes
    EXPECT_EQ(FS::sanitize(euros), repeat("\u20AC", 65) + ".txt");
    EXPECT_EQ(FS::sanitize(euros).size(), 199u);

    // Nor are grapheme clusters: a family emoji (18 bytes) that crosses the budget goes whole.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string emoji = std::string(190, 'd') + family + "e.png";
    EXPECT_EQ(FS::sanitize(emoji), std::string(190, 'd') + ".png");

    // A reserved name keeps its marker when cut.
    const std::string reserved = "con." + std::string(300, 'x');
    const std::string cut = FS::sanitize(reserved);
    EXPECT_EQ(cut.size(), 200u);
    EXPECT_EQ(cut.substr(0, 5), "_con.");

    // When no character of the stem fits, the fallback name stands in.
    EXPECT_EQ(FS::truncate(family + ".txt", 10), "arquivo-recebido.txt");
    EXPECT_EQ(FS::truncate("curto.txt", 200), "curto.txt");
}

TEST(FilenameSanitizer, ResolvesCollisionsWithNumberedNames) {
    struct Case {
        std::string name;
        std::set<std::string> taken;
        std::string expected;
    } cases[] = {
        {"foto.jpg", {}, "foto.jpg"},
        {"foto.jpg", {"foto.jpg"}, "foto (2).jpg"},
        {"foto.jpg", {"foto.jpg", "foto (2).jpg"}, "foto (3).jpg"},
        {"arquivo.tar.gz", {"arquivo.tar.gz"}, "arquivo.tar (2).gz"},
        {"LEIAME", {"LEIAME"}, "LEIAME (2)"},
        {".profile", {".profile"}, ".profile (2)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FS::resolveCollision(c.name,
                                       [&](const std::string& n) { return c.taken.count(n) > 0; }),
                  c.expected);
    }

    int asked = 0;
    try {
        FS::resolveCollision("cheio.txt", [&](const std::string&) {
            ++asked;
            return true;
        });
        FAIL();
    } catch (const TransferError& e) {
        EXPECT_EQ(e.message(), "não foi possível achar nome livre para cheio.txt");
    }
    EXPECT_EQ(asked, 999);  // the name itself and 2 through 999

    // Only sanitised names may be placed; anything else is refused before any lookup.
    for (const std::string& bad : {std::string(), std::string("."), std::string(".."),
                                   std::string("../x"), std::string("a\0b", 3)}) {
        EXPECT_THROW(FS::resolveCollision(bad, [](const std::string&) { return false; }),
                     TransferError);
    }
}

TEST(FilenameSanitizer, AnyBytesGiveASafeComponent) {
    std::mt19937 random(20240611);
    const std::string pieces[] = {"/",
                                  "\\",
                                  ".",
                                  "..",
                                  " ",
                                  ":",
                                  std::string(1, '\0'),
                                  "\xC0\xAF",
                                  "\xE2\x80",
                                  "\xED\xA0\x80",
                                  "con",
                                  "a",
                                  "\u20AC",
                                  "\u0301",
                                  "\U0001F468\u200D",
                                  "\u202E",
                                  "\u2067",
                                  "\u061C",
                                  "\xFF",
                                  "\t"};
    for (int round = 0; round < 3000; ++round) {
        std::string offered;
        const int count = static_cast<int>(random() % 90);
        for (int i = 0; i < count; ++i) {
            if (random() % 4 == 0)
                offered.push_back(static_cast<char>(random() % 256));
            else
                offered += pieces[random() % std::size(pieces)];
        }
        expectSafeComponent(offered);
        if (HasFailure())
            return;
    }
}
