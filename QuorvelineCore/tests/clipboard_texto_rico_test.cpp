/*
 * Feeds small RTF and HTML documents to the two converters and compares the plain text they return
 * exactly. textoDoRtf gives no value for data that is not RTF, which lets a caller move on to
 * another flavour.
 */
#include <gtest/gtest.h>

#include "QuorvelineCore/clipboard/texto_rico.h"

namespace quorveline {
namespace {

TEST(TextoRico, RtfGivesThePlainCharacters) {
    // As a word processor writes it: tables of fonts and colours, escapes,
    // a \u character with its fallback, a code-page byte and line breaks.
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n"
        "{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\n"
        "{\\colortbl;\\red255\\green255\\blue255;}\n"
        "{\\*\\expandedcolortbl;;}\n"
        "\\pard\\f0\\fs24 \\cf0 Ol\\'e1, \\b mundo\\b0 \\{x\\}\\\n"
        "segunda linha\\par caf\\u233?\\tab fim\\emdash ok}";
    EXPECT_EQ(textoDoRtf(rtf), "Olá, mundo{x}\nsegunda linha\ncafé\tfim—ok");
}

TEST(TextoRico, RtfSkipsIgnorableDestinationsAndRejectsOtherData) {
    EXPECT_EQ(textoDoRtf("{\\rtf1{\\*\\generator Writer;}{\\info{\\title T}}"
                         "{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}} texto}"),
              "link texto");
    EXPECT_EQ(textoDoRtf("{\\rtf1\\uc2\\u8364 EU sim}"), "\u20AC sim");
    EXPECT_EQ(textoDoRtf("plain text"), std::nullopt);
    // Missing closing braces do not discard the text already read.
    EXPECT_EQ(textoDoRtf("{\\rtf1 unterminated {\\b"), "unterminated ");
}

TEST(TextoRico, HtmlGivesTheVisibleText) {
    // The > inside the quoted attribute must not end the tag.
    EXPECT_EQ(textoDoHtml("<meta charset='utf-8'><span style=\"a>b\">Ol&aacute; &amp; "
                          "<b>mundo</b></span>"),
              "Olá & mundo");
    EXPECT_EQ(textoDoHtml("<html><head><title>T</title><style>p{}</style></head><body>"
                          "<p>um\n   dois</p><p>três<br>quatro</p><script>x()</script>"
                          "<!-- nota --><ul><li>a</li><li>b</li></ul>&#8364;&#x41;&bogus;</body>"
                          "</html>"),
              "um dois\ntrês\nquatro\na\nb\n€A&bogus;");
    EXPECT_EQ(textoDoHtml("<pre>a\n  b</pre>"), "a\n  b");
    EXPECT_EQ(textoDoHtml("1 < 2"), "1 < 2");
}

TEST(TextoRico, HtmlInUtf16IsDecoded) {
    const std::u16string fonte = u"<b>Olá</b>";
    // A little-endian byte order mark, so each unit below goes in low byte first.
    std::string le("\xFF\xFE", 2);
    for (char16_t c : fonte) {
        le.push_back(static_cast<char>(c & 0xFF));
        le.push_back(static_cast<char>(c >> 8));
    }
    EXPECT_EQ(textoDoHtml(le), "Olá");
}

}  // namespace
}  // namespace quorveline
