/*
 * Takes two independent holds against blanking, the X screen saver suspension and a logind idle
 * lock, and gives them back in the destructor. The object records which ones it got, so that only
 * those are undone. X calls go through the shared display connection.
 */
#include "QuorvelineScreen/monitor/assercao_de_energia.h"

#include <fcntl.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <systemd/sd-bus.h>

#include "QuorvelineScreen/display/x11/conexao_de_displays.h"

namespace quorveline {

namespace {

// The inhibitor's file descriptor; logind keeps the lock while it is open.
int inibirOcioso() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return -1;
    sd_bus_error erro = SD_BUS_ERROR_NULL;
    sd_bus_message* resposta = nullptr;
    int fd = -1;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &erro, &resposta, "ssss",
                           "idle", "Quorveline", "Quorveline Screen: monitor do tablet ativo",
                           "block") >= 0) {
        int recebido = -1;
        // The received descriptor belongs to the message and is closed with it, so a duplicate is
        // taken before the unref below. It is numbered 3 or higher and is not inherited across
        // exec.
        if (sd_bus_message_read(resposta, "h", &recebido) >= 0 && recebido >= 0)
            fd = ::fcntl(recebido, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_error_free(&erro);
    sd_bus_message_unref(resposta);
    sd_bus_flush_close_unref(bus);
    return fd;
}

}  // namespace

std::unique_ptr<AssercaoDeEnergia> AssercaoDeEnergia::manterTelaAcordada() {
    const bool suspenso = ConexaoDeDisplays::compartilhada().usar([](Display* x) {
        int evento = 0, erro = 0;
        if (!x || !XScreenSaverQueryExtension(x, &evento, &erro))
            return false;
        // The user-activity declaration: the screen wakes if it was dimming.
        XResetScreenSaver(x);
        // Suspensions are counted per client, so this one needs exactly one matching call with
        // False, made in the destructor.
        XScreenSaverSuspend(x, True);
        // These requests have no reply to wait for; without the flush they could sit in Xlib's
        // buffer.
        XFlush(x);
        return true;
    });
    const int inibidor = inibirOcioso();
    // One hold is enough to return an object.
    if (!suspenso && inibidor < 0)
        return nullptr;
    return std::unique_ptr<AssercaoDeEnergia>(new AssercaoDeEnergia(suspenso, inibidor));
}

AssercaoDeEnergia::AssercaoDeEnergia(bool protetorSuspenso, int inibidor)
    : protetorSuspenso_(protetorSuspenso), inibidor_(inibidor) {}

AssercaoDeEnergia::~AssercaoDeEnergia() {
    if (protetorSuspenso_)
        ConexaoDeDisplays::compartilhada().usar([](Display* x) {
            if (x) {
                XScreenSaverSuspend(x, False);
                XFlush(x);
            }
        });
    if (inibidor_ >= 0)
        ::close(inibidor_);
}

}  // namespace quorveline
