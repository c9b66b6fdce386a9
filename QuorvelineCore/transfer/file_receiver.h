#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/crypto/sha256_stream.h"
#include "QuorvelineCore/transfer/bulk_chunk.h"
#include "QuorvelineCore/transfer/file_descriptor.h"
#include "QuorvelineCore/transfer/open_file_budget.h"

namespace quorveline {

// The receiving side of one accepted transfer. Chunks of each file are written
// strictly in order into a part file in the sending device's folder of the
// hidden work folder ".quorveline" (WorkFolder) and hashed as they arrive; every 4 MiB the part
// file is synced and the resume record updated, so an interrupted transfer later continues from the
// last synced byte. A finished file is checked against the sender's SHA-256 and moved into the
// receive folder under a free name, never replacing anything there.
//
// Every path below the receive folder is reached through descriptors of the
// receive folder and the work folder (openat, O_NOFOLLOW), and every name put
// there is a sanitised single component, so nothing a peer sends can make the
// receiver write outside the receive folder. Those descriptors are held only
// while files are being written: an accepted transfer waiting for its bytes
// keeps none open. Part files stay open between chunks, at most
// maxOpenPartFiles of them and fewer when the device's budget is spent: the
// one written least recently closes and opens again on its next chunk, and is
// synced with the others when the receiver suspends.
class FileReceiver {
  public:
    struct IncomingFile {
        std::string originalName;  // as offered; never used as a path
        std::int64_t size = 0;
        std::optional<std::string> mimeType;
        friend bool operator==(const IncomingFile&, const IncomingFile&) = default;
    };

    struct CompletedFile {
        std::filesystem::path url;  // final location in the receive folder
        std::string originalName;
        std::int64_t bytes = 0;
        friend bool operator==(const CompletedFile&, const CompletedFile&) = default;
    };

    static constexpr std::string_view workFolderName = ".quorveline";
    static constexpr std::int64_t syncInterval = 4 * 1024 * 1024;
    // Bytes written before their writeback is started, between two syncs.
    static constexpr std::int64_t writebackInterval = 1024 * 1024;
    // Part files of one transfer open at once; a sender writes one file at a
    // time, and a few more open spare reopening when it interleaves them.
    static constexpr std::size_t maxOpenPartFiles = 8;

    // Syncs the part file open as `fd` to the disk: 0, or the errno of the
    // failure. fsync(2) unless told otherwise (tests make it slow).
    using SyncFile = std::function<int(int fd)>;
    static int syncToDisk(int fd);

    // Throws TransferError for a transfer id that is not a canonical UUID (it
    // names files), more than 1000 files, a negative size or sizes whose sum
    // overflows, or a device id that is not one; PrivateDirectoryError for a
    // work folder that is a symbolic link or someone else's; the system's
    // error when the receive folder cannot be created or opened. Without a
    // device id, the part files and record lie in the work folder itself.
    // `budget` is shared by the receivers of one device; without one the
    // receiver has a budget of its own. Part files are synced with `sync`.
    FileReceiver(std::string transferId, std::filesystem::path destination,
                 std::vector<IncomingFile> files, std::string deviceId = {},
                 std::shared_ptr<OpenFileBudget> budget = nullptr, SyncFile sync = syncToDisk);
    ~FileReceiver();

    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;

    // File index in decimal -> bytes an earlier attempt left synced in its part
    // file, for the "resume" member of the acceptance.
    std::map<std::string, std::int64_t> resumeOffsets();

    // Appends one chunk to its file. Throws for an unknown index, a chunk that
    // ends beyond the announced size (before any file is created), an offset
    // other than the bytes held, and system errors; a failed write leaves the
    // file's counters as they were.
    void write(const BulkChunkView& chunk);
    void write(const BulkChunk& chunk) { write(chunk.view()); }

    bool hasAllBytes(std::int64_t fileIndex);

    // Checks length and digest (text form) and places the file. A digest
    // mismatch deletes the part file and its resume entry.
    CompletedFile finish(std::int64_t fileIndex, const std::string& expectedSHA256);

    // Syncs and closes every open part file, keeping them and the resume record
    // for a later attempt. The receiver accepts no further work.
    void suspend();
    // Suspends, then deletes every part file of the offer and the resume record.
    // Files already placed in the receive folder stay.
    void discard();
    // Whether the open descriptors of the folders are held (tests).
    bool holdsFolders() const;
    // Part files open now (tests).
    std::size_t openPartFiles() const;

    std::int64_t bytesReceived() const;
    std::int64_t totalBytes() const { return totalBytes_; }
    const std::string& transferId() const { return transferId_; }
    const std::filesystem::path& destination() const { return destination_; }
    std::filesystem::path workDirectory() const;
    std::size_t fileCount() const { return files_.size(); }
    std::filesystem::path partFileURL(std::int64_t fileIndex) const;

  private:
    struct FileState {
        FileDescriptor handle;
        std::string partName;
        std::string safeName;
        crypto::Sha256Stream hasher;
        std::int64_t written = 0;
        std::int64_t unsyncedBytes = 0;
        std::int64_t unstartedBytes = 0;  // written, writeback not yet started
        std::uint64_t lastWrite = 0;      // writeCounter_ when last written
        bool isClosed = false;
        bool isFinished = false;
    };

    std::string partName(std::int64_t fileIndex) const;
    void checkIndex(std::int64_t fileIndex) const;
    void checkOpen() const;
    FileState& open(std::int64_t fileIndex);
    // Opens again a part file closed to save descriptors.
    void reopen(FileState& state);
    // Closes part files until one more may open: the least recently written first.
    void makeRoomForOne();
    void closePart(FileState& state);
    void adoptHandle(FileState& state, FileDescriptor handle);
    void confirm(std::int64_t fileIndex, FileState& state);
    std::string place(FileState& state);
    void markAsDownloaded(int fd, const std::string& name);
    // Syncs the part file of a file the open-file limit closed; false when it
    // cannot be reached or synced.
    bool syncClosedPart(const FileState& state);
    void suspendLocked();
    // Opens the receive folder, the work folder and the device's folder when
    // they are not open; releaseFolders closes them.
    void holdFolders();
    void releaseFolders();

    Log logger_ = Log::core("receiver");
    mutable std::mutex lock_;
    std::string transferId_;
    std::string deviceId_;
    std::filesystem::path destination_;
    std::vector<IncomingFile> files_;
    std::int64_t totalBytes_ = 0;
    FileDescriptor destinationFd_;
    FileDescriptor workFd_;  // the device's folder when there is a device
    std::map<std::int64_t, FileState> states_;
    std::int64_t bytesReceived_ = 0;
    std::shared_ptr<OpenFileBudget> budget_;
    SyncFile sync_;
    std::size_t openParts_ = 0;
    std::uint64_t writeCounter_ = 0;
    bool ended_ = false;
};

}  // namespace quorveline
