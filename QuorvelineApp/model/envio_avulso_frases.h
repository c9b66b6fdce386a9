#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuorvelineCore/clipboard/envio_avulso.h"

namespace quorveline::app {

// The application's wording of a one-shot clipboard send: a phrase per line, per
// notice and for the whole send (one line per phrase). The core words nothing.
struct FrasesDoEnvio {
    FrasesDoEnvio() = delete;

    // The screen shows a phrase in the interface's language; the log keeps it in
    // Portuguese.
    enum class Idioma { portugues, naTela };

    static std::string frase(const EnvioAvulso::Linha& linha, Idioma idioma = Idioma::portugues);
    static std::string fraseDa(const EnvioAvulso::Linha& linha, const EnvioAvulso::Recusado& r,
                               Idioma idioma = Idioma::portugues);
    // Whole mebibytes, rounded up.
    static std::string megabytes(std::int64_t bytes);
    static std::string frase(EnvioAvulso::Aviso aviso, Idioma idioma = Idioma::portugues);
    static std::vector<EnvioAvulso::Aviso> avisosEmOrdem(const EnvioAvulso::Estado& estado);
    static std::string frase(const EnvioAvulso::Estado& estado, Idioma idioma = Idioma::portugues);
};

}  // namespace quorveline::app
