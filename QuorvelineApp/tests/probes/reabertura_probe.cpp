// Plays both sides of a relaunch for the relaunch test. Its folder comes in
// QUORVELINE_PROBE_DIR, since the relaunched copy gets no arguments.
//
// First run: takes a flock and a listening port through descriptors that would be
// inherited (no close-on-exec), asks for a relaunch twice and ends. Its copy: tries
// the same lock and port and writes what it found.

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "QuorvelineApp/shell/diagnostic_log.h"
#include "QuorvelineApp/updates/reabertura.h"

namespace {

namespace fs = std::filesystem;

int listenOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // inheritable on purpose
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

}  // namespace

int main() {
    const char* env = std::getenv("QUORVELINE_PROBE_DIR");
    if (env == nullptr)
        return 2;
    const fs::path dir(env);
    const fs::path lock = dir / "instance.lock";

    if (!fs::exists(dir / "first.pid")) {
        std::ofstream(dir / "first.pid") << ::getpid() << "\n";
        const int lockFd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);  // inheritable
        if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0)
            return 3;
        const int port = listenOn(0);
        if (port <= 0)
            return 4;
        std::ofstream(dir / "port") << port << "\n";

        quorveline::app::DiagnosticLog::Setup setup =
            quorveline::app::DiagnosticLog::Setup::forThisProcess();
        setup.file = dir / "Quorveline.log";
        quorveline::app::DiagnosticLog::configure(setup);
        bool quit = false;
        quorveline::app::Reabertura reabertura(quorveline::app::Reabertura::executavelDoProcesso(),
                                               [&quit] { quit = true; });
        const bool first = reabertura.reabrir("teste");
        const bool second = reabertura.reabrir("teste");
        std::ofstream(dir / "first.result") << first << " " << second << " " << quit << "\n";
        // Still here for a few of the helper's polls: it must wait for us.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return 0;
    }

    const pid_t firstPid = std::stoi(read(dir / "first.pid"));
    const bool firstGone = ::kill(firstPid, 0) != 0 && errno == ESRCH;
    const int lockFd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    const bool gotLock = lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) == 0;
    const int port = std::stoi(read(dir / "port"));
    const bool gotPort = listenOn(port) == port;
    std::ofstream(dir / "copy.tmp") << firstGone << " " << gotLock << " " << gotPort << "\n";
    fs::rename(dir / "copy.tmp", dir / "copy.result");
    return 0;
}
