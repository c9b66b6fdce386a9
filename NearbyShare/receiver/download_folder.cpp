#include "NearbyShare/receiver/download_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/transfer/work_folder.h"

namespace quorveline::nearby {

namespace {

// Far beyond any real folder; stops a loop over a folder that refuses every name.
constexpr unsigned maxNumber = 100'000;
// Part files made and found taken at once by another process clearing
// leftovers, before one is ours: far beyond what a clearing that runs once at
// start can take.
constexpr int maxPartAttempts = 1000;

FileError fileError(const std::string& what, const std::filesystem::path& path, int code) {
    return FileError(what + " " + path.string() + ": " + std::strerror(code), code);
}

// The names held for files still being received, by folder (device and inode).
struct HeldNames {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, std::set<std::string>> names;
};

// Never destroyed, as the other state below that disk threads reach: a job
// may still run while the process exits.
HeldNames& heldNames() {
    static auto* held = new HeldNames;
    return *held;
}

bool isHeld(const std::pair<dev_t, ino_t>& folder, const std::string& name) {
    auto& held = heldNames();
    const auto found = held.names.find(folder);
    return found != held.names.end() && found->second.contains(name);
}

// Drawn once: the part files of this run carry it.
const std::string& processTag() {
    static const std::string& tag = *new std::string([] {
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (const std::uint8_t byte : secureRandomBytes(8)) {
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        return text;
    }());
    return tag;
}

// Whether `name` in the folder open as `folderFd` is still the file open as `fd`.
bool stillNamed(int folderFd, const std::string& name, int fd) {
    struct stat named {};
    struct stat opened {};
    return ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

// Once per folder and process: its part files go unlocked.
void reportUnlockable(const std::filesystem::path& folder, int code) {
    static auto* mutex = new std::mutex;
    static auto* told = new std::set<std::string>;
    {
        std::lock_guard lock(*mutex);
        if (!told->insert(folder.string()).second)
            return;
    }
    Log("dev.quorveline", "quickshare")
        .notice("arquivos parciais sem trava em " + folder.string() + " (" + std::strerror(code) +
                "); recebendo assim mesmo");
}

bool isOurPartName(std::string_view name) {
    const auto prefix = DownloadFolder::partPrefix;
    const auto suffix = DownloadFolder::partSuffix;
    return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix);
}

}  // namespace

int DownloadFolder::lockExclusively(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int DownloadFolder::syncToDisk(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

std::shared_ptr<DownloadFolder> DownloadFolder::open(const std::filesystem::path& path,
                                                     LockPart lock, SyncPart sync) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        throw fileError("cannot create", path, error.value());
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isOpen())
        throw fileError("cannot open", path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw fileError("cannot inspect", path, errno);
    return std::shared_ptr<DownloadFolder>(new DownloadFolder(
        path, std::move(fd), info.st_dev, info.st_ino, std::move(lock), std::move(sync)));
}

std::string DownloadFolder::numberedName(const std::string& name, unsigned n) {
    const auto dot = name.rfind('.');
    const std::string suffix = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

void DownloadFolder::sync() {
    ::fsync(fd_.get());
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
    std::lock_guard lock(heldNames().mutex);
    const auto free = [&](const std::string& candidate) {
        return !reserved.contains(candidate) && !isHeld(key_, candidate) && !exists(candidate);
    };
    if (free(name))
        return name;
    for (unsigned n = 1; n <= maxNumber; ++n) {
        std::string candidate = numberedName(name, n);
        if (free(candidate))
            return candidate;
    }
    throw FileError("no free name for " + (path_ / name).string(), EEXIST);
}

int DownloadFolder::workFolder() {
    if (!workFd_.isOpen()) {
        try {
            workFd_ = WorkFolder::open(fd_.get());
        } catch (const std::exception& e) {
            throw FileError(
                std::string("cannot open the work folder of ") + path_.string() + ": " + e.what(),
                EACCES);
        }
    }
    return workFd_.get();
}

// The lock is held while the part file lives: another process clearing
// leftovers leaves it be. Between its creation and the lock such a process may
// take the file; it deletes what it takes, so a file taken is given up and
// another made, and the one kept is the one whose name still leads to it once
// it is locked.
FileDescriptor DownloadFolder::createLockedPart(std::string& partName) {
    static std::atomic<std::uint64_t> serial{0};
    const int work = workFolder();
    for (int attempt = 1;; ++attempt) {
        partName = std::string(partPrefix) + processTag() + "-" + std::to_string(++serial) +
                   std::string(partSuffix);
        const auto partPath = path_ / WorkFolder::name / partName;
        FileDescriptor handle(::openat(work, partName.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!handle.isOpen())
            throw fileError("cannot create", partPath, errno);
        const int code = lock_(handle.get());
        if (code == 0) {
            if (stillNamed(work, partName, handle.get()))
                return handle;
        } else if (code == EWOULDBLOCK) {
            // Held by the process that took it, which is about to delete it.
            ::unlinkat(work, partName.c_str(), 0);
        } else {
            // This file system has no locks to give (NFS without its lock
            // service): a process clearing leftovers cannot lock the file
            // either, and leaves it alone.
            reportUnlockable(path_, code);
            return handle;
        }
        if (attempt == maxPartAttempts)
            throw fileError("cannot lock", partPath, EWOULDBLOCK);
    }
}

std::unique_ptr<DownloadFolder::HeldName> DownloadFolder::holdName(
    const std::string& name, const std::set<std::string>& reserved) {
    std::lock_guard lock(heldNames().mutex);
    const auto free = [&](const std::string& candidate) {
        return !reserved.contains(candidate) && !isHeld(key_, candidate) && !exists(candidate);
    };
    std::string chosen = name;
    for (unsigned n = 1; !free(chosen); ++n) {
        if (n > maxNumber)
            throw FileError("no free name for " + (path_ / name).string(), EEXIST);
        chosen = numberedName(name, n);
    }
    heldNames().names[key_].insert(chosen);
    return std::unique_ptr<HeldName>(new HeldName(shared_from_this(), name, std::move(chosen)));
}

std::unique_ptr<DownloadFolder::PartFile> DownloadFolder::createPart(
    std::unique_ptr<HeldName> name) {
    std::string partName;
    FileDescriptor handle = createLockedPart(partName);
    return std::unique_ptr<PartFile>(new PartFile(std::move(name), std::move(handle), partName));
}

std::unique_ptr<DownloadFolder::PartFile> DownloadFolder::createPart(
    const std::string& name, const std::set<std::string>& reserved) {
    return createPart(holdName(name, reserved));
}

DownloadFolder::HeldName::~HeldName() {
    auto& held = heldNames();
    std::lock_guard lock(held.mutex);
    const auto found = held.names.find(folder_->key_);
    if (found == held.names.end())
        return;
    found->second.erase(name_);
    if (found->second.empty())
        held.names.erase(found);
}

std::size_t DownloadFolder::removeLeftovers(const std::filesystem::path& folder) {
    FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.isOpen())
        return 0;
    FileDescriptor work(::openat(folderFd.get(), std::string(WorkFolder::name).c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!work.isOpen() || ::fstat(work.get(), &info) != 0 || info.st_uid != ::geteuid())
        return 0;
    const std::string thisRun = std::string(partPrefix) + processTag() + "-";
    std::size_t removed = 0;
    for (const auto& name : WorkFolder::namesIn(work.get())) {
        if (!isOurPartName(name) || name.starts_with(thisRun))
            continue;
        FileDescriptor part(
            ::openat(work.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!part.isOpen() || ::fstat(part.get(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Locked: a transfer of another live process is writing it.
        if (::flock(part.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::unlinkat(work.get(), name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

// ---- one file being received ------------------------------------------------

DownloadFolder::PartFile::PartFile(std::unique_ptr<HeldName> held, FileDescriptor handle,
                                   std::string partName)
    : held_(std::move(held)),
      folder_(held_->folder_),
      handle_(std::move(handle)),
      partName_(std::move(partName)) {}

DownloadFolder::PartFile::~PartFile() {
    // Deleted before it is closed, while its lock still keeps other processes
    // off it, and before its name is let go.
    if (!placed_)
        ::unlinkat(folder_->workFd_.get(), partName_.c_str(), 0);
    handle_.reset();
}

void DownloadFolder::PartFile::write(std::span<const std::uint8_t> bytes) {
    const std::int64_t start = written_;
    while (!bytes.empty()) {
        const ssize_t n = ::write(handle_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw fileError("cannot write", folder_->path_ / name(), errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        written_ += n;
    }
    unstarted_ += written_ - start;
    if (unstarted_ >= writebackInterval) {
        ::sync_file_range(handle_.get(), written_ - unstarted_, unstarted_, SYNC_FILE_RANGE_WRITE);
        unstarted_ = 0;
    }
}

std::string DownloadFolder::PartFile::commit(bool syncFolder) {
    // On disk before it has its name: after a crash or a power cut, a file
    // under its name is whole.
    if (const int code = folder_->sync_(handle_.get()); code != 0)
        throw fileError("cannot sync", folder_->path_ / name(), code);
    // Still open, and so still locked, until it has its name: a part file
    // that nobody holds is a leftover to another process clearing them.
    const auto key = folder_->key_;
    std::string placed;
    try {
        placed = WorkFolder::place(
            folder_->workFd_.get(), partName_, folder_->fd_.get(),
            [&](const std::function<bool(const std::string&)>& taken) {
                std::lock_guard lock(heldNames().mutex);
                auto& mine = heldNames().names[key];
                std::string& name = held_->name_;
                const std::string& wanted = held_->wanted_;
                std::string candidate = name;
                for (unsigned n = 1;
                     taken(candidate) || (candidate != name && mine.contains(candidate)); ++n) {
                    if (n > maxNumber)
                        throw FileError("no free name for " + (folder_->path_ / wanted).string(),
                                        EEXIST);
                    candidate = numberedName(wanted, n);
                }
                if (candidate != name) {
                    mine.erase(name);
                    mine.insert(candidate);
                    name = candidate;
                }
                return candidate;
            },
            syncFolder);
    } catch (const std::system_error& e) {
        throw FileError(e.what(), e.code().value());
    }
    placed_ = true;
    // Synced above: closing has nothing left to report about the bytes.
    handle_.reset();
    return placed;
}

}  // namespace quorveline::nearby
