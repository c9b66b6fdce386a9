#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorveline::testing {

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal
    std::string output;
};

// A child process started with posix_spawnp, stdin from /dev/null and stdout
// (and, when asked, stderr) into a pipe. Stopped by its own PID only.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv, bool mergeStderr = false) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        if (mergeStderr)
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (rc != 0) {
            ::close(pipeFds[0]);
            throw std::runtime_error("posix_spawnp " + argv[0] + ": " + std::strerror(rc));
        }
        readFd_ = pipeFds[0];
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (readFd_ >= 0)
            ::close(readFd_);
    }

    pid_t pid() const { return pid_; }

    // Reads the output until it holds `text` (all of it is kept for wait());
    // false when the output ends or `timeout` passes first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (early_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd ready{readFd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100))) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
            if (n == 0)
                return false;
            if (n > 0)
                early_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    // What waitForOutput has read so far.
    const std::string& outputSoFar() const { return early_; }

    // Reads the output to its end and waits; kills the child by PID when it
    // has not finished within `timeout`, a safety net for a hung child that is
    // far above what a loaded two-core machine needs (a Python peer writing a
    // hundred megabytes there took over a minute) and under the test's budget.
    ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(240)) {
        ProcessResult result;
        result.output = std::move(early_);
        early_.clear();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        ::fcntl(readFd_, F_SETFL, O_NONBLOCK);
        int status = 0;
        bool exited = false;
        for (;;) {
            char buffer[65536];
            const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (!exited && ::waitpid(pid_, &status, WNOHANG) == pid_)
                exited = true;
            if (n == 0 && exited)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                if (!exited) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    exited = true;
                }
                break;
            }
            if (n == 0) {
                // Output closed, the child not yet reaped.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
                // Woken as soon as the child writes: a fixed pause here capped
                // the throughput at one pipe buffer per pause.
                pollfd ready{readFd_, POLLIN, 0};
                ::poll(&ready, 1, 5);
            }
        }
        pid_ = -1;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

  private:
    pid_t pid_ = -1;
    int readFd_ = -1;
    std::string early_;
};

inline ProcessResult runProcess(const std::vector<std::string>& argv, bool mergeStderr = false) {
    ChildProcess child(argv, mergeStderr);
    return child.wait();
}

}  // namespace quorveline::testing
