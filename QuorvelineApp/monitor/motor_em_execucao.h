#pragma once

// A standard header first: Asio decides at its first inclusion whether it
// allocates handlers with aligned_alloc, from a macro the standard library
// defines, and every file of a program must decide alike.
#include <memory>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace quorveline {
class ScreenHost;
class UsbScreenLinks;
}  // namespace quorveline

namespace quorveline::app {

class CaboDoMotor;

// The desktop's extra-display engine at run time: its threads and the objects
// running on them. The host and the link are handed out as aliases of this, so
// the threads stop only after the model and any quit still in flight let go of
// both.
struct MotorEmExecucao {
    static constexpr int kLinhas = 2;

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> trabalho{io.get_executor()};
    std::vector<std::thread> linhas;
    std::shared_ptr<UsbScreenLinks> enlace;
    std::shared_ptr<CaboDoMotor> cabo;
    std::shared_ptr<ScreenHost> host;

    // Ends the objects, then the threads: never on one of them (see criar()).
    ~MotorEmExecucao();

    bool naPropriaLinha() const;

    // An engine with its threads running and nothing on them yet. The last
    // alias may go inside a handler on one of the engine's threads, where the
    // io_context cannot be destroyed nor the thread joined: the destruction
    // then moves to another thread.
    static std::shared_ptr<MotorEmExecucao> criar();

  private:
    MotorEmExecucao();
};

}  // namespace quorveline::app
