#pragma once

#include <string>
#include <utility>

namespace quorveline {

// How a link this computer dialled ended.
struct FimDaLigacao {
    enum class Caso {
        caiu,            // it had opened and later ended; motivo is why it ended
        naoConectou,     // it never opened; motivo says why
        naoReconhecido,  // the peer answered but does not know this computer
    };

    Caso caso = Caso::naoConectou;
    std::string motivo;  // empty for naoReconhecido

    static FimDaLigacao caiu(std::string motivo) { return {Caso::caiu, std::move(motivo)}; }
    static FimDaLigacao naoConectou(std::string motivo) {
        return {Caso::naoConectou, std::move(motivo)};
    }
    static FimDaLigacao naoReconhecido() { return {Caso::naoReconhecido, {}}; }

    friend bool operator==(const FimDaLigacao&, const FimDaLigacao&) = default;
};

}  // namespace quorveline
