/*
 * Moves bytes between a socket and a channel's callbacks: iniciar starts a thread that passes on
 * what it receives, while escrever sends from the caller's thread. They share encerrado_, and
 * whichever of the reader and encerrar sets it first decides how the channel ends: with aoTerminar
 * called, or quietly. Once it is set, new writes are refused. The descriptor belongs to the object
 * and is closed in the destructor.
 */
#pragma once

// A CanalUSB over one end of a socket pair, standing in for the accessory's
// bulk pipes: a reader thread delivers blocks of at most 64 KiB, writes are
// blocking and whole. It records the largest block written and whether two
// writes ever overlapped.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "QuorvelineScreen/usb/contratos_usb.h"

namespace quorveline::testing {

class CanalSocket final : public CanalUSB {
  public:
    explicit CanalSocket(int fd) : fd_(fd) {}
    ~CanalSocket() override {
        encerrar();
        if (leitor_.joinable()) {
            // A callback may drop the last reference on the reader thread, and a thread cannot
            // join itself.
            if (leitor_.get_id() == std::this_thread::get_id())
                leitor_.detach();
            else
                leitor_.join();
        }
        ::close(fd_);
    }

    void iniciar(AoReceber aoReceber, AoTerminar aoTerminar) override {
        leitor_ = std::thread(
            [this, aoReceber = std::move(aoReceber), aoTerminar = std::move(aoTerminar)] {
                std::vector<std::uint8_t> buffer(65536);
                for (;;) {
                    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
                    if (n > 0) {
                        aoReceber({buffer.begin(), buffer.begin() + n});
                        continue;
                    }
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (!encerrado_.exchange(true))
                        aoTerminar("leitura terminou: " +
                                   std::string(n == 0 ? "fim do fluxo" : std::strerror(errno)));
                    return;
                }
            });
    }

    ResultadoDaEscrita escrever(const std::vector<std::uint8_t>& bloco) override {
        if (encerrado_)
            return ResultadoDaEscrita::falhou(false);
        if (escrevendo_.exchange(true))
            sobreposicao_ = true;
        // Raises the maximum without a lock: a failed exchange reloads maior, so with 100 stored
        // and a block of 300, another writer's 400 ends the loop.
        std::size_t maior = maiorBloco_.load();
        while (bloco.size() > maior && !maiorBloco_.compare_exchange_weak(maior, bloco.size())) {
        }
        std::size_t enviados = 0;
        while (enviados < bloco.size()) {
            // send may take part of the block, hence the loop; MSG_NOSIGNAL turns a closed peer
            // into an error instead of a SIGPIPE that would kill the test.
            const ssize_t n =
                ::send(fd_, bloco.data() + enviados, bloco.size() - enviados, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                escrevendo_ = false;
                // True tells the caller that part of the block had already left.
                return ResultadoDaEscrita::falhou(enviados > 0);
            }
            enviados += static_cast<std::size_t>(n);
        }
        escritos_ += bloco.size();
        escrevendo_ = false;
        return ResultadoDaEscrita::sucesso();
    }

    void encerrar() override {
        // The shutdown below wakes a reader blocked in recv, while the descriptor itself stays
        // open until the destructor.
        if (encerrado_.exchange(true))
            return;
        ::shutdown(fd_, SHUT_RDWR);
    }

    std::size_t maiorBloco() const { return maiorBloco_; }
    bool houveSobreposicao() const { return sobreposicao_; }
    std::uint64_t escritos() const { return escritos_; }

  private:
    int fd_;
    std::thread leitor_;
    std::atomic<bool> encerrado_{false};
    std::atomic<bool> escrevendo_{false};
    std::atomic<bool> sobreposicao_{false};
    std::atomic<std::size_t> maiorBloco_{0};
    std::atomic<std::uint64_t> escritos_{0};
};

}  // namespace quorveline::testing
