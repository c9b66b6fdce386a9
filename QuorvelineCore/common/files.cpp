/*
 * Reads whole files under a size cap, and replaces files so that a reader finds the old content or
 * the new, never a part. A write goes to a hidden temporary beside the target, is synced and
 * closed, and only then renamed over it; the folder is synced last so that the new name survives a
 * crash. A system call that fails along the way throws FileError with its errno. The caller's
 * steps can replace either sync or call the write off just before the rename.
 */
#include "QuorvelineCore/common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace quorveline::files {

namespace {

std::string describe(const std::string& what, const std::filesystem::path& path, int code) {
    return what + " " + path.string() + ": " + std::strerror(code);
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int code) {
    throw FileError(describe(what, path, code), code);
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the result, which for a written file can carry a
    // delayed write error.
    int close() {
        const int result = ::close(fd_);
        // Forgotten even when close fails: Linux has released the number by then, and a second
        // close from the destructor could hit a file another thread just opened.
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

std::string temporaryName(const std::filesystem::path& target) {
    // The random suffix keeps two writers of one target apart: `a.txt` becomes `.a.txt.tmp-`
    // followed by two hex digits per byte.
    const Bytes suffix = secureRandomBytes(8);
    std::string name = "." + target.filename().string() + ".tmp-";
    for (std::uint8_t b : suffix) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        name += hex;
    }
    return name;
}

void syncDirectory(const std::filesystem::path& directory, const std::function<int(int fd)>& sync) {
    // A bare file name has an empty parent path, which open would refuse, so `.` is opened
    // instead.
    const int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Best effort: some file systems refuse fsync on folders.
        if (sync)
            sync(fd);
        else
            ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::optional<Bytes> readIfExists(const std::filesystem::path& path, std::size_t maxBytes) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        // Only a missing file answers nothing; an empty one gives empty bytes, and other failures
        // throw.
        if (errno == ENOENT)
            return std::nullopt;
        fail("não foi possível abrir", path, errno);
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the file examined is the one read even if the
    // path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0)
        fail("não foi possível examinar", path, errno);
    if (!S_ISREG(st.st_mode))
        throw FileError(path.string() + " não é um arquivo comum", 0);
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
        throw FileError(path.string() + " é grande demais", 0);

    Bytes data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("não foi possível ler", path, errno);
        }
        if (n == 0)
            break;
        // The file may have grown since fstat, so the cap is held against the bytes really read:
        // with a cap of 100 and 90 held, 10 more pass and 11 throw.
        if (data.size() + static_cast<std::size_t>(n) > maxBytes)
            throw FileError(path.string() + " é grande demais", 0);
        data.insert(data.end(), buffer, buffer + n);
    }
    return data;
}

// False means only that stillWanted declined and the old file was left untouched.
bool writeAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                     Permissions permissions, const AtomicWriteSteps& steps) {
    const std::filesystem::path directory = path.parent_path();
    // Kept in the target's folder because rename cannot cross file systems.
    const std::filesystem::path temporary = directory / temporaryName(path);
    const mode_t mode = permissions == Permissions::ownerOnly ? 0600 : 0666;

    Descriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0)
        fail("não foi possível criar", temporary, errno);

    // Takes the code by value, so unlink cannot change the errno reported. The descriptor is
    // closed as the exception unwinds.
    auto abandon = [&](const std::string& what, int code) {
        ::unlink(temporary.c_str());
        fail(what, temporary, code);
    };
    // The umask can only narrow the mode; an owner-only file must still be
    // exactly 0600, never wider at any moment.
    if (permissions == Permissions::ownerOnly && ::fchmod(fd.get(), 0600) != 0)
        abandon("não foi possível ajustar as permissões de", errno);

    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd.get(), data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon("não foi possível gravar", errno);
        }
        // A write may take fewer bytes than asked, and the next one goes on from there. Empty data
        // skips the loop and makes an empty file.
        written += static_cast<std::size_t>(n);
    }
    if (steps.syncFile) {
        if (const int code = steps.syncFile(fd.get()); code != 0)
            abandon("não foi possível sincronizar", code);
    } else if (::fsync(fd.get()) != 0) {
        abandon("não foi possível sincronizar", errno);
    }
    // Closed before the rename, so that a late write error still leaves the old file in place.
    if (fd.close() != 0)
        abandon("não foi possível fechar", errno);
    if (steps.stillWanted && !steps.stillWanted()) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int code = errno;
        ::unlink(temporary.c_str());
        fail("não foi possível substituir", path, code);
    }
    if (steps.renamed)
        steps.renamed();
    // The new file is already in place, so a folder sync that reports failure does not change the
    // result.
    syncDirectory(directory, steps.syncFolder);
    return true;
}

bool removeIfExists(const std::filesystem::path& path) noexcept {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// A file that is missing or cannot be read gives an empty string, as an empty first line does.
// Trailing spaces go, but a tab or carriage return stays.
std::string firstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

}  // namespace quorveline::files
