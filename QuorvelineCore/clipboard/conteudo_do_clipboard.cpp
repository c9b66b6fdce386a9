/*
 * Classifies what a clipboard offers into one case, working only from type identifiers, an item
 * count and a list of files. decidir makes that choice and returns through the small factories,
 * which set the case together with the payload that belongs to it. saiNoAutomatico is a separate
 * test on the same type list, and the remaining helpers convert image kinds to and from their
 * identifiers.
 */
#include "QuorvelineCore/clipboard/conteudo_do_clipboard.h"

#include <algorithm>

namespace quorveline {

namespace {

template <std::size_t N>
bool pertence(const std::array<std::string_view, N>& conjunto, std::string_view tipo) {
    return std::find(conjunto.begin(), conjunto.end(), tipo) != conjunto.end();
}

bool contem(const std::vector<std::string>& tipos, std::string_view tipo) {
    return std::find(tipos.begin(), tipos.end(), tipo) != tipos.end();
}

// The image kind a single type identifier announces, legacy names included.
std::optional<ConteudoDoClipboard::Imagem> imagemDoTipo(std::string_view tipo) {
    using Imagem = ConteudoDoClipboard::Imagem;
    if (tipo == "public.png" || tipo == "Apple PNG pasteboard type")
        return Imagem::png;
    if (tipo == "public.jpeg")
        return Imagem::jpeg;
    if (tipo == "public.tiff" || tipo == "NeXT TIFF v4.0 pasteboard type")
        return Imagem::tiff;
    if (tipo == "public.heic")
        return Imagem::heic;
    return std::nullopt;
}

}  // namespace

ConteudoDoClipboard ConteudoDoClipboard::arquivos(std::vector<std::filesystem::path> urls) {
    ConteudoDoClipboard c(Caso::arquivos);
    c.urls_ = std::move(urls);
    return c;
}

ConteudoDoClipboard ConteudoDoClipboard::imagem(Imagem kind, bool varias) {
    ConteudoDoClipboard c(Caso::imagem);
    c.imagem_ = kind;
    c.varias_ = varias;
    return c;
}

ConteudoDoClipboard ConteudoDoClipboard::texto(bool sensivel) {
    ConteudoDoClipboard c(Caso::texto);
    c.sensivel_ = sensivel;
    return c;
}

ConteudoDoClipboard ConteudoDoClipboard::soPastas() {
    return ConteudoDoClipboard(Caso::soPastas);
}
ConteudoDoClipboard ConteudoDoClipboard::vazio() {
    return ConteudoDoClipboard(Caso::vazio);
}
ConteudoDoClipboard ConteudoDoClipboard::naoSuportado() {
    return ConteudoDoClipboard(Caso::naoSuportado);
}

ConteudoDoClipboard ConteudoDoClipboard::decidir(const std::vector<std::string>& tipos, long itens,
                                                 const std::vector<Arquivo>& arquivos) {
    // This check comes first, so a count below one gives vazio even when types or files were
    // passed.
    if (itens < 1 || tipos.empty())
        return vazio();
    // Only text results carry this flag; beside files or an image the marker does not change the
    // outcome.
    const bool sensivel = contem(tipos, Tipo::oculto);

    // File copies are files, whatever else the clipboard offers beside them.
    if (contem(tipos, Tipo::arquivo) || !arquivos.empty()) {
        std::vector<std::filesystem::path> selecionados;
        for (const auto& a : arquivos) {
            if (!a.pasta)
                selecionados.push_back(a.url);
        }
        // Folders are left out as soon as one real file remains: two files and a folder give a
        // case with two urls.
        if (!selecionados.empty())
            return ConteudoDoClipboard::arquivos(std::move(selecionados));
        if (!arquivos.empty())
            return soPastas();
        // The file type was announced but no path came with it. Text or images offered beside it
        // are not used instead.
        return naoSuportado();
    }

    // The owner's own order of preference decides between image and text.
    const bool varias = itens != 1;
    // Both kinds are tested for each type in turn, so the earliest match wins: public.png ahead of
    // a plain text type gives an image, the reverse order gives text.
    for (const auto& tipo : tipos) {
        if (auto kind = imagemDoTipo(tipo))
            return imagem(*kind, varias);
        if (pertence(tiposDeTextoPuro, tipo))
            return texto(sensivel);
    }
    // Formatted text waits for a second pass, so it cannot win over an image or plain text listed
    // after it.
    for (const auto& tipo : tipos) {
        if (pertence(tiposDeTextoFormatado, tipo))
            return texto(sensivel);
    }
    return naoSuportado();
}

// A single excluded type is enough for false. An empty list gives true, so callers have to handle
// emptiness first, as Pasteboard::ler does.
bool ConteudoDoClipboard::saiNoAutomatico(const std::vector<std::string>& tipos) {
    return std::none_of(tipos.begin(), tipos.end(),
                        [](const std::string& t) { return pertence(naoSaemSozinhos, t); });
}

std::string_view ConteudoDoClipboard::rawValue(Imagem kind) {
    switch (kind) {
        case Imagem::png:
            return "public.png";
        case Imagem::jpeg:
            return "public.jpeg";
        case Imagem::tiff:
            return "public.tiff";
        case Imagem::heic:
            return "public.heic";
    }
    return "public.png";
}

std::optional<ConteudoDoClipboard::Imagem> ConteudoDoClipboard::imagemDe(
    std::string_view rawValue) {
    // Compares with what rawValue returns, so the legacy names that imagemDoTipo accepts give none
    // here.
    for (auto kind : todasAsImagens) {
        if (ConteudoDoClipboard::rawValue(kind) == rawValue)
            return kind;
    }
    return std::nullopt;
}

// Pasteboard::prepararImagem converts the kinds that fail this test to PNG.
bool ConteudoDoClipboard::atravessaComoEsta(Imagem kind) {
    return kind == Imagem::png || kind == Imagem::jpeg;
}

}  // namespace quorveline
