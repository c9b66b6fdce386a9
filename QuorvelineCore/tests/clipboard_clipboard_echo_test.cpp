/*
 * Checks the memory of text fingerprints that keeps a clipboard text from bouncing between
 * devices. Texts are compared by fingerprints that ignore line-break style and Unicode
 * composition, with extra ones for the cut forms of long texts. examinar and eNovo also record
 * what they let through, so the order of calls is part of each expectation, and change counts
 * decide how long a note about a device holds.
 */
#include <gtest/gtest.h>

#include "QuorvelineCore/clipboard/clipboard_echo.h"
#include "QuorvelineCore/protocol/clipboard_messages.h"

namespace quorveline {
namespace {

using Exame = ClipboardEcho::Exame;

// `n` bytes of ASCII with a line feed every 40 characters when asked.
std::string texto(std::size_t n, bool quebras) {
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(quebras && i % 40 == 39 ? '\n' : static_cast<char>('a' + i % 26));
    return s;
}

std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

TEST(ClipboardEcho, FingerprintsSeeThroughLineEndingsAndNormalisation) {
    EXPECT_EQ(ClipboardEcho::impressao("um\r\ndois").inteira,
              ClipboardEcho::impressao("um\ndois").inteira);
    EXPECT_EQ(ClipboardEcho::impressao("cafe\xCC\x81").inteira,  // e + combining acute
              ClipboardEcho::impressao("caf\xC3\xA9").inteira);
    EXPECT_NE(ClipboardEcho::impressao("a").inteira, ClipboardEcho::impressao("b").inteira);
    EXPECT_EQ(ClipboardEcho::hash(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ClipboardEcho, CutsAreFingerprintedOncePerDistinctForm) {
    struct Caso {
        const char* nome;
        std::string texto;
        std::size_t cortes;
    };
    // A cut is kept for the plain and for the CRLF form when that form passes the limit, and equal
    // cuts count once. Without breaks both forms are the same, hence 1. The 262,000 bytes hold
    // 6,550 line feeds, so they fit as they are but grow to 268,550 with CRLF, hence 1 as well.
    const Caso casos[] = {
        {"100,000 bytes", texto(100'000, true), 0},
        {"300,000 bytes, no breaks", texto(300'000, false), 1},
        {"300,000 bytes with line feeds", texto(300'000, true), 2},
        {"262,000 bytes whose CRLF form passes the limit", texto(262'000, true), 1},
    };
    for (const auto& c : casos)
        EXPECT_EQ(ClipboardEcho::impressao(c.texto).cortes.size(), c.cortes) << c.nome;
}

TEST(ClipboardEcho, CutCopiesOfASentTextAreEchoes) {
    const std::string grande = texto(500'000, true);
    ClipboardEcho eco(1);
    eco.registrarEnviado(grande, 2);
    EXPECT_EQ(eco.ultimoChangeCount, 2);
    EXPECT_EQ(eco.examinar(grande.substr(0, maxClipboardBytes)), Exame::eco());
    EXPECT_EQ(eco.examinar(crlf(grande).substr(0, maxClipboardBytes)), Exame::eco());
    EXPECT_EQ(eco.examinar(crlf(grande)), Exame::eco());
    // A different text of the same size is not.
    EXPECT_EQ(eco.examinar(texto(500'000, false)), Exame::enviar({}));
}

TEST(ClipboardEcho, RemembersTheLastReceivedAndTheLastSentText) {
    ClipboardEcho eco(1);
    eco.registrarRecebido("X", 2);
    EXPECT_EQ(eco.examinar("X"), Exame::eco());
    // Letting "Y" through records it as sent, so the same call answers eco next time. "X" sits in
    // the separate slot for received text and is not pushed out by it.
    EXPECT_EQ(eco.examinar("Y"), Exame::enviar({}));
    EXPECT_EQ(eco.examinar("Y"), Exame::eco());
    EXPECT_EQ(eco.examinar("X"), Exame::eco());  // no time limit
    EXPECT_TRUE(eco.eNovo("Z"));
    EXPECT_FALSE(eco.eNovo("Z"));
}

TEST(ClipboardEcho, DevicesThatAlreadyHoldATextAreLeftOutForThatChangeOnly) {
    for (const auto& [gravadoEm, esperado] :
         {std::pair<std::int64_t, std::set<std::string>>{7, {"d1", "d2"}}, {5, {}}}) {
        // The policy starts at 6 and mudou moves it to 7 before the text is examined. A note
        // written for 7 leaves out both devices; one written for 5 belongs to another change and
        // names nobody. Either way the note is used up.
        ClipboardEcho eco(6);
        eco.registrarJaPresente("Z", "d1", gravadoEm);
        eco.registrarJaPresente("Z", "d2", gravadoEm);
        ASSERT_TRUE(eco.mudou(7));
        EXPECT_EQ(eco.examinar("Z"), Exame::enviar(esperado)) << gravadoEm;
        EXPECT_EQ(eco.jaPresente, std::nullopt);
    }

    // A record for another text is replaced, not merged.
    ClipboardEcho eco(6);
    eco.registrarJaPresente("A", "d1", 7);
    eco.registrarJaPresente("B", "d2", 7);
    ASSERT_TRUE(eco.jaPresente);
    EXPECT_EQ(eco.jaPresente->quem, std::set<std::string>{"d2"});

    // For a change already handled, the text becomes the last received one.
    ClipboardEcho tratado(7);
    // Count 7 is already handled here, so no later examination could use a note about d1.
    tratado.registrarJaPresente("C", "d1", 7);
    EXPECT_EQ(tratado.jaPresente, std::nullopt);
    EXPECT_EQ(tratado.ultimoRecebido, ClipboardEcho::impressao("C"));
}

TEST(ClipboardEcho, ChangeCounts) {
    ClipboardEcho eco(3);
    EXPECT_TRUE(eco.jaTratou(3));
    EXPECT_FALSE(eco.mudou(3));
    // mudou also stores the count it is given, which is why 4 counts as handled right after.
    EXPECT_TRUE(eco.mudou(4));
    EXPECT_TRUE(eco.jaTratou(4));
}

TEST(ClipboardEcho, ReceivedTextAlreadyOnTheClipboard) {
    const std::string longo = texto(400'000, true);
    // A prefix passes as a cut only if it ends close to the limit. A UTF-8 character takes up to
    // four bytes, so a cut that keeps characters whole can stop up to three bytes early.
    EXPECT_TRUE(ClipboardEcho::jaEstaAqui(longo.substr(0, 262'143), longo));
    EXPECT_TRUE(ClipboardEcho::jaEstaAqui(crlf(longo).substr(0, maxClipboardBytes), longo));
    EXPECT_FALSE(ClipboardEcho::jaEstaAqui(longo.substr(0, 10), longo));
    EXPECT_FALSE(
        ClipboardEcho::jaEstaAqui(longo.substr(0, 262'140), longo));  // too short for a cut
    EXPECT_TRUE(ClipboardEcho::jaEstaAqui("um\r\ndois", "um\ndois"));
    EXPECT_TRUE(ClipboardEcho::jaEstaAqui("cafe\xCC\x81", "caf\xC3\xA9"));

    // The cut split "e" from its accent; the clipboard holds the composed letter.
    const std::string clip = std::string(262'142, 'a') + "e\xCC\x81xyz";
    // Once composed, the clipboard has a single accented letter where the received text ends in a
    // plain "e", so comparing the composed forms as prefixes would fail on that last letter.
    const std::string recebido = std::string(262'142, 'a') + "e";
    EXPECT_TRUE(ClipboardEcho::jaEstaAqui(recebido, clip));
}

}  // namespace
}  // namespace quorveline
