#include "NearbyShare/receiver/download_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "QuorvelineCore/common/files.h"

namespace quorveline::nearby {

namespace {

// Far beyond any real folder; stops a loop over a folder that refuses every name.
constexpr unsigned maxNumber = 100'000;

FileError fileError(const std::string& what, const std::filesystem::path& path, int code) {
    return FileError(what + " " + path.string() + ": " + std::strerror(code), code);
}

}  // namespace

std::shared_ptr<DownloadFolder> DownloadFolder::open(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        throw fileError("cannot create", path, error.value());
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw fileError("cannot open", path, errno);
    return std::shared_ptr<DownloadFolder>(new DownloadFolder(path, FileDescriptor(fd)));
}

std::string DownloadFolder::numberedName(const std::string& name, unsigned n) {
    const auto dot = name.rfind('.');
    const std::string suffix = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

bool DownloadFolder::exists(const std::string& name) const {
    struct stat info {};
    if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw fileError("cannot inspect", path_ / name, errno);
}

std::string DownloadFolder::reserveName(const std::string& name,
                                        const std::set<std::string>& reserved) const {
    if (!reserved.contains(name) && !exists(name))
        return name;
    for (unsigned n = 1; n <= maxNumber; ++n) {
        std::string candidate = numberedName(name, n);
        if (!reserved.contains(candidate) && !exists(candidate))
            return candidate;
    }
    throw FileError("no free name for " + (path_ / name).string(), EEXIST);
}

std::pair<FileDescriptor, std::string> DownloadFolder::createExclusive(
    const std::string& name, const std::set<std::string>& reserved) {
    std::string candidate = name;
    for (unsigned n = 1;; ++n) {
        const int fd = ::openat(fd_.get(), candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            return {FileDescriptor(fd), candidate};
        if (errno != EEXIST || n > maxNumber)
            throw fileError("cannot create", path_ / candidate, errno);
        do {
            candidate = numberedName(name, n);
        } while (reserved.contains(candidate) && ++n <= maxNumber);
    }
}

void DownloadFolder::remove(const std::string& name) const noexcept {
    ::unlinkat(fd_.get(), name.c_str(), 0);
}

}  // namespace quorveline::nearby
