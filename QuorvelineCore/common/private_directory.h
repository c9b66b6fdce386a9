#pragma once

#include <filesystem>
#include <string>

#include "QuorvelineCore/common/error.h"

namespace quorveline {

// A folder meant for this user alone is missing, not a plain directory, owned by
// someone else, or cannot be made.
class PrivateDirectoryError : public Error {
  public:
    using Error::Error;
};

// Makes `dir` and its missing parents with mode 0700; then checks that `dir` is a
// real directory (not a symbolic link) owned by the effective user and narrows
// its mode to 0700. Throws PrivateDirectoryError.
void ensurePrivateDirectory(const std::filesystem::path& dir);

// The same for the folder `name` inside the folder open as `parentFd`, reached
// without following a symbolic link: made with mode 0700 when missing, refused
// when it is not a directory or belongs to another user, its mode narrowed to
// 0700 otherwise. Answers its open descriptor, which the caller closes. Throws
// PrivateDirectoryError.
int openPrivateDirectoryAt(int parentFd, const std::string& name);

// The folder for this process's private temporary files: "quorveline" inside
// $XDG_RUNTIME_DIR, made and checked by ensurePrivateDirectory. Without an
// absolute XDG_RUNTIME_DIR, a folder of our own made once per process by mkdtemp
// in the temporary directory. Throws PrivateDirectoryError.
std::filesystem::path privateRuntimeDirectory();
// The same with the runtime folder given (null for none).
std::filesystem::path privateRuntimeDirectory(const char* xdgRuntimeDir);

}  // namespace quorveline
