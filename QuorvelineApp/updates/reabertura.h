#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorveline::app {

// Relaunches the application on request (a language change, a new virtual
// camera): a small shell script, started apart from this process (a session of
// its own, adopted by init), waits for this process to end and then runs the
// executable again; this process quits the normal way. At most one relaunch
// per run.
class Reabertura {
  public:
    // `executavel`: the program to run again. `sair`: the normal quit.
    Reabertura(std::filesystem::path executavel, std::function<void()> sair);

    // The process-wide instance: this process's executable, quitting through
    // whatever setSair() installed (nothing until then).
    static Reabertura& doProcesso();
    void setSair(std::function<void()> sair) { sair_ = std::move(sair); }

    // The arguments of "/bin/sh": "-c", the waiting script, and the executable,
    // which the script only ever sees as "$0".
    static std::vector<std::string> argumentos(pid_t pid, const std::string& executavel);

    // This process's executable: /proc/self/exe, without the " (deleted)" mark an
    // upgraded package leaves on it.
    static std::filesystem::path executavelDoProcesso();

    // True when a relaunch is under way (started now or earlier in this run);
    // false when refused (not a regular executable file) or it failed to start.
    // Writes one line to the diagnostic log either way.
    bool reabrir(std::string_view motivo);

    bool pedida() const { return pedida_; }

  private:
    std::filesystem::path executavel_;
    std::function<void()> sair_;
    bool pedida_ = false;
};

}  // namespace quorveline::app
