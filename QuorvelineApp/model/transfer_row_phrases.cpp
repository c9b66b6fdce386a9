/*
 * Turns the reason a transfer failed or stopped into text for the user. frase tests one prefix,
 * then a table of exact reasons, and falls back to a general sentence; dica chooses between the
 * raw reason behind a label and the sentence from frase. QT_TRANSLATE_NOOP only marks the literals
 * for extraction, and the lookup itself happens at run time in traduzida.
 */
#include <QCoreApplication>

#include "QuorvelineApp/model/app_model_rows.h"

namespace quorveline::app {

namespace {

// The context here must equal the one in the marks, or translate finds no entry and gives back the
// Portuguese source.
std::string traduzida(const char* portuguese) {
    return QCoreApplication::translate("TransferRow", portuguese).toStdString();
}

}  // namespace

// "destinatario:io_error" passes; "o canal de bytes fechou" fails at its first space, and so does
// anything with a capital or an accent.
bool TransferRow::ehCodigoDoProtocolo(std::string_view texto) {
    if (texto.empty())
        return false;
    for (char c : texto) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

std::string TransferRow::frase(const std::string& motivo) {
    struct Regra {
        const char* motivo;
        const char* frase;
    };
    // Keys are protocol codes and also whole Portuguese sentences. The comparison is exact, so a
    // key followed by extra detail gets the general sentence.
    static constexpr Regra exatas[] = {
        {"checksum_mismatch",
         QT_TRANSLATE_NOOP("TransferRow",
                           "O arquivo chegou diferente do que foi enviado. Tente de novo.")},
        {"o arquivo chegou diferente do que foi enviado",
         QT_TRANSLATE_NOOP("TransferRow",
                           "O arquivo chegou diferente do que foi enviado. Tente de novo.")},
        {"disconnected",
         QT_TRANSLATE_NOOP("TransferRow",
                           "A conexão caiu. O que já chegou fica guardado para retomar.")},
        {"io_error", QT_TRANSLATE_NOOP("TransferRow", "Erro ao gravar no armazenamento.")},
        {"source_changed", QT_TRANSLATE_NOOP("TransferRow", "O arquivo mudou durante o envio.")},
        {"user", QT_TRANSLATE_NOOP("TransferRow", "Cancelada.")},
        {"declined", QT_TRANSLATE_NOOP("TransferRow", "Recusada do outro lado.")},
        {"destinatario:checksum_mismatch",
         QT_TRANSLATE_NOOP("TransferRow",
                           "O arquivo chegou diferente do outro lado. Tente de novo.")},
        {"destinatario:io_error",
         QT_TRANSLATE_NOOP("TransferRow",
                           "O outro aparelho não conseguiu gravar o arquivo. Tente de novo.")},
        {"destinatario:file_locked",
         QT_TRANSLATE_NOOP(
             "TransferRow",
             "O arquivo ficou preso por outro programa no outro aparelho (antivírus?). Tente de novo.")},
        {"destinatario:file_missing",
         QT_TRANSLATE_NOOP(
             "TransferRow",
             "O arquivo sumiu da pasta do outro aparelho antes de terminar (antivírus?). Tente de novo.")},
        {"destinatario:antivirus",
         QT_TRANSLATE_NOOP("TransferRow", "O antivírus do outro aparelho bloqueou o arquivo.")},
        // The same files fail the same way again: the phrase says what goes.
        {"a lista de arquivos não cabe numa oferta",
         QT_TRANSLATE_NOOP("TransferRow",
                           "A lista de arquivos é grande demais para um envio só. Envie menos "
                           "arquivos de cada vez.")},
    };
    // The core's sentence for a bulk channel that closed early carries a detail after it.
    if (motivo.starts_with("o canal de bytes fechou"))
        return traduzida(QT_TRANSLATE_NOOP(
            "TransferRow", "O envio parou no meio. O que já chegou fica guardado para retomar."));
    for (const Regra& regra : exatas) {
        if (motivo == regra.motivo)
            return traduzida(regra.frase);
    }
    return traduzida(QT_TRANSLATE_NOOP("TransferRow", "A transferência falhou. Tente de novo."));
}

std::string TransferRow::dica(const std::string& motivo, bool telaEmPortugues) {
    // The core's own sentences are Portuguese, so only a Portuguese screen shows them raw; a code
    // reads the same in every language. On another screen "io_error" follows the label, while "o
    // canal de bytes fechou" plus its detail becomes the translated phrase.
    if (telaEmPortugues || ehCodigoDoProtocolo(motivo))
        return traduzida(QT_TRANSLATE_NOOP("TransferRow", "Detalhe técnico: ")) + motivo;
    return frase(motivo);
}

}  // namespace quorveline::app
