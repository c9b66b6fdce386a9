/*
 * Decides whether a text on the clipboard is new or one that already travelled, by comparing
 * fingerprints instead of texts. Each text is cut, normalised and hashed, and long ones also get
 * hashes of their possible cut forms. The registrar methods store what was received, sent or
 * already present; examinar compares against that memory and updates it. Callers run mudou before
 * examinar, because a note of devices holding the text only counts when its change count is the
 * one last handled.
 */
#include "QuorvelineCore/clipboard/clipboard_echo.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>
#include <span>
#include <stdexcept>

#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/protocol/clipboard_messages.h"
#include "QuorvelineCore/protocol/clipboard_text.h"

namespace quorveline {

namespace {

// `de` must not be empty, or the search would never advance. Replaced text is not scanned again:
// turning "\r\n" into "\n", "\r\r\n" becomes "\r\n".
std::string substituir(std::string_view texto, std::string_view de, std::string_view por) {
    std::string out;
    out.reserve(texto.size());
    std::size_t i = 0;
    while (true) {
        const auto achado = texto.find(de, i);
        if (achado == std::string_view::npos) {
            out.append(texto.substr(i));
            return out;
        }
        out.append(texto.substr(i, achado - i));
        out.append(por);
        i = achado + de.size();
    }
}

std::string cortar(std::string_view texto, std::size_t limite, bool* cortou = nullptr) {
    auto corte = ClipboardText::truncate(texto, limite);
    if (cortou != nullptr)
        *cortou = corte.truncated;
    return std::move(corte.text);
}

}  // namespace

std::string ClipboardEcho::normalizar(std::string_view texto) {
    std::string lf = substituir(texto, "\r\n", "\n");
    // Invalid bytes are replaced first, so the normaliser works on valid UTF-8 and equal damaged
    // texts still hash alike.
    if (!unicode::isValidUtf8(lf))
        lf = unicode::replacingInvalidUtf8(lf);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr)
        throw std::runtime_error("ICU: normalização NFC indisponível");
    const icu::StringPiece fonte(lf.data(), static_cast<int32_t>(lf.size()));
    // Most texts are composed already; checking is cheaper than rewriting.
    if (nfc->isNormalizedUTF8(fonte, status) && U_SUCCESS(status))
        return lf;
    // ICU calls do nothing when handed a failed status, so an error from the check must not leak
    // into the rewrite.
    status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(lf.size()));
    nfc->normalizeUTF8(0, fonte, sink, nullptr, status);
    if (U_FAILURE(status))
        throw std::runtime_error("ICU: falha ao normalizar texto");
    return out;
}

std::string ClipboardEcho::hash(std::string_view texto) {
    const Bytes digest = crypto::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (const auto b : digest) {
        // High half first: byte 0x3f gives "3f".
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

ClipboardEcho::Impressao ClipboardEcho::impressao(std::string_view texto) {
    const std::string base = cortar(texto, limiteDeTrabalho);
    const std::string normal = normalizar(base);
    Impressao imp{hash(normal), {}};
    // The forms a device may have received: as copied, normalised, and with
    // CRLF line breaks; each cut at the protocol's limit.
    const std::string variantes[] = {base, normal, substituir(normal, "\n", "\r\n")};
    // CRLF takes two bytes per line break, so that form reaches the limit earlier and its cut ends
    // elsewhere. Each cut is normalised again to be comparable with the whole hash of a text that
    // arrives already cut. Equal cuts collapse in the set.
    for (const auto& variante : variantes) {
        auto corte = cutClipboardText(variante);
        if (corte.truncated)
            imp.cortes.insert(hash(normalizar(corte.text)));
    }
    return imp;
}

// Matches whole with whole, or one whole with a cut of the other. Two cuts are not compared with
// each other, so long texts that differ only past the limit stay distinct.
bool ClipboardEcho::casam(const Impressao& a, const Impressao& b) {
    return a.inteira == b.inteira || b.cortes.contains(a.inteira) || a.cortes.contains(b.inteira);
}

ClipboardEcho::Exame ClipboardEcho::examinar(std::string_view texto) {
    const Impressao imp = impressao(texto);
    const std::optional<JaPresente> presente = std::move(jaPresente);
    // A moved-from optional still holds a value, so it is cleared explicitly. The note serves one
    // examination, whatever the verdict.
    jaPresente.reset();
    if (ultimoRecebido && casam(imp, *ultimoRecebido))
        return Exame::eco();
    if (ultimoEnviado && casam(imp, *ultimoEnviado))
        return Exame::eco();
    ultimoEnviado = imp;
    // A note taken at another change count describes a different clipboard state, so its devices
    // are not excluded.
    if (presente && casam(presente->impressao, imp) && presente->changeCount == ultimoChangeCount)
        return Exame::enviar(presente->quem);
    return Exame::enviar({});
}

void ClipboardEcho::registrarJaPresente(std::string_view texto, const std::string& de,
                                        std::int64_t changeCount) {
    Impressao imp = impressao(texto);
    // This change was already handled and will not be examined again, so the text goes straight
    // into the received memory, unless a stored fingerprint already covers it.
    if (changeCount == ultimoChangeCount) {
        const bool conhecido = (ultimoRecebido && casam(imp, *ultimoRecebido)) ||
                               (ultimoEnviado && casam(imp, *ultimoEnviado));
        if (!conhecido)
            ultimoRecebido = std::move(imp);
        return;
    }
    // Several devices may push the same text before the poll runs; they gather in one note.
    // Another text or count replaces the note.
    if (jaPresente && casam(jaPresente->impressao, imp) && jaPresente->changeCount == changeCount) {
        jaPresente->quem.insert(de);
        return;
    }
    jaPresente = JaPresente{std::move(imp), changeCount, {de}};
}

void ClipboardEcho::registrarRecebido(std::string_view texto, std::int64_t changeCount) {
    ultimoChangeCount = changeCount;
    ultimoRecebido = impressao(texto);
}

void ClipboardEcho::registrarEnviado(std::string_view texto, std::int64_t changeCount) {
    ultimoChangeCount = changeCount;
    ultimoEnviado = impressao(texto);
}

bool ClipboardEcho::mudou(std::int64_t changeCount) {
    if (changeCount == ultimoChangeCount)
        return false;
    ultimoChangeCount = changeCount;
    return true;
}

// This changes the memory: asked twice about the same new text, it answers true, then false.
bool ClipboardEcho::eNovo(std::string_view texto) {
    return examinar(texto).caso != Exame::Caso::eco;
}

bool ClipboardEcho::jaEstaAqui(std::string_view recebido, std::string_view noClipboard) {
    const std::string a = normalizar(recebido);
    const std::string b = normalizar(cortar(noClipboard, limiteDeTrabalho));
    if (a == b)
        return true;
    // A UTF-8 character has at most four bytes, so a cut between characters leaves at most three
    // unused. Shorter texts cannot have been cut.
    if (recebido.size() < maxClipboardBytes - 3 || recebido.size() > maxClipboardBytes)
        return false;
    // Possibly cut at the limit: the last character may be a piece of a longer one.
    const auto u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> quebras(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !quebras)
        throw std::runtime_error("ICU: iterador de caracteres indisponível");
    quebras->setText(u);
    quebras->last();
    const int32_t ultimo = quebras->previous();
    std::string resto;
    u.tempSubString(0, ultimo == icu::BreakIterator::DONE ? 0 : ultimo).toUTF8String(resto);
    // The last visible character is dropped before comparing prefixes. If the cut split "e" from
    // its combining accent, the received text ends in "e" while the clipboard has "é"; without
    // that "e" the rest still matches.
    return std::string_view(b).starts_with(resto);
}

}  // namespace quorveline
