#pragma once

// Runs a piece of a test in a child process of its own, for work that may
// hang (a thread that never ends) or that must not leave anything behind in
// the test's process: past its bound the child is killed by its PID, and the
// test reports that instead of waiting for ever.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quorveline::testing {

struct SaidaDoFilho {
    // What the work answered, when the child ended on its own and well.
    std::optional<std::string> resposta;
    // The child was still at work when the bound passed, and was killed.
    bool parado = false;
};

inline SaidaDoFilho noProcessoFilho(const std::function<std::string()>& trabalho,
                                    std::chrono::duration<double> limite) {
    int canos[2];
    if (::pipe(canos) != 0)
        return {};
    const pid_t filho = ::fork();
    if (filho < 0) {
        ::close(canos[0]);
        ::close(canos[1]);
        return {};
    }
    if (filho == 0) {
        ::close(canos[0]);
        const std::string resposta = trabalho();
        std::size_t escritos = 0;
        while (escritos < resposta.size()) {
            const auto n =
                ::write(canos[1], resposta.data() + escritos, resposta.size() - escritos);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(1);
            escritos += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(canos[1]);
    const auto fim = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(limite);
    SaidaDoFilho saida;
    std::string lidos;
    for (;;) {
        const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(
            fim - std::chrono::steady_clock::now());
        pollfd esperando{canos[0], POLLIN, 0};
        const int prontos =
            falta.count() > 0 ? ::poll(&esperando, 1, static_cast<int>(falta.count())) : 0;
        if (prontos < 0 && errno == EINTR)
            continue;
        if (prontos == 0) {
            ::kill(filho, SIGKILL);
            saida.parado = true;
            break;
        }
        char pedaco[4096];
        const auto n = ::read(canos[0], pedaco, sizeof pedaco);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        lidos.append(pedaco, static_cast<std::size_t>(n));
    }
    ::close(canos[0]);
    int status = 0;
    ::waitpid(filho, &status, 0);
    if (!saida.parado && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        saida.resposta = std::move(lidos);
    return saida;
}

}  // namespace quorveline::testing
