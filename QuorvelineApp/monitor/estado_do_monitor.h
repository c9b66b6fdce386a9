#pragma once

// The extra display's state as the application shows it, and every short text
// made from it: the engine's phase, the state of each cable serial and a
// pending cable offer.

#include <cstdint>
#include <optional>
#include <string>

#include "QuorvelineApp/monitor/usb_screen_linking.h"
#include "QuorvelineScreen/host/screen_types.h"

namespace quorveline::app {

// The engine's own vocabulary, which the application's menu port mirrors
// under the same names.
namespace motor {
using ScreenMode = ::quorveline::ScreenMode;
using ScreenPlacement = ::quorveline::ScreenPlacement;
using ScreenTransportKind = ::quorveline::ScreenTransportKind;
using ScreenSessionInfo = ::quorveline::ScreenSessionInfo;
}  // namespace motor

struct ScreenState {
    ScreenPhase phase;

    // Preparing, streaming, paused or locked; a session that still waits for
    // consent is none.
    bool temSessao() const;
    std::optional<motor::ScreenSessionInfo> info() const;
    // The menu's one-line status; a pause counts down against `agora`.
    std::string summary(Instante agora) const;

    static std::string tituloDoConsentimento(const std::string& nome, motor::ScreenMode modo);
    static std::string corpoDoConsentimento(motor::ScreenMode modo);
    static std::string linhaDaSessao(const motor::ScreenSessionInfo& info);
    static std::string texto(const ScreenFailure& falha);

    bool operator==(const ScreenState&) const = default;
};

// The textual form of a phase for the event ring and the diagnostics.
std::string descricao(const ScreenPhase& phase);

// One cable serial's progress or failure as the user sees it.
struct EstadoDoCabo {
    enum class Kind {
        statusDoTablet,
        naoRespondeu,
        trocando,
        aguardandoPermitir,
        aguardandoApp,
        enlacado
    };
    Kind kind = Kind::trocando;
    std::uint8_t status = 0;                                             // statusDoTablet
    UsbUnresponsiveReason motivo = UsbUnresponsiveReason::linkFailures;  // naoRespondeu

    static EstadoDoCabo statusDoTablet(std::uint8_t code) {
        return {Kind::statusDoTablet, code, UsbUnresponsiveReason::linkFailures};
    }
    static EstadoDoCabo naoRespondeu(UsbUnresponsiveReason reason) {
        return {Kind::naoRespondeu, 0, reason};
    }
    static EstadoDoCabo of(Kind kind) { return {kind, 0, UsbUnresponsiveReason::linkFailures}; }

    std::string texto() const;
    bool operator==(const EstadoDoCabo& o) const {
        if (kind != o.kind)
            return false;
        if (kind == Kind::statusDoTablet)
            return status == o.status;
        if (kind == Kind::naoRespondeu)
            return motivo == o.motivo;
        return true;
    }
};

// A tablet on the cable waiting for the user's answer; its identity is the serial.
struct OfertaDeCabo {
    std::string serial;
    std::string nome;
    bool operator==(const OfertaDeCabo&) const = default;
};

// The question of an offer's card and notification.
std::string perguntaDaOferta(const std::string& nome);

}  // namespace quorveline::app
