/*
 * Turns the display's phase, a cable's state and an offer into text. Two kinds come out:
 * translated sentences for the user, made with t, and the fixed, untranslated form of descricao.
 * Nothing is stored between calls, and the time for the pause countdown is passed in. A phase that
 * waits for consent, streams, is paused or is locked must carry its info, because the texts
 * dereference it unchecked. The switches have no default, so compilers that check enum coverage
 * can point out a missing case, and the shared fallback follows each switch.
 */
#include "QuorvelineApp/monitor/estado_do_monitor.h"

#include <chrono>
#include <cmath>

#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineCore/screen/screen_mode.h"

namespace quorveline::app {

namespace {

std::string t(const char* portuguese) {
    return traduzir(portuguese).toStdString();
}

// The value goes in after translation, so a translated pattern may place %1 wherever its grammar
// needs it.
std::string t(const char* pattern, const std::string& value) {
    return traduzir(pattern).arg(QString::fromStdString(value)).toStdString();
}

// Device "d1" named "Tab" on the cable gives "d1, Tab, usb, " followed by the mode's name.
std::string descricao(const motor::ScreenSessionInfo& i) {
    return i.deviceId + ", " + i.displayName + ", " +
           (i.transport == motor::ScreenTransportKind::usb ? "usb" : "wifi") + ", " +
           std::string(json::enumToString(i.mode));
}

}  // namespace

bool ScreenState::temSessao() const {
    using K = ScreenPhase::Kind;
    return phase.kind == K::preparing || phase.kind == K::streaming || phase.kind == K::paused ||
           phase.kind == K::macLocked;
}

// The kind is tested first, so info left in a failed or idle phase is not reported. A phase
// awaiting consent does return its info, although temSessao is false for it.
std::optional<motor::ScreenSessionInfo> ScreenState::info() const {
    if (phase.kind == ScreenPhase::Kind::failed || phase.kind == ScreenPhase::Kind::idle)
        return std::nullopt;
    return phase.info;
}

std::string ScreenState::summary(Instante agora) const {
    using K = ScreenPhase::Kind;
    switch (phase.kind) {
        case K::awaitingConsent:
            return tituloDoConsentimento(phase.info->displayName, phase.info->mode);
        case K::preparing:
            return t("Preparando o monitor…");
        case K::streaming:
        case K::macLocked:
            return linhaDaSessao(*phase.info);
        case K::paused: {
            long long segundos = 0;
            // With no deadline, or one already reached, the count stays at 0 and cannot go
            // negative.
            if (phase.until && *phase.until > agora) {
                const double restante = std::chrono::duration<double>(*phase.until - agora).count();
                // Rounded up: 59.2 s left shows 60 and 0.3 s shows 1, so 0 appears only once the
                // deadline has come.
                segundos = static_cast<long long>(std::ceil(restante));
            }
            return traduzir("Monitor pausado. As janelas voltam ao computador em %1 s")
                .arg(segundos)
                .toStdString();
        }
        case K::failed:
            // A failed phase without a failure is worded as a default-constructed ScreenFailure.
            return texto(phase.failure.value_or(ScreenFailure{}));
        case K::idle:
            break;
    }
    return t("Usar o tablet como monitor");
}

std::string ScreenState::tituloDoConsentimento(const std::string& nome, motor::ScreenMode modo) {
    return modo == motor::ScreenMode::mirror
               ? t("%1 quer espelhar a tela principal deste computador", nome)
               : t("%1 quer ser monitor deste computador", nome);
}

// The mirror text warns of more, because the whole main screen is visible and a touch can click
// anywhere; other modes speak only of that monitor.
std::string ScreenState::corpoDoConsentimento(motor::ScreenMode modo) {
    return modo == motor::ScreenMode::mirror
               ? t("Ele vai mostrar tudo o que aparece na tela do computador e, com o toque "
                   "ligado, poderá mover o cursor e clicar em qualquer lugar.")
               : t("Ele vai mostrar o que estiver nesse monitor e, com o toque ligado, poderá "
                   "mover o cursor e clicar.");
}

std::string ScreenState::linhaDaSessao(const motor::ScreenSessionInfo& info) {
    // A transport other than Wi-Fi is worded as the cable.
    return info.transport == motor::ScreenTransportKind::wifi
               ? t("Monitor: %1 pelo Wi-Fi", info.displayName)
               : t("Monitor: %1 pelo cabo", info.displayName);
}

// falha.text reaches the user only for busy, where it is the name of the tablet in use. For
// internalError it is left out here and appears in descricao instead.
std::string ScreenState::texto(const ScreenFailure& falha) {
    using K = ScreenFailure::Kind;
    switch (falha.kind) {
        case K::busy:
            return t("O computador já está usando %1 como monitor", falha.text);
        case K::internalError:
            return t("O monitor parou por um erro. Tente de novo; o diagnóstico tem os detalhes.");
        case K::extendUnavailable:
            return t(
                "O monitor não funciona nesta versão do sistema. O espelho continua "
                "disponível.");
        case K::screenRecordingMissing:
            return t("Sem cópia da tela: o servidor X não oferece a extensão MIT-SHM");
        case K::tabletOutdated:
            // Leaves the switch for the update sentence, which is also the answer for a value
            // outside the enum.
            break;
    }
    return t("Atualize o Quorveline no tablet para usar o monitor");
}

// The inner calls with *phase.info pick the session overload above by argument type, so this does
// not recurse.
std::string descricao(const ScreenPhase& phase) {
    using K = ScreenPhase::Kind;
    switch (phase.kind) {
        case K::awaitingConsent:
            return "awaitingConsent(" + descricao(*phase.info) + ")";
        case K::preparing:
            return "preparing(" + descricao(*phase.info) + ")";
        case K::streaming:
            return "streaming(" + descricao(*phase.info) + ")";
        case K::paused: {
            // Written as milliseconds since the clock's epoch, not as time left: a deadline 1500
            // ms after the epoch prints "until: 1500 ms", and a missing one prints 0.
            const auto ate = phase.until ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                               phase.until->time_since_epoch())
                                               .count()
                                         : 0;
            return "paused(" + descricao(*phase.info) + ", until: " + std::to_string(ate) +
                   " ms, reason: " +
                   (phase.reason == ScreenPauseReason::dropped ? "dropped" : "paused") + ")";
        }
        case K::macLocked:
            return "macLocked(" + descricao(*phase.info) + ")";
        case K::failed: {
            // Same default as in summary, so both describe the same failure when none was set.
            const ScreenFailure f = phase.failure.value_or(ScreenFailure{});
            switch (f.kind) {
                case ScreenFailure::Kind::busy:
                    return "failed(busy(displayName: " + f.text + "))";
                case ScreenFailure::Kind::internalError:
                    return "failed(internalError(" + f.text + "))";
                case ScreenFailure::Kind::extendUnavailable:
                    return "failed(extendUnavailable)";
                case ScreenFailure::Kind::screenRecordingMissing:
                    return "failed(screenRecordingMissing)";
                case ScreenFailure::Kind::tabletOutdated:
                    return "failed(tabletOutdated)";
            }
            // Reached only when the kind matches none of the cases above.
            return "failed";
        }
        case K::idle:
            break;
    }
    return "idle";
}

// status counts only for statusDoTablet and motivo only for naoRespondeu, the same split that
// operator== makes; in other kinds both are ignored.
std::string EstadoDoCabo::texto() const {
    switch (kind) {
        case Kind::statusDoTablet:
            // LinhaDoCabo tests this same code to add its pairing button, so the two must change
            // together.
            if (status == 1)
                return t("Este Android ainda não está pareado com este computador");
            if (status == 2)
                return t("Desbloqueie o tablet para continuar");
            if (status == 3)
                return t(
                    "Abrindo o Quorveline no tablet… Se ele perguntar, toque em Sempre "
                    "abrir e OK");
            // Codes without a sentence of their own, such as 0 or 4, read as ordinary preparation.
            return t("Preparando o monitor…");
        case Kind::naoRespondeu:
            // Only this reason sends the user to Wi-Fi; the others, linkFailures included, get the
            // advice to unlock the tablet.
            if (motivo == UsbUnresponsiveReason::noAccessorySupport)
                return t(
                    "Este aparelho não aceita o monitor pelo cabo (sem suporte a acessório "
                    "USB, ou bloqueado por uma proteção do Android). Use o monitor pelo "
                    "Wi-Fi.");
            return t(
                "O tablet não respondeu. Desbloqueie o tablet e, se ele perguntar, toque em "
                "OK para abrir o Quorveline.");
        case Kind::aguardandoPermitir:
            // Nothing on this computer asks about the accessory: the udev rule opens
            // it, and only the tablet may ask before it comes back.
            return t(
                "Esperando o tablet voltar como acessório USB… Se ele perguntar, toque em "
                "OK.");
        case Kind::aguardandoApp:
            return t(
                "Abrindo o Quorveline no tablet… Se ele perguntar, toque em Sempre abrir e "
                "OK");
        // Neither state asks anything of the user, so both share the preparing sentence below.
        case Kind::trocando:
        case Kind::enlacado:
            break;
    }
    return t("Preparando o monitor…");
}

// "Tab" gives a question that starts "Tab ligado no cabo." in Portuguese. nome is inserted as
// received, so a caller that needs it on one line prepares it first, as CartaoDeOferta does.
std::string perguntaDaOferta(const std::string& nome) {
    return t("%1 ligado no cabo. Usar este tablet como monitor?", nome);
}

}  // namespace quorveline::app
