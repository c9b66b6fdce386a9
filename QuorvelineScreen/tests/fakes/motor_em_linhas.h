#pragma once

// The real screen host on threads of its own, for tests that drive it the way
// the app does, and the dummy driver's Xorg those tests mostly run on.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "QuorvelineScreen/host/screen_host.h"
#include "support/subprocess.h"

namespace quorveline::testing {

// True under scripts/with-xorg-dummy, whose Xorg runs the dummy driver.
inline bool xorgDummyAtivo() {
    const char* v = std::getenv("QUORVELINE_XORG_DUMMY");
    return v && std::string(v) == "1";
}

// The dummy driver's main output at 1920x1200, at the origin and primary.
inline void dummy0Principal() {
    runProcess({"xrandr", "--output", "DUMMY0", "--mode", "1920x1200", "--pos", "0x0", "--primary"},
               true);
}

// For hosts that only admit invited tablets: a prompt fails the test.
inline PerguntarConsentimento semConsentimento() {
    return [](const ScreenConsentRequest&, std::function<void(ScreenConsentAnswer)>) {
        ADD_FAILURE() << "um convidado não pede consentimento";
        return std::function<void()>([] {});
    };
}

inline OrigemUsb semCabo() {
    return [](std::uint16_t) { return std::optional<UsbOrigin>(); };
}

// An io_context run by three threads until parar() or the end of the scope.
struct LinhasDeIo {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> trabalho{io.get_executor()};
    std::vector<std::thread> linhas;

    void rodar() {
        for (int i = 0; i < 3; ++i)
            linhas.emplace_back([this] { io.run(); });
    }
    void parar() {
        trabalho.reset();
        io.stop();
        for (auto& l : linhas)
            l.join();
        linhas.clear();
    }
    ~LinhasDeIo() { parar(); }
};

// A host on three threads; what owns members its events reach calls
// desligar() in its own destructor, before they go.
struct MotorEmLinhas : LinhasDeIo {
    std::shared_ptr<ScreenHost> host;
    // What the sessions get to close their displays after the host's shutdown.
    std::chrono::milliseconds pausaAoDesligar{0};

    // Creates the host; its events can be attached before rodar() starts the threads.
    void ligar(ScreenConfig config, PerguntarConsentimento consentimento, DependenciasDoMotor dep) {
        host = ScreenHost::criar(std::move(config), std::move(consentimento), semCabo(),
                                 std::move(dep));
    }
    void desligar() {
        if (desligado)
            return;
        desligado = true;
        if (host)
            host->shutdown();
        std::this_thread::sleep_for(pausaAoDesligar);
        host.reset();
        parar();
    }
    ~MotorEmLinhas() { desligar(); }

  private:
    bool desligado = false;
};

}  // namespace quorveline::testing
