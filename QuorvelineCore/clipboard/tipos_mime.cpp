/*
 * Translates the MIME formats a clipboard offers into the application's own type identifiers, and
 * extracts local file paths from the two kinds of URI list. tiposDosFormatos compares normalised
 * names and asks for a format's data just where the name does not settle the type: file lists and
 * the password hint. Both list readers split the text with linhas and pass their entries to
 * caminhoDoUri, which decides what counts as a local file.
 */
#include "QuorvelineCore/clipboard/tipos_mime.h"

#include <algorithm>

#include "QuorvelineCore/clipboard/conteudo_do_clipboard.h"
#include "QuorvelineCore/common/uri_reference.h"

namespace quorveline::mime {

namespace {

// NUL is trimmed along with the blanks, so data that ends in a terminator still compares equal to
// the bare word.
std::string_view aparar(std::string_view s) {
    const auto vazio = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
    };
    while (!s.empty() && vazio(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && vazio(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string comoTexto(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Splits at line feeds; the carriage return of a CRLF goes with the trimming. Blank lines stay as
// empty entries, and the views point into the caller's text.
std::vector<std::string_view> linhas(std::string_view texto) {
    std::vector<std::string_view> out;
    while (!texto.empty()) {
        const auto fim = texto.find('\n');
        out.push_back(aparar(texto.substr(0, fim)));
        if (fim == std::string_view::npos)
            break;
        texto.remove_prefix(fim + 1);
    }
    return out;
}

}  // namespace

// Makes spellings comparable: "text/plain; charset=UTF-8" becomes "text/plain;charset=utf-8".
std::string normalizar(std::string_view formato) {
    std::string out;
    out.reserve(formato.size());
    for (char c : formato) {
        if (c == ' ' || c == '\t')
            continue;
        out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

std::optional<std::filesystem::path> caminhoDoUri(std::string_view uri) {
    uri = aparar(uri);
    if (uri.size() < 5 || normalizar(uri.substr(0, 5)) != "file:")
        return std::nullopt;
    std::string_view resto = uri.substr(5);
    if (resto.starts_with("//")) {
        resto.remove_prefix(2);
        const auto barra = resto.find('/');
        if (barra == std::string_view::npos)
            return std::nullopt;
        const std::string host = normalizar(resto.substr(0, barra));
        if (!host.empty() && host != "localhost")
            return std::nullopt;  // a file on another machine is not ours to send
        resto.remove_prefix(barra);
    }
    if (resto.empty() || resto.front() != '/')
        return std::nullopt;
    // Query and fragment are not part of a file's path.
    resto = resto.substr(0, resto.find_first_of("?#"));

    for (const char c : resto) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return std::nullopt;  // never valid unescaped in a URI
    }
    // Decoded after the cut at "?" or "#", so an escaped %3F stays part of the file name. The NUL
    // test has to come after decoding, because %00 becomes a zero byte only here.
    const auto caminho = percentDecode(resto);
    if (!caminho || caminho->find('\0') != std::string::npos)
        return std::nullopt;
    return std::filesystem::path(*caminho);
}

std::vector<std::filesystem::path> arquivosDaListaDeUris(std::string_view lista) {
    std::vector<std::filesystem::path> out;
    for (auto linha : linhas(lista)) {
        if (linha.empty() || linha.front() == '#')
            continue;
        if (auto caminho = caminhoDoUri(linha))
            out.push_back(std::move(*caminho));
    }
    return out;
}

// The first line names the operation and must be "copy" or "cut"; the paths start on the second.
std::vector<std::filesystem::path> arquivosDoGnome(std::string_view lista) {
    auto todas = linhas(lista);
    if (todas.empty() || (todas.front() != "copy" && todas.front() != "cut"))
        return {};
    std::vector<std::filesystem::path> out;
    for (std::size_t i = 1; i < todas.size(); ++i) {
        if (auto caminho = caminhoDoUri(todas[i]))
            out.push_back(std::move(*caminho));
    }
    return out;
}

// The result follows the order of the formats, and a type reached through several of them keeps
// its first place.
std::vector<std::string> tiposDosFormatos(const std::vector<std::string>& formatos,
                                          const LeitorDeDados& dados) {
    std::vector<std::string> tipos;
    const auto acrescentar = [&tipos](std::string_view tipo) {
        if (std::find(tipos.begin(), tipos.end(), tipo) == tipos.end())
            tipos.emplace_back(tipo);
    };
    // Data that cannot be had reads as empty text, so such a list counts as a link and such a hint
    // does not conceal.
    const auto texto = [&dados](const std::string& formato) {
        const auto b = dados(formato);
        return b ? comoTexto(*b) : std::string();
    };

    for (const auto& formato : formatos) {
        const std::string chave = normalizar(formato);
        if (chave == listaDeUris || chave == copiadosDoGnome) {
            // Browsers put web links under text/uri-list too; only local files
            // make a file copy.
            const std::string lista = texto(formato);
            const bool temArquivo = chave == listaDeUris ? !arquivosDaListaDeUris(lista).empty()
                                                         : !arquivosDoGnome(lista).empty();
            acrescentar(temArquivo ? ConteudoDoClipboard::Tipo::arquivo : tipoDeLink);
            continue;
        }
        if (chave == normalizar(dicaDeSenha)) {
            if (aparar(texto(formato)) == valorDaDicaDeSenha)
                acrescentar(ConteudoDoClipboard::Tipo::oculto);
            else
                acrescentar(formato);
            continue;
        }
        const auto it =
            std::find_if(tabela.begin(), tabela.end(),
                         [&chave](const Correspondencia& c) { return c.mime == chave; });
        // A format missing from the table passes through under its original spelling.
        acrescentar(it != tabela.end() ? it->tipo : std::string_view(formato));
    }
    return tipos;
}

std::vector<std::string_view> formatosDoTipo(std::string_view tipo) {
    std::vector<std::string_view> out;
    for (const auto& c : tabela) {
        if (c.tipo == tipo)
            out.push_back(c.mime);
    }
    return out;
}

}  // namespace quorveline::mime
