#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "QuorvelineCore/transfer/file_descriptor.h"

namespace quorveline::nearby {

// The folder received files go to, reached through one open descriptor so that
// every name is created, written and removed inside it and nowhere else.
class DownloadFolder {
  public:
    // Creates the folder when missing and opens it. Throws FileError.
    static std::shared_ptr<DownloadFolder> open(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }

    // "name", else "stem (n).ext" for n = 1, 2, ... (the extension is what
    // follows the last dot), skipping what exists in the folder and what
    // `reserved` already holds. Expects a safe single component.
    std::string reserveName(const std::string& name, const std::set<std::string>& reserved) const;

    // Creates `name` exclusively (never following or replacing anything); when
    // it exists by now, the next free numbered name is taken. Returns the open
    // file and the name it got. Throws FileError.
    std::pair<FileDescriptor, std::string> createExclusive(const std::string& name,
                                                           const std::set<std::string>& reserved);

    // Removes a file this folder created; failures are ignored.
    void remove(const std::string& name) const noexcept;

    static std::string numberedName(const std::string& name, unsigned n);

  private:
    DownloadFolder(std::filesystem::path path, FileDescriptor fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}
    bool exists(const std::string& name) const;

    std::filesystem::path path_;
    FileDescriptor fd_;
};

}  // namespace quorveline::nearby
