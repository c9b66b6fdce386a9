#include "QuorvelineApp/model/envio_avulso_frases.h"

namespace quorveline::app {

namespace {

using Linha = EnvioAvulso::Linha;
using Tipo = EnvioAvulso::Tipo;
using Fase = EnvioAvulso::Fase;
using Recusado = EnvioAvulso::Recusado;

std::string enviando(const Linha& l) {
    switch (l.tipo.caso) {
        case Tipo::Caso::texto:
            return "Enviando texto para " + l.nome + "…";
        case Tipo::Caso::imagem:
            return "Enviando imagem para " + l.nome + "…";
        case Tipo::Caso::arquivos:
            if (l.tipo.arquivos == 1)
                return "Enviando arquivo para " + l.nome + "…";
            return "Enviando " + std::to_string(l.tipo.arquivos) + " arquivos para " + l.nome + "…";
    }
    return {};
}

std::string entregue(const Linha& l) {
    if (l.tipo.caso != Tipo::Caso::arquivos)
        return "Na área de transferência do " + l.nome;
    if (l.tipo.arquivos == 1)
        return "Arquivo entregue ao " + l.nome;
    return std::to_string(l.tipo.arquivos) + " arquivos entregues ao " + l.nome;
}

std::string semConfirmacao(const Linha& l, bool parAntigo) {
    if (!parAntigo) {
        if (l.tipo.caso == Tipo::Caso::imagem)
            return "Imagem enviada ao " + l.nome + ", sem confirmação";
        return "Enviado ao " + l.nome + ", sem confirmação";
    }
    if (l.plataforma == Platform::android)
        return "Enviado ao " + l.nome +
               ", sem confirmação. No Android 1.1.0 só chega com a universal ligada lá.";
    return "Enviado ao " + l.nome +
           ", sem confirmação. Numa versão anterior do Quorveline, só chega com a universal "
           "ligada lá.";
}

}  // namespace

std::string FrasesDoEnvio::megabytes(std::int64_t bytes) {
    constexpr std::int64_t mib = 1'048'576;
    const std::int64_t whole = bytes <= 0 ? 0 : (bytes + mib - 1) / mib;
    return std::to_string(whole);
}

std::string FrasesDoEnvio::fraseDa(const Linha& l, const Recusado& r) {
    switch (r.caso) {
        case Recusado::Caso::grandeDemais:
            return "Grande demais (" + megabytes(r.bytes) + " MB, máx. 32 MB)";
        case Recusado::Caso::desligadoLa:
            return "O " + l.nome + " recusou: desligado para este computador lá";
        case Recusado::Caso::grandeDemaisLa:
            return "Grande demais para o " + l.nome + " (máx. 32 MB)";
        case Recusado::Caso::naoAceitoLa:
            return "O " + l.nome + " não aceitou isso na área de transferência";
        case Recusado::Caso::falhaLa:
            return "O " + l.nome + " não conseguiu pôr na área de transferência";
        case Recusado::Caso::pastas:
            return "Pastas não atravessam";
        case Recusado::Caso::desligadoAqui:
            return "Desligado para o " + l.nome + " nos Ajustes";
        case Recusado::Caso::semImagemNoDestino:
            if (l.plataforma == Platform::android)
                return "O " + l.nome +
                       " precisa do Quorveline 1.2 para receber imagem. Envie como arquivo.";
            return "O " + l.nome +
                   " ainda não recebe imagem na área de transferência. Envie como arquivo.";
        case Recusado::Caso::semSenhaNoDestino:
            switch (l.plataforma) {
                case Platform::macos:
                    return "O " + l.nome + " precisa do Quorveline 0.3 para receber senha.";
                case Platform::windows:
                case Platform::android:
                    return "O " + l.nome + " precisa do Quorveline 1.2 para receber senha.";
                case Platform::ios:
                    return "O " + l.nome + " não recebe senha pelo envio avulso.";
                case Platform::unknown:
                    return "O " + l.nome +
                           " precisa de uma versão mais nova do Quorveline para receber senha.";
            }
    }
    return {};
}

std::string FrasesDoEnvio::frase(const Linha& l) {
    switch (l.fase.caso) {
        case Fase::Caso::enviando:
            return enviando(l);
        case Fase::Caso::entregue:
            return entregue(l);
        case Fase::Caso::semConfirmacao:
            return semConfirmacao(l, l.fase.parAntigo);
        case Fase::Caso::falhou:
            return "Não chegou ao " + l.nome + ": " + l.fase.motivo;
        case Fase::Caso::vazio:
            return "Nada copiado";
        case Fase::Caso::naoSuportado:
            return "O que está copiado não atravessa";
        case Fase::Caso::recusado:
            return l.fase.recusa ? fraseDa(l, *l.fase.recusa) : std::string();
    }
    return {};
}

std::string FrasesDoEnvio::frase(EnvioAvulso::Aviso aviso) {
    switch (aviso) {
        case EnvioAvulso::Aviso::soAPrimeiraImagem:
            return "Só a primeira imagem foi";
        case EnvioAvulso::Aviso::enviadaComoJPEG:
            return "Enviada como JPEG";
        case EnvioAvulso::Aviso::soOComecoDoTexto:
            return "Só o começo do texto foi (máx. 256 KB)";
    }
    return {};
}

std::vector<EnvioAvulso::Aviso> FrasesDoEnvio::avisosEmOrdem(const EnvioAvulso::Estado& estado) {
    std::vector<EnvioAvulso::Aviso> out;
    for (auto a : {EnvioAvulso::Aviso::soAPrimeiraImagem, EnvioAvulso::Aviso::enviadaComoJPEG,
                   EnvioAvulso::Aviso::soOComecoDoTexto})
        if (estado.avisos.contains(a))
            out.push_back(a);
    return out;
}

std::string FrasesDoEnvio::frase(const EnvioAvulso::Estado& estado) {
    std::string out;
    auto add = [&](const std::string& phrase) {
        if (!out.empty())
            out += '\n';
        out += phrase;
    };
    for (const Linha& l : estado.linhas)
        add(frase(l));
    for (auto a : avisosEmOrdem(estado))
        add(frase(a));
    return out;
}

}  // namespace quorveline::app
