#pragma once

// HTTPS servers on 127.0.0.1 for download tests: a test CA made by `openssl req`,
// `openssl s_server -WWW` over a folder, Python's http.server wrapped in ssl, and a
// listener that never answers. Every process is stopped by its own PID.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"

extern char** environ;

namespace quorveline::testing {

// A self-signed certificate for 127.0.0.1 that serves as its own CA.
struct TestCertificate {
    std::filesystem::path cert;
    std::filesystem::path key;

    static TestCertificate make(const std::filesystem::path& dir) {
        TestCertificate c{dir / "ca.pem", dir / "ca-key.pem"};
        const auto result = runProcess(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", c.key.string(), "-out", c.cert.string(), "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2"},
            true);
        if (result.exitCode != 0)
            throw std::runtime_error("openssl req: " + result.output);
        return c;
    }
};

// A server process whose output goes to a file, read until it names the port.
class ServerProcess {
  public:
    ServerProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                  const std::filesystem::path& outputFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("posix_spawnp " + argv[0] + ": " + std::strerror(rc));
        output_ = outputFile;
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    // The first line of the output that `parse` turns into a port.
    template <typename Parse>
    int waitForPort(Parse parse) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(output_);
            std::string line;
            while (std::getline(in, line)) {
                if (const int port = parse(line); port > 0)
                    return port;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream in(output_);
        std::stringstream all;
        all << in.rdbuf();
        throw std::runtime_error("the server named no port: " + all.str());
    }

  private:
    pid_t pid_ = -1;
    std::filesystem::path output_;
};

// `openssl s_server -WWW`: serves the files below `root` over TLS.
class OpensslWwwServer {
  public:
    OpensslWwwServer(const TestCertificate& cert, const std::filesystem::path& root,
                     const std::filesystem::path& scratch)
        : process_({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.cert.string(),
                    "-key", cert.key.string(), "-WWW"},
                   root, scratch / "s_server.out") {
        port_ = process_.waitForPort([](const std::string& line) {
            // "ACCEPT 127.0.0.1:PORT"
            if (line.rfind("ACCEPT", 0) != 0)
                return 0;
            return std::atoi(line.substr(line.rfind(':') + 1).c_str());
        });
    }
    std::string root() const { return "https://127.0.0.1:" + std::to_string(port_); }

  private:
    ServerProcess process_;
    int port_ = 0;
};

// Python's http.server in ssl, answering by the path's first segment
// (python/news_https_server.py).
class PythonHttpsServer {
  public:
    PythonHttpsServer(const TestCertificate& cert, const std::filesystem::path& scratch)
        : process_({"/usr/bin/python3",
                    QUORVELINE_SOURCE_DIR "/QuorvelineCore/tests/python/news_https_server.py",
                    cert.cert.string(), cert.key.string()},
                   scratch, scratch / "python.out") {
        port_ =
            process_.waitForPort([](const std::string& line) { return std::atoi(line.c_str()); });
    }
    std::string root() const { return "https://127.0.0.1:" + std::to_string(port_); }

  private:
    ServerProcess process_;
    int port_ = 0;
};

// Takes connections into its backlog and never says a word.
class SilentListener {
  public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("silent listener failed");
        port_ = ntohs(addr.sin_port);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() { ::close(fd_); }
    std::string root() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // Blocks until a client has connected (the kernel finished its handshake);
    // the connection is never accepted.
    void waitForClient() const {
        pollfd fd{fd_, POLLIN, 0};
        while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
        }
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace quorveline::testing
