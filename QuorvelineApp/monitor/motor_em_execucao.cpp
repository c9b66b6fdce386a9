/*
 * Runs an io_context on kLinhas threads from construction on, and takes objects and threads down
 * in a fixed order.
 */
#include "QuorvelineApp/monitor/motor_em_execucao.h"

#include "QuorvelineCore/common/reaper.h"

namespace quorveline::app {

MotorEmExecucao::MotorEmExecucao() {
    // The work guard already exists here, so run() does not return while there is nothing to do.
    for (int i = 0; i < kLinhas; ++i)
        linhas.emplace_back([this] { io.run(); });
}

MotorEmExecucao::~MotorEmExecucao() {
    host.reset();
    cabo.reset();
    enlace.reset();
    // Releasing the guard and stopping the context makes every run() return, even with handlers
    // still queued; without that, the joins would block.
    trabalho.reset();
    io.stop();
    // Never one of these threads (see criar()): each is inside io.run().
    for (auto& linha : linhas)
        linha.join();
}

bool MotorEmExecucao::naPropriaLinha() const {
    const auto eu = std::this_thread::get_id();
    for (const auto& linha : linhas)
        if (linha.get_id() == eu)
            return true;
    return false;
}

std::shared_ptr<MotorEmExecucao> MotorEmExecucao::criar() {
    return reaper::shareOffOwnThreads(new MotorEmExecucao,
                                      [](const MotorEmExecucao& m) { return m.naPropriaLinha(); });
}

}  // namespace quorveline::app
