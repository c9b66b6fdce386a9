#pragma once

// Helpers for tests that run inside scripts/with-test-services: the Avahi
// command-line tools as independent peers and checkers, started as children
// and stopped by their PID.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorveline::testing {

using namespace std::chrono_literals;

// Polls `condition` until it holds or `timeout` passes; returns its last value.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// A child process whose standard output and error are read line by line. The destructor
// stops it (SIGTERM to its PID) and reaps it.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0)
            throw std::runtime_error("spawn " + argv[0]);
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0)
            ::close(out_);
        out_ = -1;
    }

    pid_t pid() const { return pid_; }

    // Waits at most `timeout` for the process to end, reading its output
    // meanwhile so that it never blocks on a full pipe. Its exit status, or
    // nullopt while it still runs (or when a signal ended it).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                if (WIFEXITED(status))
                    return WEXITSTATUS(status);
                return std::nullopt;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (out_ >= 0 && ::poll(&p, 1, 20) > 0) {
                char chunk[4096];
                const ssize_t n = ::read(out_, chunk, sizeof chunk);
                if (n > 0)
                    buffer_.append(chunk, static_cast<std::size_t>(n));
                else
                    std::this_thread::sleep_for(20ms);
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
    }

    // Reads output until a line containing `text` arrives; false on time-out or end.
    bool waitForLine(const std::string& text, std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                const std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.find(text) != std::string::npos)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || out_ < 0)
                return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char chunk[512];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// `avahi-publish -s NAME TYPE PORT TXT...`, returned once the daemon confirms
// the name (null when it does not within the time-out).
inline std::unique_ptr<ChildProcess> publishWithAvahiTool(
    const std::string& name, int port, const std::map<std::string, std::string>& txt,
    const std::string& type = "_quorveline._tcp") {
    std::vector<std::string> argv{"avahi-publish", "-s", name, type, std::to_string(port)};
    for (const auto& [k, v] : txt)
        argv.push_back(k + "=" + v);
    auto child = std::make_unique<ChildProcess>(argv);
    if (!child->waitForLine("Established under name"))
        return nullptr;
    return child;
}

// One resolved line of `avahi-browse -rpt`.
struct BrowsedService {
    std::string interface;
    std::string protocol;
    std::string name;
    std::string type;
    std::string domain;
    std::string host;
    std::string address;
    int port = 0;
    std::map<std::string, std::string> txt;
};

// Undoes avahi-browse's escaping of labels and TXT strings (\DDD and \c).
inline std::string unescapeAvahi(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else {
            out += text[++i];
        }
    }
    return out;
}

inline std::vector<std::string> splitUnescaped(const std::string& line, char separator) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            fields.back() += line.substr(i, 2);
            ++i;
        } else if (line[i] == separator) {
            fields.emplace_back();
        } else {
            fields.back() += line[i];
        }
    }
    return fields;
}

// TXT strings as avahi-browse prints them: "k=v" "k2=v2".
inline std::map<std::string, std::string> parseBrowsedTxt(const std::string& field) {
    std::map<std::string, std::string> txt;
    std::size_t i = 0;
    while ((i = field.find('"', i)) != std::string::npos) {
        std::size_t end = i + 1;
        while (end < field.size() && field[end] != '"')
            end += field[end] == '\\' ? 2 : 1;
        const std::string entry = unescapeAvahi(field.substr(i + 1, end - i - 1));
        const auto eq = entry.find('=');
        txt.emplace(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
        i = end + 1;
    }
    return txt;
}

// Runs `avahi-browse -rpt TYPE` and returns its resolved services.
inline std::vector<BrowsedService> browseWithAvahiTool(
    const std::string& type = "_quorveline._tcp") {
    std::vector<BrowsedService> services;
    FILE* p = ::popen(("timeout 20 avahi-browse -rpt " + type + " 2>/dev/null").c_str(), "r");
    if (!p)
        return services;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (line.rfind("=;", 0) != 0)
            continue;
        const auto f = splitUnescaped(line, ';');
        if (f.size() < 10)
            continue;
        BrowsedService s;
        s.interface = f[1];
        s.protocol = f[2];
        s.name = unescapeAvahi(f[3]);
        s.type = f[4];
        s.domain = f[5];
        s.host = f[6];
        s.address = f[7];
        s.port = std::atoi(f[8].c_str());
        s.txt = parseBrowsedTxt(f[9]);
        services.push_back(std::move(s));
    }
    ::pclose(p);
    return services;
}

inline std::optional<BrowsedService> findBrowsed(const std::vector<BrowsedService>& services,
                                                 const std::string& name) {
    for (const auto& s : services)
        if (s.name == name)
            return s;
    return std::nullopt;
}

// Stops or starts the namespace's avahi-daemon (scripts/test-services/avahi-control).
inline bool controlAvahiDaemon(const std::string& action) {
    const char* tool = std::getenv("QUORVELINE_TEST_AVAHI_CONTROL");
    if (!tool)
        return false;
    return std::system((std::string(tool) + " " + action).c_str()) == 0;
}

}  // namespace quorveline::testing
