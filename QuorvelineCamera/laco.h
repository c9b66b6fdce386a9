#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace quorveline::camera {

// The provider's one serial queue: an epoll loop on one thread that watches
// descriptors, fires timers and runs posted steps, one at a time. Everything
// the device owns is touched only from here, so it needs no lock.
class Laco {
  public:
    using Tarefa = std::function<void()>;

    Laco();
    ~Laco();
    Laco(const Laco&) = delete;
    Laco& operator=(const Laco&) = delete;

    // Calls `aoLer` whenever `fd` is readable (or hung up) until esquecer(fd).
    void vigiar(int fd, Tarefa aoLer);
    void esquecer(int fd);

    // A timer: first after `primeiro`, then every `periodo` (zero: once).
    // Answers its id for cancelar().
    std::uint64_t agendar(std::chrono::nanoseconds primeiro, std::chrono::nanoseconds periodo,
                          Tarefa tarefa);
    void cancelar(std::uint64_t id);

    // Runs `tarefa` on the loop after the current step ("async" on the queue).
    void postar(Tarefa tarefa);

    // Runs `tarefa` each time before the loop goes to sleep (a library with a
    // loop of its own flushes its pending writes there).
    void antesDeDormir(Tarefa tarefa) { antesDeDormir_.push_back(std::move(tarefa)); }

    void rodar();
    void parar() { rodando_ = false; }

  private:
    struct Vigia {
        int fd;
        Tarefa tarefa;
        bool temporizador;
        bool repete;
    };
    void remover(std::uint64_t chave);

    int epoll_ = -1;
    bool rodando_ = false;
    std::uint64_t proxima_ = 1;
    std::map<std::uint64_t, Vigia> vigias_;
    std::map<int, std::uint64_t> porFd_;
    std::deque<Tarefa> postadas_;
    std::vector<Tarefa> antesDeDormir_;
};

}  // namespace quorveline::camera
