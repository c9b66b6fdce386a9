// Loaded into a probe with LD_PRELOAD: a disk whose syncs never return. With
// QUORVELINE_HUNG_SYNC_UNDER set to a folder, fsync and fdatasync of a file
// under it say "sync hangs" on standard output, once, and then never return,
// as a sync stuck in the kernel; every other sync runs as usual. The process
// can still be ended by a signal.

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool underHungFolder(int fd) {
    const char* folder = std::getenv("QUORVELINE_HUNG_SYNC_UNDER");
    if (folder == nullptr || *folder == '\0')
        return false;
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return std::strncmp(path, folder, std::strlen(folder)) == 0;
}

[[noreturn]] void hang() {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        const char line[] = "sync hangs\n";
        [[maybe_unused]] const ssize_t written = ::write(1, line, sizeof line - 1);
    }
    for (;;)
        ::pause();
}

template <typename Sync>
Sync next(const char* name) {
    return reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    if (underHungFolder(fd))
        hang();
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    if (underHungFolder(fd))
        hang();
    static const auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}
