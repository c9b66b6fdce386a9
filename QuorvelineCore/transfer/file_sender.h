#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/crypto/sha256_stream.h"
#include "QuorvelineCore/transfer/bulk_chunk.h"
#include "QuorvelineCore/transfer/file_descriptor.h"

namespace quorveline {

// The sending side of one outgoing transfer: describes the files for the
// offer, skips what the receiver already holds (re-hashing that prefix), cuts
// each file into chunks of at most 256 KiB in order, refuses a file that
// changes while it is sent, and gives each file's SHA-256 for
// "transfer.complete". All reads happen on the caller's thread, under the
// sender's own lock only.
class FileSender {
  public:
    // A local file as captured when the transfer is prepared; exactly `size`
    // bytes of it are sent.
    struct OutgoingFile {
        std::filesystem::path url;
        // The last path component, as valid UTF-8 (bytes that are not become
        // U+FFFD) so the offer can always be written.
        std::string name;
        std::int64_t size = 0;
        std::optional<std::string> mimeType;
        Clock::WallTime modifiedAt{};

        OutgoingFile() = default;
        // Throws the system's error when the file cannot be examined, and
        // TransferError for a folder or anything else that is not a regular file.
        explicit OutgoingFile(const std::filesystem::path& url);

        static std::optional<std::string> mimeTypeOf(const std::filesystem::path& url);

        friend bool operator==(const OutgoingFile&, const OutgoingFile&) = default;
    };

    // One file entry of the offer.
    struct OfferedFile {
        std::string name;
        std::int64_t size = 0;
        std::optional<std::string> mimeType;
        friend bool operator==(const OfferedFile&, const OfferedFile&) = default;
    };

    // Throws TransferError for no files, more than 1000, or sizes whose sum
    // overflows.
    FileSender(std::string transferId, std::vector<OutgoingFile> files);

    FileSender(const FileSender&) = delete;
    FileSender& operator=(const FileSender&) = delete;

    std::vector<OfferedFile> offer() const;
    const std::string& transferId() const { return transferId_; }
    std::size_t fileCount() const { return files_.size(); }
    const std::vector<OutgoingFile>& files() const { return files_; }
    std::int64_t totalBytes() const { return totalBytes_; }
    // 0 for an index outside the list.
    std::int64_t size(std::int64_t fileIndex) const;

    // File index in decimal -> bytes the receiver holds. Entries with a key
    // that is not a decimal index of the list or a value of 0 or less are
    // skipped; a value beyond the file's size throws (entries applied before
    // stay applied).
    void applyResume(const std::map<std::string, std::int64_t>& resume);

    // The next chunk of the file, or nothing once it is done. Every file gives
    // at least one chunk, possibly without bytes.
    std::optional<BulkChunk> nextChunk(std::int64_t fileIndex);

    // SHA-256 of the whole file in text form, once it has been read through.
    std::string digest(std::int64_t fileIndex);

    // Sum of the positions, resumed prefixes included.
    std::int64_t bytesSent() const;

    // Closes every open read handle; positions and digests stay.
    void close();

  private:
    const OutgoingFile& file(std::int64_t fileIndex) const;
    void checkUnchanged(const OutgoingFile& file) const;
    crypto::Sha256Stream rereadPrefix(const OutgoingFile& file, std::int64_t count) const;

    Log logger_ = Log::core("sender");
    mutable std::mutex lock_;
    std::string transferId_;
    std::vector<OutgoingFile> files_;
    std::int64_t totalBytes_ = 0;
    std::map<std::int64_t, FileDescriptor> handles_;
    std::map<std::int64_t, crypto::Sha256Stream> hashers_;
    std::map<std::int64_t, std::int64_t> positions_;
    std::set<std::int64_t> yielded_;
};

}  // namespace quorveline
