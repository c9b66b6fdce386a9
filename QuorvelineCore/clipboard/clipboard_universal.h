#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/protocol/clipboard_messages.h"

namespace quorveline {

// The clipboard sync rules of the moment: whether automatic sync is on and which
// devices are switched off for it. Built from the settings for each call.
struct ClipboardUniversal {
    bool ligado = false;
    std::set<std::string> desligados;

    // What to do with a pushed text.
    struct AoReceber {
        enum class Caso { ignorar, escrever };
        enum class PorQue { universalDesligado, aparelhoDesligado, jaEstaAqui };
        Caso caso = Caso::escrever;
        PorQue porque = PorQue::universalDesligado;  // only for `ignorar`

        static AoReceber ignorar(PorQue p) { return {Caso::ignorar, p}; }
        static AoReceber escrever() { return {Caso::escrever, PorQue::universalDesligado}; }
        friend bool operator==(const AoReceber&, const AoReceber&) = default;
    };

    // `noClipboard` gives the clipboard's text and is asked only when needed.
    AoReceber aoReceber(std::string_view texto, const std::string& de, bool manual,
                        const std::function<std::optional<std::string>()>& noClipboard) const;
    std::optional<ClipboardUnavailableReason> recusaAoPedido(const std::string& de) const;
    // The connected devices to push to, in their order, without the switched-off
    // ones and those in `exceto`; none while automatic sync is off.
    std::vector<std::string> destinos(const std::vector<std::string>& conectados,
                                      const std::set<std::string>& exceto) const;
    // A one-shot send does not depend on automatic sync.
    bool enviaAvulsoPara(const std::string& deviceId) const;
    bool trocaCom(const std::string& deviceId) const;

    friend bool operator==(const ClipboardUniversal&, const ClipboardUniversal&) = default;
};

}  // namespace quorveline
