/*
 * Answers who may exchange clipboard texts, from the main switch and the set of switched-off
 * devices. It changes no state; only aoReceber looks at the clipboard, through its callback.
 */
#include "QuorvelineCore/clipboard/clipboard_universal.h"

#include "QuorvelineCore/clipboard/clipboard_echo.h"

namespace quorveline {

ClipboardUniversal::AoReceber ClipboardUniversal::aoReceber(
    std::string_view texto, const std::string& de, bool manual,
    const std::function<std::optional<std::string>()>& noClipboard) const {
    // A manual push passes even with automatic sync off, but the device switch below still applies
    // to it.
    if (!ligado && !manual)
        return AoReceber::ignorar(AoReceber::PorQue::universalDesligado);
    if (desligados.contains(de))
        return AoReceber::ignorar(AoReceber::PorQue::aparelhoDesligado);
    // Asked last, since reading and comparing texts is the costly step. With no text on the
    // clipboard, the push is written.
    const auto atual = noClipboard();
    if (atual && ClipboardEcho::jaEstaAqui(texto, *atual))
        return AoReceber::ignorar(AoReceber::PorQue::jaEstaAqui);
    return AoReceber::escrever();
}

std::optional<ClipboardUnavailableReason> ClipboardUniversal::recusaAoPedido(
    const std::string& de) const {
    if (!ligado || desligados.contains(de))
        return ClipboardUnavailableReason::denied;
    return std::nullopt;
}

std::vector<std::string> ClipboardUniversal::destinos(const std::vector<std::string>& conectados,
                                                      const std::set<std::string>& exceto) const {
    std::vector<std::string> out;
    if (!ligado)
        return out;
    // `exceto` holds the devices that already have the text, so they do not get it back.
    for (const auto& id : conectados) {
        if (!desligados.contains(id) && !exceto.contains(id))
            out.push_back(id);
    }
    return out;
}

bool ClipboardUniversal::enviaAvulsoPara(const std::string& deviceId) const {
    return !desligados.contains(deviceId);
}

bool ClipboardUniversal::trocaCom(const std::string& deviceId) const {
    return ligado && !desligados.contains(deviceId);
}

}  // namespace quorveline
