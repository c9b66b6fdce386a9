/*
 * Builds the factory that ScreenModel calls to obtain its engine. Each call creates a
 * MotorEmExecucao with running threads, puts the cable link on its io_context, wraps that link in
 * a CaboDoMotor and gives the host a way to ask the link where a port comes from. What goes back
 * is a pair of pointers that share ownership of the whole engine.
 */
#include "QuorvelineApp/monitor/motor_do_desktop.h"

#include <QApplication>

#include "QuorvelineApp/monitor/cabo_do_motor.h"
#include "QuorvelineApp/monitor/motor_em_execucao.h"
#include "QuorvelineScreen/host/screen_host.h"
#include "QuorvelineScreen/monitor/monitor_real.h"
#include "QuorvelineScreen/session/fabrica_de_sessao.h"
#include "QuorvelineScreen/usb/usb_screen_links.h"

namespace quorveline::app {

ScreenModel::FabricaDoMotor motorDoDesktop(std::shared_ptr<Defaults> defaults,
                                           FabricaDeSessao sessao) {
    return [defaults = std::move(defaults),
            sessao = std::move(sessao)](ScreenModel::PedidoDoMotor pedido) {
        auto motor = MotorEmExecucao::criar();
        motor->enlace =
            std::make_shared<UsbScreenLinks>(motor->io, defaults, pedido.macDeviceId,
                                             pedido.portugues, std::move(pedido.loopbackPort));
        motor->cabo = std::make_shared<CaboDoMotor>(motor->enlace);
        const double duploClique = QApplication::doubleClickInterval() / 1000.0;
        // The host's lookup holds the link weakly, so the callback does not keep it alive; once
        // the link is gone, a port simply has no USB origin.
        std::weak_ptr<UsbScreenLinks> enlace = motor->enlace;
        motor->host = ScreenHost::criar(
            std::move(pedido.config), std::move(pedido.askConsent),
            [enlace](std::uint16_t porta) -> std::optional<UsbOrigin> {
                if (auto e = enlace.lock())
                    return e->origin(porta);
                return std::nullopt;
            },
            dependenciasDoDesktop(motor->io.get_executor(),
                                  sessao ? sessao : fabricaDeSessaoReal(motor->io.get_executor()),
                                  defaults, duploClique > 0 ? duploClique : 0.4));
        ScreenModel::Motor feito;
        // Aliasing pointers: they aim at the inner object but count references on the engine, so
        // dropping feito.host destroys nothing while feito.usb lives.
        feito.host = std::shared_ptr<ScreenHosting>(motor, motor->host.get());
        feito.usb = std::shared_ptr<UsbScreenLinking>(motor, motor->cabo.get());
        return feito;
    };
}

}  // namespace quorveline::app
