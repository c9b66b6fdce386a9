#pragma once

// Runs tests/python/aoa_tablet.py with the tablet's end of a socket pair and
// talks to it in JSON lines. Ended by its PID when the object goes.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "QuorvelineCore/common/json.h"

namespace quorveline::testing {

class AoaTabletPeer {
  public:
    explicit AoaTabletPeer(int cableFd) {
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
            const std::string script =
                std::string(QUORVELINE_SOURCE_DIR) + "/QuorvelineScreen/tests/python/aoa_tablet.py";
            const std::string fd = std::to_string(cableFd);
            ::execl("/usr/bin/python3", "python3", script.c_str(), fd.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        ::close(cableFd);
        in_ = ::fdopen(toChild[1], "w");
        out_ = ::fdopen(fromChild[0], "r");
    }
    ~AoaTabletPeer() {
        if (in_)
            std::fclose(in_);
        if (out_)
            std::fclose(out_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    AoaTabletPeer(const AoaTabletPeer&) = delete;
    AoaTabletPeer& operator=(const AoaTabletPeer&) = delete;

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
            throw std::runtime_error("the Python tablet gave no answer");
        return json::Json::parse(answer);
    }

  private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

}  // namespace quorveline::testing
