#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/random.h"

namespace quorveline {

// A file or folder operation that failed; the message names the path and the
// system's reason. `code` is the errno value (0 when the failure was not a
// system call's).
class FileError : public Error {
  public:
    FileError(const std::string& message, int code) : Error(message), code(code) {}
    int code;
};

namespace files {

enum class Permissions {
    ownerOnly,      // 0600 from the moment the file exists, whatever the umask
    systemDefault,  // 0666 narrowed by the process umask
};

// The whole file, or nullopt only when it does not exist. Every other failure
// (permissions, I/O, not a regular file, larger than maxBytes) throws FileError,
// so a caller never mistakes a passing fault for a missing file.
std::optional<Bytes> readIfExists(const std::filesystem::path& path,
                                  std::size_t maxBytes = 64u << 20);

// What a caller of writeAtomically may put between its steps. Syncs answer 0
// or an errno (fsync by default; tests give ones that hang).
struct AtomicWriteSteps {
    // Syncs the written temporary file.
    std::function<int(int fd)> syncFile;
    // Syncs the folder once the file was renamed into place, which makes the
    // rename itself survive a power cut; its failure is ignored, as some file
    // systems refuse it.
    std::function<int(int fd)> syncFolder;
    // Asked once the bytes are synced, right before the rename: false drops
    // the temporary file and leaves the target as it was, for a writer whose
    // text went stale while the disk took its time; the answer is then false.
    std::function<bool()> stillWanted;
    // Runs once the rename succeeded, before the folder's sync: from then on
    // the target holds the new bytes for anyone who opens it.
    std::function<void()> renamed;
};

// Replaces `path` atomically: the bytes go into a new temporary file in the same
// folder (created exclusively, with its final permissions from the first byte),
// are synced to disk, the temporary file is renamed over the target and the
// folder synced. Throws FileError; on failure the old file is untouched.
bool writeAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                     Permissions permissions, const AtomicWriteSteps& steps = {});

// Removes the file; a missing file is fine. Returns false on any other failure.
bool removeIfExists(const std::filesystem::path& path) noexcept;

// The first line of a small text file such as a sysfs attribute, trailing
// blanks cut; empty when it cannot be read.
std::string firstLine(const std::filesystem::path& path);

}  // namespace files

}  // namespace quorveline
