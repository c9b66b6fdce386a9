#pragma once

#include <string>

namespace quorveline {

// Owns one open file descriptor; closes it when dropped. Work files are always
// reached through descriptors of their folders (openat and friends), so a path
// swapped under us cannot redirect a write.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    int release();
    // Closes now; a failure is thrown as a system error naming `what`.
    void close(const std::string& what);
    // Closes now, ignoring failures.
    void reset();

  private:
    int fd_ = -1;
};

// Throws std::system_error for `error` (an errno value) with `what` in front of
// the system's own text.
[[noreturn]] void throwSystemError(int error, const std::string& what);

}  // namespace quorveline
