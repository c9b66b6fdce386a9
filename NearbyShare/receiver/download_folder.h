#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "QuorvelineCore/transfer/file_descriptor.h"

namespace quorveline::nearby {

// The folder received files go to, reached through one open descriptor so that
// every name is created, written and removed inside it and nowhere else.
//
// A file being received never lies under its name: its bytes go into a part
// file in the folder's hidden work folder (the one the control protocol's
// receiver keeps its part files in), and only a whole file is moved under its
// name. Until then the name is held for it within this process, so that no
// other offer is given it, and the move never replaces anything that another
// program put there meanwhile.
class DownloadFolder : public std::enable_shared_from_this<DownloadFolder> {
  public:
    class HeldName;
    class PartFile;

    // Part files are named "quickshare-<process>-<serial>.part": <process> is
    // drawn once per process, so leftovers of an earlier run are told apart
    // from this run's.
    static constexpr std::string_view partPrefix = "quickshare-";
    static constexpr std::string_view partSuffix = ".part";
    // Bytes written before their writeback to disk is started, so that the
    // sync of a finished file finds little left to wait for.
    static constexpr std::int64_t writebackInterval = 1024 * 1024;

    // Takes the lock of the part file open as `fd` without waiting: 0, or the
    // errno of the failure, EWOULDBLOCK when another process holds it.
    using LockPart = std::function<int(int fd)>;
    // flock(2), exclusive. Over NFS it is a lock of the server's lock service.
    static int lockExclusively(int fd);
    // Syncs the whole part file open as `fd` to the disk: 0, or the errno of
    // the failure.
    using SyncPart = std::function<int(int fd)>;
    // fsync(2).
    static int syncToDisk(int fd);

    // Creates the folder when missing and opens it; part files are locked with
    // `lock` and synced with `sync`. Throws FileError.
    static std::shared_ptr<DownloadFolder> open(const std::filesystem::path& path,
                                                LockPart lock = lockExclusively,
                                                SyncPart sync = syncToDisk);

    const std::filesystem::path& path() const { return path_; }

    // "name", else "stem (n).ext" for n = 1, 2, ... (the extension is what
    // follows the last dot), skipping what exists in the folder, what
    // `reserved` already holds and the names of files still being received.
    // Expects a safe single component.
    std::string reserveName(const std::string& name, const std::set<std::string>& reserved) const;

    // Holds `name` for a file to be received, or the next free numbered name
    // when that one is taken by now (as reserveName sees it): no other offer
    // is given it while the name is held. Throws FileError.
    std::unique_ptr<HeldName> holdName(const std::string& name,
                                       const std::set<std::string>& reserved);
    // Starts receiving the file that `name` is held for: an empty part file,
    // created exclusively and locked while it lives, so that another process
    // clearing leftovers never finds it unlocked. A file system that cannot
    // lock at all (NFS without its lock service) gets its part files
    // unlocked, which such a clearing leaves alone too; that is logged once
    // per folder. Throws FileError, and the name is then let go.
    std::unique_ptr<PartFile> createPart(std::unique_ptr<HeldName> name);
    // Both at once.
    std::unique_ptr<PartFile> createPart(const std::string& name,
                                         const std::set<std::string>& reserved);

    // Deletes the part files that earlier runs left in the work folder of
    // `folder` (a crash, a power cut): those named as ours, not this run's and
    // locked by no live process (it takes their lock itself; one it cannot lock
    // for any reason stays). Other files are left alone, and nothing is
    // created. Answers how many went.
    static std::size_t removeLeftovers(const std::filesystem::path& folder);

    static std::string numberedName(const std::string& name, unsigned n);

    // Syncs the folder itself: the files moved into it so far keep their
    // names after a crash or a power cut.
    void sync();

  private:
    DownloadFolder(std::filesystem::path path, FileDescriptor fd, dev_t device, ino_t inode,
                   LockPart lock, SyncPart sync)
        : path_(std::move(path)),
          fd_(std::move(fd)),
          key_(device, inode),
          lock_(std::move(lock)),
          sync_(std::move(sync)) {}
    bool exists(const std::string& name) const;
    int workFolder();
    FileDescriptor createLockedPart(std::string& partName);

    std::filesystem::path path_;
    FileDescriptor fd_;
    FileDescriptor workFd_;  // opened with the first part file
    std::pair<dev_t, ino_t> key_;
    LockPart lock_;
    SyncPart sync_;
};

// A name held for a file being received; let go when this is dropped.
class DownloadFolder::HeldName {
  public:
    ~HeldName();
    HeldName(const HeldName&) = delete;
    HeldName& operator=(const HeldName&) = delete;

    const std::string& name() const { return name_; }

  private:
    friend class DownloadFolder;
    HeldName(std::shared_ptr<DownloadFolder> folder, std::string wanted, std::string name)
        : folder_(std::move(folder)), wanted_(std::move(wanted)), name_(std::move(name)) {}

    std::shared_ptr<DownloadFolder> folder_;
    std::string wanted_;  // the name before any numbering
    std::string name_;
};

// One file being received. Dropped before commit(), it deletes its part file.
class DownloadFolder::PartFile {
  public:
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // The name the file is meant to get.
    const std::string& name() const { return held_->name(); }
    const std::string& partName() const { return partName_; }

    // Appends the bytes. Throws FileError.
    void write(std::span<const std::uint8_t> bytes);
    // Syncs the file and moves it under its name, then closes it; when
    // another program took that name meanwhile, under the next free numbered
    // one. Returns the name it got. The folder is synced too, unless
    // `syncFolder` is false: the caller then calls DownloadFolder::sync()
    // before it tells anyone the file is saved. Throws FileError; the part
    // file then goes when this is dropped.
    std::string commit(bool syncFolder = true);

  private:
    friend class DownloadFolder;
    PartFile(std::unique_ptr<HeldName> held, FileDescriptor handle, std::string partName);

    // Let go last, once the part file is gone.
    std::unique_ptr<HeldName> held_;
    std::shared_ptr<DownloadFolder> folder_;
    FileDescriptor handle_;
    std::string partName_;
    std::int64_t written_ = 0;
    std::int64_t unstarted_ = 0;  // written, writeback not yet started
    bool placed_ = false;
};

}  // namespace quorveline::nearby
