/*
 * Runs jobs one at a time, in the order given, on a dedicated thread. executar() appends under the
 * lock and wakes the thread, which takes one job and runs it unlocked, so new jobs can be queued
 * meanwhile.
 */
#include "QuorvelineScreen/usb/fila_de_escrita.h"

#include <pthread.h>

namespace quorveline {

FilaDeEscrita::FilaDeEscrita(std::string nome) {
    // The thread shares ownership of the state, not of the queue object, so it can still read
    // parar after being detached by the destructor.
    linha_ = std::thread([estado = estado_, nome = std::move(nome)] {
        ::pthread_setname_np(::pthread_self(), nome.substr(0, 15).c_str());
        for (;;) {
            std::function<void()> trabalho;
            {
                std::unique_lock lock(estado->trava);
                estado->sinal.wait(lock,
                                   [&] { return estado->parar || !estado->trabalhos.empty(); });
                if (estado->parar)
                    return;
                trabalho = std::move(estado->trabalhos.front());
                estado->trabalhos.pop_front();
            }
            trabalho();
        }
    });
}

FilaDeEscrita::~FilaDeEscrita() {
    // Keeps the dropped jobs until the lock is released, since destroying their captures may run
    // other code.
    std::deque<std::function<void()>> abandonados;
    {
        std::lock_guard lock(estado_->trava);
        estado_->parar = true;
        abandonados.swap(estado_->trabalhos);
    }
    estado_->sinal.notify_all();
    // The last owner may let go from inside a job of this very queue.
    if (linha_.get_id() == std::this_thread::get_id())
        linha_.detach();
    else
        linha_.join();
}

void FilaDeEscrita::executar(std::function<void()> trabalho) {
    {
        std::lock_guard lock(estado_->trava);
        if (estado_->parar)
            return;
        estado_->trabalhos.push_back(std::move(trabalho));
    }
    estado_->sinal.notify_one();
}

}  // namespace quorveline
