/*
 * Compares mirror and control states and turns them into the texts shown to the user. Each summary
 * switches on the phase and passes declines and stops to the describe overload for that reason; a
 * live mirror is described from its stats instead. The fixed sentences go through traduzir, while
 * the stats line and a failure's text are returned as they are. The empty string after each switch
 * is reached only by a value outside the named cases. Nothing here changes the state it reads.
 */
#include "QuorvelineApp/mirror/mirror_state.h"

#include <cmath>
#include <cstdint>

#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

namespace {

std::string tr(const char* portuguese) {
    return traduzir(portuguese).toStdString();
}

// Nearest whole number, halves away from zero; a rate that is not finite
// reads 0 and one beyond 64 bits is held at the edge.
std::int64_t roundedRate(double value) {
    // NaN and infinities leave first, because converting them to an integer is undefined. Ordinary
    // rates round to nearest: 29.97 gives 30 and 2.5 gives 3.
    if (!std::isfinite(value))
        return 0;
    const double rounded = std::round(value);
    // The limit sits just under INT64_MAX, about 9.223e18, so whatever passes both tests fits the
    // cast below. Comparing with INT64_MAX itself would round it up to 2^63 as a double.
    if (rounded >= 9.2e18)
        return INT64_MAX;
    if (rounded <= -9.2e18)
        return INT64_MIN;
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

bool MirrorState::Phase::operator==(const Phase& other) const {
    if (kind != other.kind)
        return false;
    switch (kind) {
        case Kind::declined:
            return declineReason == other.declineReason;
        case Kind::stopped:
            // The cause counts as well as the reason, since it can change the text shown: two
            // stops with the same reason differ when only one has screenLocked.
            return stopReason == other.stopReason && cause == other.cause;
        case Kind::failed:
            return text == other.text;
        // The remaining kinds carry no payload, so an equal kind is enough.
        default:
            return true;
    }
}

bool ControlState::Phase::operator==(const Phase& other) const {
    if (kind != other.kind)
        return false;
    // A reason is compared only under its own kind; two active phases are equal whatever their
    // reason fields hold.
    if (kind == Kind::declined)
        return declineReason == other.declineReason;
    if (kind == Kind::stopped)
        return stopReason == other.stopReason;
    return true;
}

std::string MirrorState::statsLine(const MirrorStatsPayload& stats) {
    return std::to_string(stats.width) + "\u00D7" + std::to_string(stats.height) + " · " +
           std::to_string(roundedRate(stats.fps)) + " fps · " +
           std::to_string(roundedRate(stats.kbps)) + " kbps";
}

std::string MirrorState::summary() const {
    using K = Phase::Kind;
    switch (phase.kind) {
        case K::idle:
            return tr("Sem espelhamento");
        case K::requesting:
            return tr("Esperando o aparelho autorizar");
        case K::negotiating:
            return tr("Estabelecendo a conexão de vídeo");
        case K::live:
            // Live can come before any figures, and a plain text stands in until they do.
            if (!stats)
                return tr("Ao vivo");
            // A dark screen wins over the size and rates, which would not explain the missing
            // picture.
            if (stats->screenOn == false)
                return tr("A tela do aparelho está apagada.");
            return statsLine(*stats);
        case K::declined:
            // The source goes along because a camera refusal is worded differently from a screen
            // refusal.
            return describe(phase.declineReason, source);
        case K::stopped:
            return describe(phase.stopReason, phase.cause);
        case K::failed:
            // Shown exactly as given to Phase::failed, so whoever builds that phase supplies a
            // text ready for the user.
            return phase.text;
    }
    return {};
}

std::string MirrorState::describe(MirrorDeclineReason reason, MirrorSource source) {
    const bool camera = source == MirrorSource::camera;
    switch (reason) {
        case MirrorDeclineReason::declined:
            return camera ? tr("O aparelho recusou o uso da câmera.")
                          : tr("O aparelho recusou o espelhamento.");
        case MirrorDeclineReason::permissionDenied:
            return camera
                       ? tr("A câmera não foi autorizada no aparelho. Se ele não perguntou, libere em Configurações > Apps > Quorveline > Permissões.")
                       : tr("A captura de tela não foi autorizada no aparelho.");
        case MirrorDeclineReason::unsupported:
            return camera ? tr("Este aparelho não sabe mandar a câmera.")
                          : tr("Este aparelho não sabe espelhar a tela.");
        // The only reason whose wording ignores the source.
        case MirrorDeclineReason::busy:
            return tr("Já existe um espelhamento em andamento.");
    }
    return {};
}

std::string MirrorState::describe(MirrorStopReason reason, std::optional<MirrorStopCause> cause) {
    // The cause is checked before the reason: revoked with screenLocked gives the lock text, which
    // tells the user how to start again, not the general one about the system. An empty cause
    // compares unequal and falls through to the reason.
    if (cause == MirrorStopCause::screenLocked)
        return tr(
            "O Android encerrou o espelhamento quando a tela bloqueou. Desbloqueie o aparelho e clique em Espelhar.");
    switch (reason) {
        case MirrorStopReason::user:
            return tr("Espelhamento encerrado.");
        case MirrorStopReason::revoked:
            return tr("A captura foi encerrada pelo sistema do aparelho.");
        case MirrorStopReason::disconnected:
            return tr("A conexão caiu.");
        case MirrorStopReason::error:
            return tr("O espelhamento falhou.");
    }
    return {};
}

std::string ControlState::summary() const {
    using K = Phase::Kind;
    switch (phase.kind) {
        case K::idle:
            return tr("Somente visualização");
        case K::requesting:
            return tr("Esperando o aparelho autorizar o controle");
        case K::active:
            return tr("Controle ativo — clique e digite na janela");
        case K::declined:
            // Unlike the mirror's, a control reason is enough by itself to pick the text; no
            // source or cause is involved.
            return describe(phase.declineReason);
        case K::stopped:
            return describe(phase.stopReason);
    }
    return {};
}

std::string ControlState::describe(ControlDeclineReason reason) {
    switch (reason) {
        case ControlDeclineReason::declined:
            return tr("O aparelho recusou o controle.");
        case ControlDeclineReason::serviceDisabled:
            return tr(
                "O serviço de acessibilidade não está ligado no aparelho. Ative em Configurações › Acessibilidade › Quorveline.");
        case ControlDeclineReason::noMirror:
            return tr("O controle exige espelhamento ativo.");
        case ControlDeclineReason::notLocal:
            return tr("O controle só funciona na rede local.");
        case ControlDeclineReason::unsupported:
            return tr("Este aparelho não aceita controle remoto agora.");
    }
    return {};
}

std::string ControlState::describe(ControlStopReason reason) {
    // With no default label, compilers that check enum switches can point out a newly added reason
    // here; otherwise it would show as an empty line.
    switch (reason) {
        case ControlStopReason::user:
            return tr("Controle encerrado.");
        case ControlStopReason::mirrorEnded:
            return tr("O espelhamento acabou, e o controle caiu junto.");
        case ControlStopReason::serviceDisabled:
            return tr("O serviço de acessibilidade foi desligado no aparelho.");
        case ControlStopReason::disconnected:
            return tr("A conexão caiu.");
        case ControlStopReason::rateLimited:
            return tr("Eventos demais em pouco tempo; o aparelho cortou.");
        case ControlStopReason::error:
            return tr("O controle falhou.");
    }
    return {};
}

}  // namespace quorveline::app
