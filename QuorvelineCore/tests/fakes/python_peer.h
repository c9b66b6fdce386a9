#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "QuorvelineCore/common/json.h"

namespace quorveline::testing {

// Runs a Python test peer (by default tests/python/control_peer.py) as a child
// process and talks to it in JSON lines. The child is ended by its PID when the
// object goes. `script` is relative to the source tree; `handedOver`, when not
// -1, is a descriptor the child inherits and this process closes.
class PythonPeer {
  public:
    explicit PythonPeer(std::string script = "QuorvelineCore/tests/python/control_peer.py",
                        std::string argument = {}, int handedOver = -1) {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            const std::string path = std::string(QUORVELINE_SOURCE_DIR) + "/" + script;
            if (argument.empty())
                ::execl("/usr/bin/python3", "python3", path.c_str(), static_cast<char*>(nullptr));
            else
                ::execl("/usr/bin/python3", "python3", path.c_str(), argument.c_str(),
                        static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (handedOver >= 0)
            ::close(handedOver);
        in_ = ::fdopen(toChild[1], "w");
        out_ = ::fdopen(fromChild[0], "r");
    }
    ~PythonPeer() {
        if (in_)
            std::fclose(in_);
        if (out_)
            std::fclose(out_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    json::Json call(const json::Json& command) {
        const std::string line = command.dump() + "\n";
        std::fputs(line.c_str(), in_);
        std::fflush(in_);
        std::string answer;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, out_)) {
            answer += buffer;
            if (!answer.empty() && answer.back() == '\n')
                break;
        }
        if (answer.empty())
            throw std::runtime_error("the Python peer gave no answer");
        return json::Json::parse(answer);
    }

  private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

}  // namespace quorveline::testing
