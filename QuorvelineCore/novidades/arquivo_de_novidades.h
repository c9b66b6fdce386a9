#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/novidades/versao_de_marketing.h"

namespace quorveline {

// One item of a version's release notes: an optional highlighted lead-in and its text.
struct ItemDasNovidades {
    std::optional<std::string> destaque;
    std::string texto;

    bool operator==(const ItemDasNovidades&) const = default;
};

// A version's release notes in one language.
struct TextoDaVersao {
    std::string titulo;
    std::vector<ItemDasNovidades> itens;

    bool operator==(const TextoDaVersao&) const = default;
};

// One released version; `versao` is kept as written and parsed only where needed.
struct VersaoDasNovidades {
    std::string versao;
    std::optional<std::string> data;  // a free label, carried unchanged
    TextoDaVersao pt;
    TextoDaVersao en;

    const std::string& id() const { return versao; }
    const TextoDaVersao& texto(bool emPortugues) const { return emPortugues ? pt : en; }

    bool operator==(const VersaoDasNovidades&) const = default;
};

class DocumentoDeNovidadesInvalido : public Error {
  public:
    using Error::Error;
};

// The what's-new document of one platform. Only read, never written.
struct ArquivoDeNovidades {
    std::string plataforma;
    std::vector<VersaoDasNovidades> versoes;

    // Decodes the document's JSON. Throws DocumentoDeNovidadesInvalido when the
    // document as a whole is unusable (bad JSON, "plataforma" or "versoes" missing
    // or of another kind). A damaged version is dropped on its own, and so is a
    // version whose texts are incomplete (a blank title or text, no items).
    static ArquivoDeNovidades decode(std::string_view json);

    // Whether some version, parsed as a marketing version, equals `versao`.
    bool tem(const VersaoDeMarketing& versao) const;

    bool operator==(const ArquivoDeNovidades&) const = default;
};

namespace novidades {
// Empty, or only Unicode white space (line breaks included).
bool ehVazio(std::string_view text);
}  // namespace novidades

}  // namespace quorveline
