/*
 * Keeps the part files and resume records of unfinished transfers in a hidden folder with a
 * subfolder per device, and moves finished files out of it. Work inside goes through open
 * directory descriptors and names checked without following links, so a path swapped meanwhile
 * does not redirect it. open and openDevice create what is missing; discard and sweep go through
 * openOwnFolder and skip what is absent or foreign. adoptUnbound hands records from the shared
 * level to a device, and place ends a transfer by moving its file into the receive folder.
 */
#include "QuorvelineCore/transfer/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "QuorvelineCore/common/private_directory.h"
#include "QuorvelineCore/transfer/resume_record.h"
#include "QuorvelineCore/transfer/transfer_error.h"

namespace quorveline::WorkFolder {

namespace {

constexpr std::string_view partSuffix = ".part";
constexpr std::string_view recordSuffix = ".resume.json";
// Does not end in recordSuffix, so every check has to name it separately.
constexpr std::string_view recordTemporarySuffix = ".resume.json.tmp";

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isWorkFile(std::string_view fileName) {
    return endsWith(fileName, partSuffix) || endsWith(fileName, recordSuffix) ||
           endsWith(fileName, recordTemporarySuffix);
}

// Anything but "no such entry" counts as taken: a name that cannot be checked
// is not a name to write to.
bool existsIn(int folderFd, const std::string& name) {
    // The link itself is examined, so a dangling link also counts as taken.
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    return errno != ENOENT;
}

// A folder that is ours, opened without following a link; closed otherwise.
FileDescriptor openOwnFolder(int parentFd, const std::string& folderName) {
    FileDescriptor fd(
        ::openat(parentFd, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // The owner is read from the open descriptor, not from the name, so the folder checked is the
    // folder later used.
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid())
        return FileDescriptor();
    return fd;
}

std::size_t sweepFolder(int fd, Clock::WallTime now) {
    std::size_t removed = 0;
    // Whole seconds, to compare with st_mtim.tv_sec. With now at 1000000 s, a week (604800 s) back
    // gives 395200: a file changed at 395199 goes, one at 395200 stays.
    const auto limit =
        std::chrono::duration_cast<std::chrono::seconds>((now - staleAfter).time_since_epoch())
            .count();
    for (const auto& fileName : namesIn(fd)) {
        if (!isWorkFile(fileName))
            continue;
        struct stat st {};
        // Device folders and links are not regular files, so they survive a sweep of the work
        // folder whatever their name or age.
        if (::fstatat(fd, fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_mtim.tv_sec >= limit)
            continue;
        if (::unlinkat(fd, fileName.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace

// Collects all names before returning, so callers can delete or move entries while looping over
// the result. A failure gives an empty list, the same as an empty folder.
std::vector<std::string> namesIn(int fd) {
    std::vector<std::string> names;
    // closedir also closes the descriptor it was given; the duplicate keeps the caller's one open.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    // The copy shares its position with `fd`: an earlier listing left it at the end.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..")
            names.emplace_back(entryName);
    }
    ::closedir(dir);
    return names;
}

// Accepts 1 to 64 characters. Since '/' and '.' are refused, an accepted id is a single path
// component and cannot lead out of the work folder.
bool isDeviceId(std::string_view deviceId) {
    return !deviceId.empty() && deviceId.size() <= 64 &&
           std::all_of(deviceId.begin(), deviceId.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); });
}

bool belongsTo(std::string_view fileName, std::string_view transferId) {
    if (fileName.size() <= transferId.size() || fileName.substr(0, transferId.size()) != transferId)
        return false;
    // Not empty after the length test, so front() is valid. For the id "abc", "abc-1.part" leaves
    // "-1.part" and matches, while "abcd-1.part" leaves "d-1.part" and does not.
    const std::string_view rest = fileName.substr(transferId.size());
    return (rest.front() == '-' && endsWith(rest, partSuffix)) || rest == recordSuffix ||
           rest == recordTemporarySuffix;
}

FileDescriptor open(int destinationFd) {
    return FileDescriptor(openPrivateDirectoryAt(destinationFd, std::string(name)));
}

FileDescriptor openDevice(int workFd, const std::string& deviceId) {
    // Checked before the text becomes a path component.
    if (!isDeviceId(deviceId))
        throw TransferError("identificador de aparelho inválido para a pasta de trabalho");
    return FileDescriptor(openPrivateDirectoryAt(workFd, deviceId));
}

void adoptUnbound(int workFd, int deviceFd, const std::string& transferId) {
    const std::string record = ResumeRecord::fileName(transferId);
    struct stat st {};
    // Stops when the device already has a record, or when the work folder has no regular record
    // file to hand over; parts alone are not moved.
    if (::fstatat(deviceFd, record.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
        ::fstatat(workFd, record.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return;
    for (const auto& fileName : namesIn(workFd)) {
        if (!belongsTo(fileName, transferId) || fileName == record)
            continue;
        ::renameat2(workFd, fileName.c_str(), deviceFd, fileName.c_str(), RENAME_NOREPLACE);
    }
    // The record goes last: without it, the parts moved are only restarted.
    ::renameat2(workFd, record.c_str(), deviceFd, record.c_str(), RENAME_NOREPLACE);
}

std::size_t discard(const std::filesystem::path& destination, const std::string& deviceId,
                    const std::string& transferId) {
    if (!isDeviceId(deviceId))
        return 0;
    FileDescriptor destinationFd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destinationFd.isOpen())
        return 0;
    const auto work = openOwnFolder(destinationFd.get(), std::string(name));
    if (!work.isOpen())
        return 0;
    const auto device = openOwnFolder(work.get(), deviceId);
    if (!device.isOpen())
        return 0;
    std::size_t removed = 0;
    for (const auto& fileName : namesIn(device.get())) {
        // Counts what was really deleted: a file that cannot be removed is passed over and the
        // rest still go.
        if (belongsTo(fileName, transferId) && ::unlinkat(device.get(), fileName.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

std::string place(
    int workFd, const std::string& partName, int destinationFd,
    const std::function<std::string(const std::function<bool(const std::string&)>& taken)>& choose,
    bool syncDestination) {
    // The existence test and the move are not one step; a name taken in
    // between makes the no-replace move fail, and the next free name is tried.
    std::set<std::string> lost;
    // Holds `lost` by reference, so names added after a failed move are seen the next time
    // `choose` runs.
    const auto taken = [&](const std::string& name) {
        return lost.count(name) != 0 || existsIn(destinationFd, name);
    };
    const char* part = partName.c_str();
    for (;;) {
        // `choose` has to respect `taken`: answering a lost name again would repeat the same
        // failing move without end.
        const std::string name = choose(taken);
        if (::renameat2(workFd, part, destinationFd, name.c_str(), RENAME_NOREPLACE) == 0) {
            if (syncDestination)
                ::fsync(destinationFd);
            return name;
        }
        // Saved at once, before another call can overwrite errno.
        int error = errno;
        if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
            // File systems without the no-replace move: a hard link never
            // replaces either.
            if (::linkat(workFd, part, destinationFd, name.c_str(), 0) == 0) {
                ::unlinkat(workFd, part, 0);
                // Makes the new directory entry durable; the file's contents are not synced here.
                if (syncDestination)
                    ::fsync(destinationFd);
                return name;
            }
            // The link's own error now decides, so EEXIST from either way of moving leads to
            // another try and other errors are thrown.
            error = errno;
        }
        if (error != EEXIST)
            throwSystemError(error, "falha ao mover " + partName);
        lost.insert(name);
    }
}

std::size_t sweep(const std::filesystem::path& destination, Clock::WallTime now) {
    FileDescriptor destinationFd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destinationFd.isOpen())
        return 0;
    const auto work = openOwnFolder(destinationFd.get(), std::string(name));
    if (!work.isOpen())
        return 0;
    // The top level is swept too, for records not yet adopted by a device.
    std::size_t removed = sweepFolder(work.get(), now);
    for (const auto& folderName : namesIn(work.get())) {
        if (!isDeviceId(folderName))
            continue;
        const auto device = openOwnFolder(work.get(), folderName);
        if (device.isOpen())
            removed += sweepFolder(device.get(), now);
    }
    return removed;
}

}  // namespace quorveline::WorkFolder
