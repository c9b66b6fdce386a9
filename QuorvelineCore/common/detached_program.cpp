#include "QuorvelineCore/common/detached_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "QuorvelineCore/common/descriptor_limit.h"

extern char** environ;

namespace quorveline {

namespace {

// What the children tell the parent on a close-on-exec pipe: the program's
// pid, or the errno of a step that failed. The pipe ends at the exec.
struct Report {
    char kind;  // 'p' pid, 'e' errno
    int value;
};

void tell(int fd, char kind, int value) {
    const Report report{kind, value};
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

// Moves a descriptor of ours above 0-2, which the program's own take over: a
// process started with its standard input closed gets one at 0.
int aboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

std::string resolve(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return {};
        dirs.remove_prefix(colon + 1);
    }
}

// The grandchild: only async-signal-safe calls from here to the exec.
[[noreturn]] void runProgram(const char* path, char* const* argv, int nullFd, int reportFd,
                             DetachedOutput output) {
    ::dup2(nullFd, 0);
    if (output == DetachedOutput::discarded) {
        ::dup2(nullFd, 1);
        ::dup2(nullFd, 2);
    }
    // Everything above 2 goes, but the report pipe, which the exec closes.
    if (reportFd > 3)
        ::close_range(3, static_cast<unsigned>(reportFd) - 1, 0);
    ::close_range(static_cast<unsigned>(reportFd) + 1, ~0U, 0);
    restoreStartingDescriptorLimit();
    ::execve(path, argv, environ);
    tell(reportFd, 'e', errno);
    ::_exit(127);
}

}  // namespace

std::variant<pid_t, std::string> startDetachedProgram(const std::string& program,
                                                      const std::vector<std::string>& arguments,
                                                      DetachedOutput output) {
    // Everything the children use is made before fork.
    const std::string path = resolve(program);
    if (path.empty())
        return "programa não encontrado: " + program;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    const int nullFd = aboveStandardStreams(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nullFd < 0)
        return std::string("/dev/null: ") + std::strerror(errno);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(nullFd);
        return std::string("pipe: ") + std::strerror(error);
    }
    pipeFds[0] = aboveStandardStreams(pipeFds[0]);
    pipeFds[1] = aboveStandardStreams(pipeFds[1]);
    if (pipeFds[0] < 0 || pipeFds[1] < 0) {
        const int error = errno;
        for (const int fd : {nullFd, pipeFds[0], pipeFds[1]})
            if (fd >= 0)
                ::close(fd);
        return std::string("pipe: ") + std::strerror(error);
    }

    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(pipeFds[0]);
        ::setsid();
        // Handlers go with the exec; what this process blocks or ignores
        // (SIGPIPE, for one) must not.
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP)
                ::signal(sig, SIG_DFL);
        }
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const pid_t program = ::fork();
        if (program == 0)
            runProgram(path.c_str(), argv.data(), nullFd, pipeFds[1], output);
        if (program < 0)
            tell(pipeFds[1], 'e', errno);
        else
            tell(pipeFds[1], 'p', program);
        ::_exit(0);
    }
    const int forkError = errno;
    ::close(pipeFds[1]);
    ::close(nullFd);
    if (middle < 0) {
        ::close(pipeFds[0]);
        return std::string("fork: ") + std::strerror(forkError);
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Until the program's exec (or its failure) closes the pipe's last end.
    pid_t started = -1;
    int failure = 0;
    Report report{};
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], &report, sizeof report)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        if (n != sizeof report)
            break;
        if (report.kind == 'p')
            started = report.value;
        else
            failure = report.value;
    }
    ::close(pipeFds[0]);
    if (failure != 0)
        return program + ": " + std::strerror(failure);
    if (started < 0)
        return program + ": não iniciou";
    return started;
}

}  // namespace quorveline
