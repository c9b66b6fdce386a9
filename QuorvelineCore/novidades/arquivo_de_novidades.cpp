/*
 * Turns the JSON text of a what's-new document into its list of versions and tells whether that
 * list holds a given version. Failure has two levels: decode() throws when the document's frame is
 * unusable, while the helpers below return nullopt, which travels from item to text to version and
 * costs only that version. A version that decodes must still pass completo() in both languages
 * before it is kept, in document order.
 */
#include "QuorvelineCore/novidades/arquivo_de_novidades.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "QuorvelineCore/common/json.h"

namespace quorveline {

namespace {

using json::Json;

// The pointer refers into `object`, so it must not outlive it. A key present with a null value
// gives a non-null pointer; only a missing key gives nullptr.
const Json* member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A member that must be a string; anything else fails the element.
std::optional<std::string> requiredString(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// A member that may be absent or null, and otherwise must be a string. The outer
// optional is empty when the member is of another kind.
std::optional<std::optional<std::string>> optionalString(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    // The spelled-out type matters: it fills the outer optional with an empty inner one, meaning
    // "valid, but not there". A bare nullopt would mean failure and drop the version.
    if (value == nullptr || value->is_null())
        return std::optional<std::string>{};
    if (!value->is_string())
        return std::nullopt;
    return std::optional<std::string>{value->get<std::string>()};
}

std::optional<ItemDasNovidades> decodeItem(const Json& j) {
    if (!j.is_object())
        return std::nullopt;
    auto texto = requiredString(j, "texto");
    auto destaque = optionalString(j, "destaque");
    if (!texto || !destaque)
        return std::nullopt;
    return ItemDasNovidades{std::move(*destaque), std::move(*texto)};
}

// Takes a pointer so that member()'s result can be passed straight in; a missing language then
// fails like one of the wrong kind.
std::optional<TextoDaVersao> decodeTexto(const Json* j) {
    if (j == nullptr || !j->is_object())
        return std::nullopt;
    auto titulo = requiredString(*j, "titulo");
    const Json* itens = member(*j, "itens");
    if (!titulo || itens == nullptr || !itens->is_array())
        return std::nullopt;
    TextoDaVersao texto{std::move(*titulo), {}};
    for (const Json& element : *itens) {
        // One bad item drops the whole version.
        auto item = decodeItem(element);
        if (!item)
            return std::nullopt;
        texto.itens.push_back(std::move(*item));
    }
    // An empty "itens" array gets this far; completo() is what rejects it.
    return texto;
}

std::optional<VersaoDasNovidades> decodeVersao(const Json& j) {
    if (!j.is_object())
        return std::nullopt;
    auto versao = requiredString(j, "versao");
    auto data = optionalString(j, "data");
    auto pt = decodeTexto(member(j, "pt"));
    auto en = decodeTexto(member(j, "en"));
    if (!versao || !data || !pt || !en)
        return std::nullopt;
    return VersaoDasNovidades{std::move(*versao), std::move(*data), std::move(*pt), std::move(*en)};
}

bool completo(const TextoDaVersao& texto) {
    if (novidades::ehVazio(texto.titulo) || texto.itens.empty())
        return false;
    for (const ItemDasNovidades& item : texto.itens) {
        if (novidades::ehVazio(item.texto))
            return false;
        // A lead-in may be absent but not blank: null passes, while "" or " " drops the version.
        if (item.destaque && novidades::ehVazio(*item.destaque))
            return false;
    }
    return true;
}

}  // namespace

bool novidades::ehVazio(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // Moves `i` past a whole code point and makes `c` negative on malformed UTF-8, which
        // counts as content. For the bytes C2 A0 0A, `i` goes 0, 2, 3 and the result is true, as
        // both are white space.
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            return false;
    }
    return true;
}

ArquivoDeNovidades ArquivoDeNovidades::decode(std::string_view text) {
    Json root;
    try {
        root = json::parse(text);
    } catch (const json::JsonReadError& e) {
        throw DocumentoDeNovidadesInvalido("documento de novidades ilegível: " + e.message());
    }
    if (!root.is_object())
        throw DocumentoDeNovidadesInvalido("documento de novidades não é um objeto");
    const Json* plataforma = member(root, "plataforma");
    const Json* versoes = member(root, "versoes");
    if (plataforma == nullptr || !plataforma->is_string())
        throw DocumentoDeNovidadesInvalido("documento de novidades sem \"plataforma\"");
    if (versoes == nullptr || !versoes->is_array())
        throw DocumentoDeNovidadesInvalido("documento de novidades sem \"versoes\"");

    ArquivoDeNovidades arquivo{plataforma->get<std::string>(), {}};
    for (const Json& element : *versoes) {
        auto versao = decodeVersao(element);
        // `versao` is tested first because the other two operands dereference it. If no version
        // passes, the result is an empty list, not an error.
        if (versao && completo(versao->pt) && completo(versao->en))
            arquivo.versoes.push_back(std::move(*versao));
    }
    return arquivo;
}

bool ArquivoDeNovidades::tem(const VersaoDeMarketing& alvo) const {
    for (const VersaoDasNovidades& v : versoes) {
        // Compares parsed values, not text; an entry whose `versao` does not parse is skipped and
        // never matches.
        if (const auto parsed = VersaoDeMarketing::parse(v.versao); parsed && *parsed == alvo)
            return true;
    }
    return false;
}

}  // namespace quorveline
