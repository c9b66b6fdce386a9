// Owners whose last reference goes on one of the threads they own: the
// synthetic picture source and the desktop's extra-display engine. Built into
// small executables under AddressSanitizer and under ThreadSanitizer: an owner
// destroyed on its own thread leaves that thread running over freed members.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/execution_context.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "QuorvelineApp/monitor/motor_em_execucao.h"
#include "QuorvelineCore/common/reaper.h"
#include "QuorvelineScreen/sondas/fonte_sintetica.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;

// Where an owner let go and where its members went; filled from other threads.
struct Anotacoes {
    std::mutex m;
    std::condition_variable mudou;
    pid_t soltouEm = 0;     // the owned thread that let go of the last reference
    pid_t destruidoEm = 0;  // the thread that destroyed the owner's members
    // The thread that let go had ended when the members went. Its end comes
    // before its join returns, so an owner that joins its threads before its
    // members go always sees it.
    bool soltouTerminou = false;
    bool soltouTerminouAoDestruir = false;
    bool soltou = false;

    void anotarSoltura() {
        std::lock_guard lock(m);
        soltou = true;
        mudou.notify_all();
    }
    void anotarFimDaLinha() {
        std::lock_guard lock(m);
        soltouTerminou = true;
    }
    void anotarDestruicao() {
        std::lock_guard lock(m);
        destruidoEm = ::gettid();
        soltouTerminouAoDestruir = soltouTerminou;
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

// Notes the end of the thread it was taken on: thread-local objects are
// destroyed as their thread ends, before a join of it returns.
struct FimDaLinha {
    Anotacoes* a = nullptr;
    ~FimDaLinha() {
        if (a)
            a->anotarFimDaLinha();
    }
};
thread_local FimDaLinha fimDaLinha;

// Called on the owned thread as it lets go of the last reference.
void anotarQuemSolta(Anotacoes& a) {
    {
        std::lock_guard lock(a.m);
        a.soltouEm = ::gettid();
    }
    fimDaLinha.a = &a;
}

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
    EXPECT_TRUE(a.soltouTerminouAoDestruir) << "its thread was not joined first";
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
        anotarQuemSolta(a);
        ultimo.reset();
        a.anotarSoltura();
    });
    asio::io_context io;
    asio::co_spawn(io, fonte.iniciar(), asio::detached);
    io.run();
    verificar(a);
}

// A service of the engine's io_context: it goes with the io_context, the
// engine's last member, once the engine's threads were joined.
class TestemunhaDoIo : public asio::execution_context::service {
  public:
    using key_type = TestemunhaDoIo;
    static inline asio::execution_context::id id;

    TestemunhaDoIo(asio::execution_context& contexto, Anotacoes& a)
        : asio::execution_context::service(contexto), a_(a) {}
    ~TestemunhaDoIo() override { a_.anotarDestruicao(); }

  private:
    void shutdown() override {}

    Anotacoes& a_;
};

// The desktop's engine let go of inside one of its own handlers.
TEST(LiberacaoNaPropriaLinha, MotorSoltoNumDosSeusHandlers) {
    Anotacoes a;
    std::shared_ptr<app::MotorEmExecucao> motor = app::MotorEmExecucao::criar();
    asio::io_context& io = motor->io;
    asio::make_service<TestemunhaDoIo>(io, a);
    asio::post(io, [&a, m = std::move(motor)]() mutable {
        anotarQuemSolta(a);
        m.reset();
        a.anotarSoltura();
    });
    verificar(a);
}

}  // namespace
}  // namespace quorveline
