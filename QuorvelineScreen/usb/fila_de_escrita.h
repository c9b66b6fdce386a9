#pragma once

// A serial queue on a thread of its own, for blocking work (writes to the
// accessory) that must never hold the link's strand.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorveline {

class FilaDeEscrita {
  public:
    // `nome` names the thread (at most 15 characters are kept).
    explicit FilaDeEscrita(std::string nome);
    // Runs what is queued no further; waits for the running job unless called from it.
    ~FilaDeEscrita();
    FilaDeEscrita(const FilaDeEscrita&) = delete;
    FilaDeEscrita& operator=(const FilaDeEscrita&) = delete;

    void executar(std::function<void()> trabalho);

  private:
    struct Estado {
        std::mutex trava;
        std::condition_variable sinal;
        std::deque<std::function<void()>> trabalhos;
        bool parar = false;
    };
    std::shared_ptr<Estado> estado_ = std::make_shared<Estado>();
    std::thread linha_;
};

}  // namespace quorveline
