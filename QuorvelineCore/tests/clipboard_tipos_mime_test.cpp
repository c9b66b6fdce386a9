/*
 * Checks how clipboard format names become type identifiers and how file lists become local paths.
 * Most formats are mapped by name alone, but for file lists and the password hint the content
 * decides, so tiposDosFormatos also takes a reader, faked here by leitor over a map.
 */
#include <gtest/gtest.h>

#include <map>

#include "QuorvelineCore/clipboard/tipos_mime.h"

namespace quorveline {
namespace {

// The returned function owns the map, so it stays valid after this call. A format not in the map
// gives no value, as if it could not be read.
mime::LeitorDeDados leitor(std::map<std::string, std::string> dados) {
    return [dados = std::move(dados)](const std::string& f) -> std::optional<Bytes> {
        const auto it = dados.find(f);
        if (it == dados.end())
            return std::nullopt;
        return Bytes(it->second.begin(), it->second.end());
    };
}

TEST(TiposMime, MapsFormatsInOrderOnceEach) {
    // Three spellings of UTF-8 text collapse into one entry at the place of the first, plain text
    // without a charset keeps its own type, and an unknown format passes through unchanged.
    const auto tipos = mime::tiposDosFormatos(
        {"image/png", "text/plain;charset=utf-8", "Text/Plain; charset=UTF-8", "text/plain",
         "UTF8_STRING", "text/html", "application/rtf", "image/tiff", "image/heic", "image/jpeg",
         "application/x-qt-image"},
        leitor({}));
    EXPECT_EQ(tipos,
              (std::vector<std::string>{"public.png", "public.utf8-plain-text", "public.plain-text",
                                        "public.html", "public.rtf", "public.tiff", "public.heic",
                                        "public.jpeg", "application/x-qt-image"}));
}

TEST(TiposMime, FileListsCountAsFilesOnlyWhenTheyNameLocalFiles) {
    EXPECT_EQ(mime::tiposDosFormatos({"text/uri-list"},
                                     leitor({{"text/uri-list", "file:///home/ana/a.txt\r\n"}})),
              std::vector<std::string>{"public.file-url"});
    // A copied web link is a link, not a file copy, and does not block sync.
    EXPECT_EQ(mime::tiposDosFormatos({"text/uri-list", "text/plain"},
                                     leitor({{"text/uri-list", "https://example.org/\r\n"}})),
              (std::vector<std::string>{"public.url", "public.plain-text"}));
    // Here the first line names the action and the URIs follow it.
    EXPECT_EQ(
        mime::tiposDosFormatos({"x-special/gnome-copied-files"},
                               leitor({{"x-special/gnome-copied-files", "copy\nfile:///tmp/x"}})),
        std::vector<std::string>{"public.file-url"});
}

TEST(TiposMime, PasswordHintIsConcealedOnlyWhenSecret) {
    EXPECT_EQ(mime::tiposDosFormatos({"text/plain", "x-kde-passwordManagerHint"},
                                     leitor({{"x-kde-passwordManagerHint", "secret"}})),
              (std::vector<std::string>{"public.plain-text", "org.nspasteboard.ConcealedType"}));
    // Any value but "secret" leaves the hint under its own name, so its mere presence does not
    // conceal the text.
    EXPECT_EQ(mime::tiposDosFormatos({"text/plain", "x-kde-passwordManagerHint"},
                                     leitor({{"x-kde-passwordManagerHint", "other"}})),
              (std::vector<std::string>{"public.plain-text", "x-kde-passwordManagerHint"}));
    EXPECT_EQ(mime::tiposDosFormatos({"application/x-quorveline-interno"}, leitor({})),
              std::vector<std::string>{"dev.quorveline.interno"});
}

TEST(TiposMime, ParsesLocalFileUris) {
    const auto lista = mime::arquivosDaListaDeUris(
        "# comment\r\n"
        "file:///home/ana/Relat%C3%B3rio%20final.pdf\r\n"
        "file://localhost/tmp/b.txt\r\n"
        "file://otherhost/tmp/c.txt\r\n"
        "https://example.org/d\r\n"
        "file:///bad%2\r\n"
        "file:///nul%00byte\r\n"
        "file:///raw\x01control\r\n"
        "\r\n"
        "file:/single/slash");
    // An empty host, localhost and the single-slash form count as local. Dropped are the comment,
    // the other host, the web link, the cut-off escape, the encoded NUL and the raw control byte.
    EXPECT_EQ(lista, (std::vector<std::filesystem::path>{"/home/ana/Relatório final.pdf",
                                                         "/tmp/b.txt", "/single/slash"}));
    EXPECT_TRUE(mime::arquivosDoGnome("file:///a").empty());  // first line must be the action
}

}  // namespace
}  // namespace quorveline
