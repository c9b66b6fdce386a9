/*
 * The first raise that can read the limits keeps a snapshot of them, which the query and the
 * restore in a forked child read back.
 */
#include "QuorvelineCore/common/descriptor_limit.h"

#include <sys/resource.h>

#include <atomic>

namespace quorveline {

namespace {

// Written once, before any child is started; read in children after fork,
// where no lock may be taken.
rlimit starting{};
std::atomic<bool> remembered{false};

}  // namespace

long raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (!remembered.load()) {
        starting = limit;
        // Set after the copy, so a reader that sees true also sees `starting` complete.
        remembered.store(true);
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return static_cast<long>(limit.rlim_cur);
}

long startingDescriptorLimit() {
    return remembered.load() ? static_cast<long>(starting.rlim_cur) : -1;
}

void restoreStartingDescriptorLimit() noexcept {
    if (!remembered.load())
        return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == starting.rlim_cur)
        return;
    // The hard limit stays as just read, since an unprivileged process that lowers it cannot raise
    // it again.
    limit.rlim_cur = starting.rlim_cur;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace quorveline
