/*
 * Moves and closes owned descriptors, with release as the one step that empties the object: both
 * closing paths take the number out through it first, so a descriptor is closed at most once even
 * when close throws.
 */
#include "QuorvelineCore/transfer/file_descriptor.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorveline {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-move would close the very descriptor being moved.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    reset();
}

int FileDescriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::close(const std::string& what) {
    const int fd = release();
    // Linux releases the descriptor even when close reports an error, so it is
    // never retried.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        throwSystemError(errno, what);
}

void FileDescriptor::reset() {
    const int fd = release();
    if (fd >= 0)
        ::close(fd);
}

void throwSystemError(int error, const std::string& what) {
    throw std::system_error(error, std::system_category(), what);
}

}  // namespace quorveline
