/*
 * Waits in epoll for descriptors and timers and calls the task tied to each, one after another on
 * the thread that entered rodar. Both kinds live in vigias_ under a key from proxima_ that is not
 * handed out twice, and porFd_ leads from a descriptor back to its key. A turn of rodar empties
 * postadas_, runs the antesDeDormir_ hooks, then waits and dispatches, so work posted by a
 * callback runs before the next wait.
 */
#include "QuorvelineCamera/laco.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quorveline::camera {

Laco::Laco() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0)
        throw std::runtime_error("epoll_create1");
}

// Timer descriptors were made by agendar and are closed here; those given to vigiar stay open,
// since they belong to the caller.
Laco::~Laco() {
    for (auto& [chave, vigia] : vigias_) {
        if (vigia.temporizador)
            ::close(vigia.fd);
    }
    ::close(epoll_);
}

void Laco::vigiar(int fd, Tarefa aoLer) {
    const std::uint64_t chave = proxima_++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The event carries the key, not the descriptor: if a task closes a descriptor and its number
    // is reused within the round, a stale event finds no entry instead of the new watcher.
    ev.data.u64 = chave;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0)
        throw std::runtime_error("epoll_ctl");
    vigias_[chave] = Vigia{fd, std::move(aoLer), false, false};
    porFd_[fd] = chave;
}

void Laco::esquecer(int fd) {
    const auto it = porFd_.find(fd);
    if (it != porFd_.end())
        remover(it->second);
}

void Laco::remover(std::uint64_t chave) {
    const auto it = vigias_.find(chave);
    if (it == vigias_.end())
        return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    // The descriptor is read from the entry here and below, so vigias_.erase has to come last.
    porFd_.erase(it->second.fd);
    if (it->second.temporizador)
        ::close(it->second.fd);
    vigias_.erase(it);
}

std::uint64_t Laco::agendar(std::chrono::nanoseconds primeiro, std::chrono::nanoseconds periodo,
                            Tarefa tarefa) {
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error("timerfd_create");
    // Splits nanoseconds for timespec: 1,500,000,000 becomes 1 s and 500,000,000 ns.
    const auto para = [](std::chrono::nanoseconds d) {
        return timespec{static_cast<time_t>(d.count() / 1'000'000'000),
                        static_cast<long>(d.count() % 1'000'000'000)};
    };
    itimerspec periodicidade{};
    periodicidade.it_interval = para(periodo);
    // A zero value would disarm the timer: "now" is the next nanosecond.
    periodicidade.it_value = para(primeiro.count() > 0 ? primeiro : std::chrono::nanoseconds(1));
    ::timerfd_settime(fd, 0, &periodicidade, nullptr);
    const std::uint64_t chave = proxima_++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = chave;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    vigias_[chave] = Vigia{fd, std::move(tarefa), true, periodo.count() > 0};
    porFd_[fd] = chave;
    return chave;
}

void Laco::cancelar(std::uint64_t id) {
    const auto it = vigias_.find(id);
    if (it != vigias_.end() && it->second.temporizador)
        remover(id);
}

void Laco::postar(Tarefa tarefa) {
    postadas_.push_back(std::move(tarefa));
}

void Laco::rodar() {
    rodando_ = true;
    epoll_event eventos[32];
    while (rodando_) {
        while (!postadas_.empty() && rodando_) {
            Tarefa t = std::move(postadas_.front());
            postadas_.pop_front();
            t();
        }
        if (!rodando_)
            break;
        for (auto& t : antesDeDormir_)
            t();
        // A hook may just have posted work; the timeout is then 0, where -1 would leave that work
        // until a descriptor woke the loop.
        const int n = ::epoll_wait(epoll_, eventos, 32, postadas_.empty() ? -1 : 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("epoll_wait");
        }
        for (int i = 0; i < n && rodando_; ++i) {
            const std::uint64_t chave = eventos[i].data.u64;
            auto it = vigias_.find(chave);
            if (it == vigias_.end())
                continue;  // removed by an earlier step of this round
            if (it->second.temporizador) {
                std::uint64_t vezes = 0;
                // The read clears the expiry count, without which epoll would report the timer
                // again at once. Three elapsed periods give a count of 3 but a single call.
                if (::read(it->second.fd, &vezes, sizeof(vezes)) != sizeof(vezes))
                    continue;
                // A copy: the step may cancel its own timer.
                Tarefa tarefa = it->second.tarefa;
                if (!it->second.repete)
                    remover(chave);
                tarefa();
            } else {
                Tarefa tarefa = it->second.tarefa;
                tarefa();
            }
        }
    }
}

}  // namespace quorveline::camera
