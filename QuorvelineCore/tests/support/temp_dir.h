/*
 * Gives a test its own directory, made by the constructor and deleted by the destructor, which
 * ignores errors because it must not throw.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quorveline::testing {

// A fresh private folder under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
  public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        // An unset, empty or relative TMPDIR falls back to /tmp, so the path stays right if the
        // test changes its working directory.
        std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                              "/quorveline-test-XXXXXX";
        // Replaces the six X in place, so the pattern itself becomes the path.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        // Tests may have taken permissions away; give them back so removal works.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            // is_directory follows links; without the second check a link's target outside the
            // folder would change permissions. The change precedes the increment that enters the
            // directory.
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace quorveline::testing
