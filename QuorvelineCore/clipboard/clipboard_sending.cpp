/*
 * Connects the clipboard policy to the sending side: each function lets the policy decide, then
 * hands the result to the server. Incoming pushes are applied before they are acknowledged, and
 * one-shot sends are recorded before they leave.
 */
#include "QuorvelineCore/clipboard/clipboard_sending.h"

namespace quorveline {

void enviarAutomatico(const ClipboardDoMac::Envio& envio, ClipboardSending& servidor) {
    // The returned ids are dropped, since nothing here waits for an acknowledgement of an
    // automatic push.
    for (const auto& para : envio.para)
        servidor.sendClipboard(para, envio.texto, false, false);
}

ClipboardDoMac::Chegada receberManual(ClipboardDoMac& politica, const std::string& de,
                                      const std::string& clipboardId, const std::string& texto,
                                      bool sensivel, const ClipboardUniversal& regras,
                                      ClipboardDoSistema& clipboard, ClipboardSending& servidor) {
    const auto chegada = politica.receber(texto, de, true, sensivel, regras, clipboard);
    const auto ack = ClipboardDoMac::ack(chegada);
    // An acknowledgement goes out for every outcome, including ignored and failed writes, under
    // the id the device sent.
    servidor.sendClipboardAck(de, clipboardId, ack.ok, ack.reason);
    return chegada;
}

void responderPedido(const ClipboardDoMac& politica, const std::string& de,
                     const std::string& clipboardId, const ClipboardUniversal& regras,
                     const ClipboardDoSistema& clipboard, ClipboardSending& servidor) {
    const auto resposta = politica.responder(de, regras, clipboard);
    // Exactly one of text and reason is filled in, the other being nullopt.
    if (resposta.caso == ClipboardDoMac::Resposta::Caso::texto)
        servidor.respondToClipboard(de, clipboardId, resposta.texto, std::nullopt);
    else
        servidor.respondToClipboard(de, clipboardId, std::nullopt, resposta.recusa);
}

std::optional<std::string> enviarTextoAvulso(ClipboardDoMac& politica, const std::string& texto,
                                             bool sensivel, const std::string& para,
                                             const ClipboardUniversal& regras,
                                             std::int64_t changeCount,
                                             const ClipboardDoSistema& clipboard,
                                             ClipboardSending& servidor) {
    // On refusal nothing is recorded or sent, and no id exists to wait for.
    if (!politica.enviarAvulso(texto, para, regras, changeCount, clipboard))
        return std::nullopt;
    return servidor.sendClipboard(para, texto, true, sensivel);
}

}  // namespace quorveline
