#include "QuorvelineApp/updates/reabertura.h"

#include <unistd.h>

#include <system_error>
#include <variant>

#include "QuorvelineApp/shell/diagnostic_log.h"
#include "QuorvelineCore/common/detached_program.h"

namespace quorveline::app {

namespace {

constexpr std::string_view kDeleted = " (deleted)";

bool executavelRegular(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Starts /bin/sh with `args`; the helper's pid, or the error's text. Only 0-2
// go to the helper (and so to the new instance): an inherited socket or lock
// would keep the listening port and the single-instance lock from it. Its own
// session keeps the terminal's or the desktop's signals to this process group
// from ending it, and the new instance starts with the limits this one was
// given.
std::variant<pid_t, std::string> iniciar(const std::vector<std::string>& args) {
    return startDetachedProgram("/bin/sh", args);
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
