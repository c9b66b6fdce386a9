#include "QuorvelineApp/monitor/motor_do_desktop.h"

#include <QApplication>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <thread>
#include <vector>

#include "QuorvelineApp/monitor/cabo_do_motor.h"
#include "QuorvelineCore/common/reaper.h"
#include "QuorvelineScreen/host/screen_host.h"
#include "QuorvelineScreen/monitor/monitor_real.h"
#include "QuorvelineScreen/session/fabrica_de_sessao.h"
#include "QuorvelineScreen/usb/usb_screen_links.h"

namespace quorveline::app {

namespace {

// The engine's threads and the objects running on them. The host and the
// link are handed out as aliases of this, so the threads stop only after
// the model and any quit still in flight let go of both.
struct MotorEmExecucao {
    static constexpr int kLinhas = 2;

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> trabalho{io.get_executor()};
    std::vector<std::thread> linhas;
    std::shared_ptr<UsbScreenLinks> enlace;
    std::shared_ptr<CaboDoMotor> cabo;
    std::shared_ptr<ScreenHost> host;

    MotorEmExecucao() {
        for (int i = 0; i < kLinhas; ++i)
            linhas.emplace_back([this] { io.run(); });
    }
    ~MotorEmExecucao() {
        host.reset();
        cabo.reset();
        enlace.reset();
        trabalho.reset();
        io.stop();
        // Never one of these threads (see criar()): each is inside io.run().
        for (auto& linha : linhas)
            linha.join();
    }

    bool naPropriaLinha() const {
        const auto eu = std::this_thread::get_id();
        for (const auto& linha : linhas)
            if (linha.get_id() == eu)
                return true;
        return false;
    }

    // The last alias may go inside a handler on one of the engine's threads,
    // where the io_context cannot be destroyed nor the thread joined: the
    // destruction then moves to another thread.
    static std::shared_ptr<MotorEmExecucao> criar() {
        return reaper::shareOffOwnThreads(
            new MotorEmExecucao, [](const MotorEmExecucao& m) { return m.naPropriaLinha(); });
    }
};

}  // namespace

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
        feito.host = std::shared_ptr<ScreenHosting>(motor, motor->host.get());
        feito.usb = std::shared_ptr<UsbScreenLinking>(motor, motor->cabo.get());
        return feito;
    };
}

}  // namespace quorveline::app
