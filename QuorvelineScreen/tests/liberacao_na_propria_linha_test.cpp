// Owners whose last reference goes on one of the threads they own. Built into
// small executables under AddressSanitizer and under ThreadSanitizer: an owner
// destroyed on its own thread leaves that thread running over freed members.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelineCore/common/reaper.h"
#include "QuorvelineScreen/sondas/fonte_sintetica.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;

bool linhaViva(pid_t tid) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// Where an owner let go and where its members went; filled from other threads.
struct Anotacoes {
    std::mutex m;
    std::condition_variable mudou;
    pid_t soltouEm = 0;     // the owned thread that let go of the last reference
    pid_t destruidoEm = 0;  // the thread that destroyed the owner's members
    bool soltouVivaAoDestruir = true;
    bool soltou = false;

    void anotarSoltura() {
        std::lock_guard lock(m);
        soltou = true;
        mudou.notify_all();
    }
    void anotarDestruicao() {
        std::lock_guard lock(m);
        destruidoEm = ::gettid();
        soltouVivaAoDestruir = soltouEm != 0 && linhaViva(soltouEm);
    }
    // Waits for the release (the wait only guards against a hang), then for
    // whatever the release handed on.
    bool esperarSoltura() {
        {
            std::unique_lock lock(m);
            if (!mudou.wait_for(lock, 30s, [&] { return soltou; }))
                return false;
        }
        reaper::drain();
        return true;
    }
};

// A member of the owner that notes where it is destroyed.
class Testemunha : public EngineClock {
  public:
    explicit Testemunha(Anotacoes& a) : a_(a) {}
    ~Testemunha() override { a_.anotarDestruicao(); }
    std::int64_t nanos() const override { return 0; }

  private:
    Anotacoes& a_;
};

void verificar(Anotacoes& a) {
    ASSERT_TRUE(a.esperarSoltura());
    std::lock_guard lock(a.m);
    ASSERT_NE(a.soltouEm, 0);
    EXPECT_NE(a.destruidoEm, 0);
    EXPECT_NE(a.destruidoEm, a.soltouEm) << "destroyed on the thread it owns";
    EXPECT_FALSE(a.soltouVivaAoDestruir) << "its thread was not joined first";
}

// The picture source let go from inside a delivery, on its timer's thread.
TEST(LiberacaoNaPropriaLinha, FonteSinteticaSoltaNaEntrega) {
    Anotacoes a;
    std::mutex mDono;
    std::shared_ptr<FonteSintetica> dono =
        FonteSintetica::criar(64, 32, 100, false, std::make_shared<Testemunha>(a));
    FonteSintetica& fonte = *dono;
    fonte.definirEntrega([&](CaixaDeImagem, std::int64_t) {
        std::shared_ptr<FonteSintetica> ultimo;
        {
            std::lock_guard lock(mDono);
            ultimo = std::move(dono);
        }
        if (!ultimo)
            return;
        {
            std::lock_guard lock(a.m);
            a.soltouEm = ::gettid();
        }
        ultimo.reset();
        a.anotarSoltura();
    });
    asio::io_context io;
    asio::co_spawn(io, fonte.iniciar(), asio::detached);
    io.run();
    verificar(a);
}

// An engine-like owner: an io_context and the threads that run it, let go of
// inside one of its own handlers.
struct Motor {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> trabalho{io.get_executor()};
    std::shared_ptr<Testemunha> testemunha;
    std::vector<std::thread> linhas;

    explicit Motor(Anotacoes& a) : testemunha(std::make_shared<Testemunha>(a)) {
        for (int i = 0; i < 2; ++i)
            linhas.emplace_back([this] { io.run(); });
    }
    ~Motor() {
        trabalho.reset();
        io.stop();
        for (auto& linha : linhas)
            linha.join();
    }
    bool naPropriaLinha() const {
        for (const auto& linha : linhas)
            if (linha.get_id() == std::this_thread::get_id())
                return true;
        return false;
    }
};

TEST(LiberacaoNaPropriaLinha, MotorSoltoNumDosSeusHandlers) {
    Anotacoes a;
    auto motor =
        reaper::shareOffOwnThreads(new Motor(a), [](const Motor& m) { return m.naPropriaLinha(); });
    asio::io_context& io = motor->io;
    asio::post(io, [&a, m = std::move(motor)]() mutable {
        {
            std::lock_guard lock(a.m);
            a.soltouEm = ::gettid();
        }
        m.reset();
        a.anotarSoltura();
    });
    verificar(a);
}

}  // namespace
}  // namespace quorveline
