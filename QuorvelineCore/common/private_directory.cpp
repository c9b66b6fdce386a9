/*
 * Makes folders that only the effective user can enter, and checks them before they are used. Each
 * path ends in the same steps: create with mode 0700, open without following a link, then check
 * owner and mode on the open descriptor, so that what was checked is what was opened. The runtime
 * folder is built on this, with one fallback folder shared by the whole process. Failures are
 * thrown as PrivateDirectoryError through falhar.
 */
#include "QuorvelineCore/common/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorveline {

namespace {

[[noreturn]] void falhar(const std::string& motivo, const std::filesystem::path& dir) {
    throw PrivateDirectoryError("pasta privada indisponível (" + motivo + "): " + dir.string());
}

// Closes `fd` before throwing: a folder of someone else's is never used, one of
// ours open to others is narrowed to this user.
void checkOwnFolder(int fd, const std::filesystem::path& dir) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close may overwrite errno.
        const int e = errno;
        ::close(fd);
        falhar(std::strerror(e), dir);
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        falhar("pertence a outro usuário", dir);
    }
    // The mask covers the setuid, setgid and sticky bits as well, so 0755 and 02700 are both reset
    // to 0700.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        const int e = errno;
        ::close(fd);
        falhar(std::strerror(e), dir);
    }
}

}  // namespace

void ensurePrivateDirectory(const std::filesystem::path& dir) {
    if (dir.empty())
        falhar("caminho vazio", dir);
    // Missing components, outermost first; each is made for this user alone.
    std::vector<std::filesystem::path> faltando;
    // Walks up until something exists. With only /a present, /a/b/c collects /a/b/c and then /a/b,
    // hence the reverse order below. lstat counts a dangling link as existing.
    for (auto p = dir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0)
            break;
        faltando.push_back(p);
    }
    for (auto it = faltando.rbegin(); it != faltando.rend(); ++it) {
        // EEXIST is accepted because another process may have made the folder since the lstat.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            falhar(std::strerror(errno), *it);
    }

    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        falhar(errno == ELOOP || errno == ENOTDIR ? "não é uma pasta" : std::strerror(errno), dir);
    checkOwnFolder(fd, dir);
    ::close(fd);
}

int openPrivateDirectoryAt(int parentFd, const std::string& name) {
    if (::mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST)
        falhar(std::strerror(errno), name);
    const int fd =
        ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        falhar(errno == ELOOP || errno == ENOTDIR ? "não é uma pasta" : std::strerror(errno), name);
    checkOwnFolder(fd, name);
    // checkOwnFolder closes the descriptor only when it throws, so here it is still open and
    // passes to the caller.
    return fd;
}

std::filesystem::path privateRuntimeDirectory(const char* xdgRuntimeDir) {
    if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') {
        const auto dir = std::filesystem::path(xdgRuntimeDir) / "quorveline";
        ensurePrivateDirectory(dir);
        return dir;
    }
    // No runtime folder: one fresh private folder for the life of the process.
    static std::mutex mutex;
    static std::optional<std::filesystem::path> reserva;
    std::lock_guard lock(mutex);
    // Set only once mkdtemp succeeds, so a failed call leaves it empty and the next one tries
    // again.
    if (!reserva) {
        const char* tmp = std::getenv("TMPDIR");
        std::string modelo = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
        modelo += "/quorveline-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in a
        // null.
        std::vector<char> buf(modelo.begin(), modelo.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr)
            falhar(std::strerror(errno), modelo);
        reserva = std::filesystem::path(buf.data());
    }
    // Repeated on each call: the folder is made again under the same name if it was removed
    // meanwhile.
    ensurePrivateDirectory(*reserva);
    return *reserva;
}

std::filesystem::path privateRuntimeDirectory() {
    return privateRuntimeDirectory(std::getenv("XDG_RUNTIME_DIR"));
}

}  // namespace quorveline
