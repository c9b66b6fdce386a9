/*
 * Words the state of a one-shot send, in Portuguese or in the interface's language. The overload
 * for a whole state words its lines first and its notices after them; a line's phase picks the
 * phrase, and a refusal goes on to fraseDa. Every phrase ends in padrao, which picks the language
 * and fills in the values. Nothing is kept between calls.
 */
#include "QuorvelineApp/model/envio_avulso_frases.h"

#include <QString>
#include <string_view>

#include "QuorvelineApp/language/traduzir.h"

namespace quorveline::app {

namespace {

using Linha = EnvioAvulso::Linha;
using Tipo = EnvioAvulso::Tipo;
using Fase = EnvioAvulso::Fase;
using Recusado = EnvioAvulso::Recusado;

using Idioma = FrasesDoEnvio::Idioma;

// A phrase from its pattern: in the interface's language for the screen, in
// Portuguese for the diagnostic log. The values go in in one pass, so a name
// holding "%2" stays as written.
std::string padrao(const char* pattern, Idioma idioma, const std::string& a = {},
                   const std::string& b = {}) {
    // The Portuguese pattern is also what traduzir is given, so rewording one here changes what is
    // looked up for the other languages.
    const QString texto = idioma == Idioma::naTela ? traduzir(pattern) : QString::fromUtf8(pattern);
    const std::string_view p(pattern);
    // "%2" is tested first because such patterns hold "%1" as well; the other order would leave
    // "%2" unfilled. The test reads the Portuguese pattern, so a translation must keep the same
    // markers, though it may swap their places. With "3" and "Sala", "Enviando %1 arquivos para
    // %2…" gives "Enviando 3 arquivos para Sala…".
    if (p.find("%2") != std::string_view::npos)
        return texto.arg(QString::fromStdString(a), QString::fromStdString(b)).toStdString();
    if (p.find("%1") != std::string_view::npos)
        return texto.arg(QString::fromStdString(a)).toStdString();
    return texto.toStdString();
}

// Only the plural phrase shows a count, which takes "%1" and moves the name to "%2". A case not
// listed gives an empty phrase.
std::string enviando(const Linha& l, Idioma i) {
    switch (l.tipo.caso) {
        case Tipo::Caso::texto:
            return padrao("Enviando texto para %1…", i, l.nome);
        case Tipo::Caso::imagem:
            return padrao("Enviando imagem para %1…", i, l.nome);
        case Tipo::Caso::arquivos:
            if (l.tipo.arquivos == 1)
                return padrao("Enviando arquivo para %1…", i, l.nome);
            return padrao("Enviando %1 arquivos para %2…", i, std::to_string(l.tipo.arquivos),
                          l.nome);
    }
    return {};
}

// Text and images share one phrase, since both end in the clipboard; only files are counted.
std::string entregue(const Linha& l, Idioma i) {
    if (l.tipo.caso != Tipo::Caso::arquivos)
        return padrao("Na área de transferência do %1", i, l.nome);
    if (l.tipo.arquivos == 1)
        return padrao("Arquivo entregue ao %1", i, l.nome);
    return padrao("%1 arquivos entregues ao %2", i, std::to_string(l.tipo.arquivos), l.nome);
}

// An older peer is worded by platform and whatever the content; the image has its own phrase only
// when the peer is not an old one.
std::string semConfirmacao(const Linha& l, bool parAntigo, Idioma i) {
    if (!parAntigo) {
        if (l.tipo.caso == Tipo::Caso::imagem)
            return padrao("Imagem enviada ao %1, sem confirmação", i, l.nome);
        return padrao("Enviado ao %1, sem confirmação", i, l.nome);
    }
    if (l.plataforma == Platform::android)
        return padrao(
            "Enviado ao %1, sem confirmação. No Android 1.1.0 só chega com a universal "
            "ligada lá.",
            i, l.nome);
    return padrao(
        "Enviado ao %1, sem confirmação. Numa versão anterior do Quorveline, só chega com a "
        "universal ligada lá.",
        i, l.nome);
}

}  // namespace

std::string FrasesDoEnvio::megabytes(std::int64_t bytes) {
    constexpr std::int64_t mib = 1'048'576;
    // Adding one byte less than a mebibyte before dividing rounds up: 1'048'576 bytes give 1 and
    // 1'048'577 give 2. An item one byte over 32 MiB thus reads as 33 MB, not as the very limit it
    // exceeded. Zero and negative sizes give 0.
    const std::int64_t whole = bytes <= 0 ? 0 : (bytes + mib - 1) / mib;
    return std::to_string(whole);
}

// The size appears only in grandeDemais, the one case that reads r.bytes; most others name the
// device instead.
std::string FrasesDoEnvio::fraseDa(const Linha& l, const Recusado& r, Idioma i) {
    switch (r.caso) {
        case Recusado::Caso::grandeDemais:
            return padrao("Grande demais (%1 MB, máx. 32 MB)", i, megabytes(r.bytes));
        case Recusado::Caso::desligadoLa:
            return padrao("O %1 recusou: desligado para este computador lá", i, l.nome);
        case Recusado::Caso::grandeDemaisLa:
            return padrao("Grande demais para o %1 (máx. 32 MB)", i, l.nome);
        case Recusado::Caso::naoAceitoLa:
            return padrao("O %1 não aceitou isso na área de transferência", i, l.nome);
        case Recusado::Caso::falhaLa:
            return padrao("O %1 não conseguiu pôr na área de transferência", i, l.nome);
        case Recusado::Caso::pastas:
            return padrao("Pastas não atravessam", i);
        case Recusado::Caso::desligadoAqui:
            return padrao("Desligado para o %1 nos Ajustes", i, l.nome);
        case Recusado::Caso::semImagemNoDestino:
            if (l.plataforma == Platform::android)
                return padrao(
                    "O %1 precisa do Quorveline 1.2 para receber imagem. Envie como arquivo.", i,
                    l.nome);
            return padrao(
                "O %1 ainda não recebe imagem na área de transferência. Envie como arquivo.", i,
                l.nome);
        // The version named depends on the platform. This inner switch has no break after it: a
        // platform it does not list drops to the empty return, and a case added below would need
        // one.
        case Recusado::Caso::semSenhaNoDestino:
            switch (l.plataforma) {
                case Platform::macos:
                    return padrao("O %1 precisa do Quorveline 0.3 para receber senha.", i, l.nome);
                case Platform::windows:
                case Platform::android:
                    return padrao("O %1 precisa do Quorveline 1.2 para receber senha.", i, l.nome);
                case Platform::ios:
                    return padrao("O %1 não recebe senha pelo envio avulso.", i, l.nome);
                case Platform::unknown:
                    return padrao(
                        "O %1 precisa de uma versão mais nova do Quorveline para receber "
                        "senha.",
                        i, l.nome);
            }
    }
    return {};
}

std::string FrasesDoEnvio::frase(const Linha& l, Idioma i) {
    switch (l.fase.caso) {
        case Fase::Caso::enviando:
            return enviando(l, i);
        case Fase::Caso::entregue:
            return entregue(l, i);
        case Fase::Caso::semConfirmacao:
            return semConfirmacao(l, l.fase.parAntigo, i);
        case Fase::Caso::falhou:
            // The reason goes in as it stands; only the pattern around it is translated.
            return padrao("Não chegou ao %1: %2", i, l.nome, l.fase.motivo);
        case Fase::Caso::vazio:
            return padrao("Nada copiado", i);
        case Fase::Caso::naoSuportado:
            return padrao("O que está copiado não atravessa", i);
        case Fase::Caso::recusado:
            // The refusal is optional, so a refused line without one gives an empty phrase instead
            // of reading through an empty optional.
            return l.fase.recusa ? fraseDa(l, *l.fase.recusa, i) : std::string();
    }
    return {};
}

std::string FrasesDoEnvio::frase(EnvioAvulso::Aviso aviso, Idioma i) {
    switch (aviso) {
        case EnvioAvulso::Aviso::soAPrimeiraImagem:
            return padrao("Só a primeira imagem foi", i);
        case EnvioAvulso::Aviso::enviadaComoJPEG:
            return padrao("Enviada como JPEG", i);
        case EnvioAvulso::Aviso::soOComecoDoTexto:
            return padrao("Só o começo do texto foi (máx. 256 KB)", i);
    }
    return {};
}

// The order comes from this list, not from how the state holds its notices. A notice missing from
// the list would never reach the whole-send text, even with a phrase of its own.
std::vector<EnvioAvulso::Aviso> FrasesDoEnvio::avisosEmOrdem(const EnvioAvulso::Estado& estado) {
    std::vector<EnvioAvulso::Aviso> out;
    for (auto a : {EnvioAvulso::Aviso::soAPrimeiraImagem, EnvioAvulso::Aviso::enviadaComoJPEG,
                   EnvioAvulso::Aviso::soOComecoDoTexto})
        if (estado.avisos.contains(a))
            out.push_back(a);
    return out;
}

std::string FrasesDoEnvio::frase(const EnvioAvulso::Estado& estado, Idioma i) {
    std::string out;
    // The break goes before each phrase but the first, so "A" and "B" give two lines with no break
    // at the end. A state with no lines or notices gives an empty string.
    auto add = [&](const std::string& phrase) {
        if (!out.empty())
            out += '\n';
        out += phrase;
    };
    for (const Linha& l : estado.linhas)
        add(frase(l, i));
    for (auto a : avisosEmOrdem(estado))
        add(frase(a, i));
    return out;
}

}  // namespace quorveline::app
