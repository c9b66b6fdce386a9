#include "QuorvelineApp/updates/reabertura.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <variant>

#include "QuorvelineApp/shell/diagnostic_log.h"

extern char** environ;

namespace quorveline::app {

namespace {

constexpr std::string_view kDeleted = " (deleted)";

bool executavelRegular(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Starts /bin/sh with `args`; the child's pid, or the error's text.
std::variant<pid_t, std::string> iniciar(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only 0-2 go to the helper (and so to the new instance): an inherited socket
    // or lock would keep the listening port and the single-instance lock from it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session, so the terminal's or the desktop's signals to this process
    // group do not end the helper; no blocked signals carried over.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("/bin/sh"));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::string(std::strerror(rc));
    return pid;
}

}  // namespace

Reabertura::Reabertura(std::filesystem::path executavel, std::function<void()> sair)
    : executavel_(std::move(executavel)), sair_(std::move(sair)) {}

Reabertura& Reabertura::doProcesso() {
    static Reabertura instance(executavelDoProcesso(), {});
    return instance;
}

std::vector<std::string> Reabertura::argumentos(pid_t pid, const std::string& executavel) {
    return {
        "-c",
        "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.2; done; exec \"$0\"",
        executavel};
}

std::filesystem::path Reabertura::executavelDoProcesso() {
    std::error_code ec;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec)
        return {};
    if (path.ends_with(kDeleted))
        path.resize(path.size() - kDeleted.size());
    return path;
}

bool Reabertura::reabrir(std::string_view motivo) {
    if (pedida_)
        return true;
    const std::string prefixo = "reabrir (" + std::string(motivo) + ")";
    if (!executavelRegular(executavel_)) {
        DiagnosticLog::write(prefixo + " recusado: " + executavel_.string() +
                             " não é um arquivo executável");
        return false;
    }
    const pid_t self = ::getpid();
    const auto started = iniciar(argumentos(self, executavel_.string()));
    if (const auto* erro = std::get_if<std::string>(&started)) {
        DiagnosticLog::write("FALHA em " + prefixo + ": " + *erro);
        return false;
    }
    pedida_ = true;
    DiagnosticLog::write("reabrindo (" + std::string(motivo) + "): o ajudante " +
                         std::to_string(std::get<pid_t>(started)) + " espera o pid " +
                         std::to_string(self) + " sair e abre " + executavel_.string());
    if (sair_)
        sair_();
    return true;
}

}  // namespace quorveline::app
