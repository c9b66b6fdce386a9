#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/clipboard/clipboard_do_sistema.h"
#include "QuorvelineCore/clipboard/clipboard_echo.h"
#include "QuorvelineCore/clipboard/clipboard_universal.h"
#include "QuorvelineCore/protocol/clipboard_messages.h"

namespace quorveline {

// This computer's clipboard policy: what to do with a pushed text, how to answer
// a request, whether a clipboard change goes out and to whom, and what to
// remember of a one-shot send. It sends nothing itself. Held by the application
// model and used from its thread only.
struct ClipboardDoMac {
    using PorQue = ClipboardUniversal::AoReceber::PorQue;

    // The outcome of a push.
    struct Chegada {
        enum class Caso { ignorado, escrito, naoEscreveu };
        Caso caso = Caso::escrito;
        PorQue porque = PorQue::universalDesligado;  // only for `ignorado`

        static Chegada ignorado(PorQue p) { return {Caso::ignorado, p}; }
        static Chegada escrito() { return {Caso::escrito, PorQue::universalDesligado}; }
        static Chegada naoEscreveu() { return {Caso::naoEscreveu, PorQue::universalDesligado}; }
        friend bool operator==(const Chegada&, const Chegada&) = default;
    };

    // The answer to a request.
    struct Resposta {
        enum class Caso { texto, recusa };
        Caso caso = Caso::recusa;
        std::string texto;
        ClipboardUnavailableReason recusa = ClipboardUnavailableReason::unavailable;

        static Resposta deTexto(std::string t) {
            return {Caso::texto, std::move(t), ClipboardUnavailableReason::unavailable};
        }
        static Resposta recusada(ClipboardUnavailableReason r) { return {Caso::recusa, {}, r}; }
        friend bool operator==(const Resposta&, const Resposta&) = default;
    };

    // An automatic push decided by the poll.
    struct Envio {
        std::string texto;
        std::vector<std::string> para;
        friend bool operator==(const Envio&, const Envio&) = default;
    };

    // How a manual push is acknowledged.
    struct Ack {
        bool ok = false;
        std::optional<ClipboardAckReason> reason;
        friend bool operator==(const Ack&, const Ack&) = default;
    };

    ClipboardEcho eco;

    // What the clipboard holds at this count is taken as handled: never pushed.
    explicit ClipboardDoMac(std::int64_t changeCount) : eco(changeCount) {}

    Chegada receber(const std::string& texto, const std::string& de, bool manual, bool sensivel,
                    const ClipboardUniversal& regras, ClipboardDoSistema& clipboard);
    static Ack ack(const Chegada& chegada);
    Resposta responder(const std::string& a, const ClipboardUniversal& regras,
                       const ClipboardDoSistema& clipboard) const;
    std::optional<Envio> verificar(const std::vector<std::string>& conectados,
                                   const ClipboardUniversal& regras,
                                   const ClipboardDoSistema& clipboard);
    // Automatic sync switched back on: what was copied meanwhile stays here.
    void religou(std::int64_t changeCount);
    bool enviarAvulso(const std::string& texto, const std::string& para,
                      const ClipboardUniversal& regras, std::int64_t changeCount,
                      const ClipboardDoSistema& clipboard);
    std::optional<std::string> enviarPorGesto(const std::string& para,
                                              const ClipboardUniversal& regras,
                                              const ClipboardDoSistema& clipboard);

    friend bool operator==(const ClipboardDoMac&, const ClipboardDoMac&) = default;
};

}  // namespace quorveline
