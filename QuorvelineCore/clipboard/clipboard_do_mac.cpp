/*
 * Applies the clipboard rules to incoming and outgoing texts and keeps `eco` in step with what was
 * done. A pushed text goes through receber, whose outcome ack turns into a reply. Local copies are
 * found by verificar, which first compares change counts, then asks `eco` about the text, then
 * picks the destinations. One-shot sends are recorded as well, so the poll does not send them back
 * to a device that has them. Rules and clipboard come in with each call.
 */
#include "QuorvelineCore/clipboard/clipboard_do_mac.h"

namespace quorveline {

namespace {

std::optional<std::string> textoDe(const LeituraDoPasteboard& leitura) {
    if (leitura.caso == LeituraDoPasteboard::Caso::texto)
        return leitura.texto;
    return std::nullopt;
}

}  // namespace

ClipboardDoMac::Chegada ClipboardDoMac::receber(const std::string& texto, const std::string& de,
                                                bool manual, bool sensivel,
                                                const ClipboardUniversal& regras,
                                                ClipboardDoSistema& clipboard) {
    // The clipboard is read through the callback, so a push refused by the switches causes no
    // read.
    const auto decisao =
        regras.aoReceber(texto, de, manual, [&clipboard] { return textoDe(clipboard.ler()); });
    if (decisao.caso == ClipboardUniversal::AoReceber::Caso::ignorar) {
        // The sender evidently holds this text, so it is noted and the poll can leave that device
        // out.
        if (decisao.porque == PorQue::jaEstaAqui)
            eco.registrarJaPresente(texto, de, clipboard.changeCount());
        return Chegada::ignorado(decisao.porque);
    }
    // A failed write returns before anything is recorded; otherwise a text that never arrived
    // would count as received.
    if (!clipboard.escrever(texto, sensivel))
        return Chegada::naoEscreveu();
    // This change is ours: the poll skips it and later copies of it are echoes.
    eco.registrarRecebido(texto, clipboard.changeCount());
    return Chegada::escrito();
}

ClipboardDoMac::Ack ClipboardDoMac::ack(const Chegada& chegada) {
    switch (chegada.caso) {
        case Chegada::Caso::ignorado:
            // A text that was already here counts as success for the sender, although nothing was
            // written.
            if (chegada.porque == PorQue::jaEstaAqui)
                return {true, std::nullopt};
            return {false, ClipboardAckReason::denied};
        case Chegada::Caso::escrito:
            return {true, std::nullopt};
        case Chegada::Caso::naoEscreveu:
            return {false, ClipboardAckReason::failed};
    }
    return {false, ClipboardAckReason::failed};
}

ClipboardDoMac::Resposta ClipboardDoMac::responder(const std::string& a,
                                                   const ClipboardUniversal& regras,
                                                   const ClipboardDoSistema& clipboard) const {
    // Refusal is decided before the clipboard is read, so a switched-off device triggers no read.
    if (auto recusa = regras.recusaAoPedido(a))
        return Resposta::recusada(*recusa);
    const auto leitura = clipboard.ler();
    switch (leitura.caso) {
        case LeituraDoPasteboard::Caso::texto:
            return Resposta::deTexto(leitura.texto);
        case LeituraDoPasteboard::Caso::indisponivel:
            return Resposta::recusada(ClipboardUnavailableReason::unavailable);
        case LeituraDoPasteboard::Caso::vazio:
            return Resposta::recusada(ClipboardUnavailableReason::empty);
        case LeituraDoPasteboard::Caso::naoSuportado:
            return Resposta::recusada(ClipboardUnavailableReason::unsupportedContent);
    }
    return Resposta::recusada(ClipboardUnavailableReason::unavailable);
}

std::optional<ClipboardDoMac::Envio> ClipboardDoMac::verificar(
    const std::vector<std::string>& conectados, const ClipboardUniversal& regras,
    const ClipboardDoSistema& clipboard) {
    // While sync is off the count is not stored, so a change made then would still look new
    // afterwards; religou absorbs it.
    if (!regras.ligado)
        return std::nullopt;
    // Handled from here on, whatever follows.
    if (!eco.mudou(clipboard.changeCount()))
        return std::nullopt;
    const auto texto = textoDe(clipboard.ler());
    if (!texto)
        return std::nullopt;
    const auto exame = eco.examinar(*texto);
    if (exame.caso == ClipboardEcho::Exame::Caso::eco)
        return std::nullopt;
    // By now examinar has remembered the text as sent, so copying it again is an echo even if
    // nobody was connected to get it.
    auto para = regras.destinos(conectados, exame.exceto);
    if (para.empty())
        return std::nullopt;
    return Envio{*texto, std::move(para)};
}

void ClipboardDoMac::religou(std::int64_t changeCount) {
    // Only the stored count matters here; whether it changed is ignored.
    eco.mudou(changeCount);
}

bool ClipboardDoMac::enviarAvulso(const std::string& texto, const std::string& para,
                                  const ClipboardUniversal& regras, std::int64_t changeCount,
                                  const ClipboardDoSistema& clipboard) {
    if (regras.desligados.contains(para))
        return false;
    if (regras.ligado && changeCount != eco.ultimoChangeCount) {
        // The poll has not seen this change yet: it will push the text to the
        // others, but not back to this device.
        const auto atual = textoDe(clipboard.ler());
        // With 7 handled, count 8 and "abc" on the clipboard, sending "abc" to A notes A at count
        // 8. The next poll stores 8, finds the note and pushes to the others without A.
        if (atual && *atual == texto) {
            eco.registrarJaPresente(texto, para, changeCount);
            return true;
        }
    }
    eco.registrarEnviado(texto, changeCount);
    return true;
}

std::optional<std::string> ClipboardDoMac::enviarPorGesto(const std::string& para,
                                                          const ClipboardUniversal& regras,
                                                          const ClipboardDoSistema& clipboard) {
    if (regras.desligados.contains(para))
        return std::nullopt;
    auto texto = textoDe(clipboard.ler());
    if (!texto)
        return std::nullopt;
    // Marks this change as handled, so the poll will not push the same copy to the other devices.
    eco.registrarEnviado(*texto, clipboard.changeCount());
    return texto;
}

}  // namespace quorveline
