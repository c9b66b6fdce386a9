#include "QuorvelineCore/admission/socket_registration_reserve.h"

#include <asio/posix/stream_descriptor.hpp>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quorveline {

void SocketRegistrationReserve::cover(std::size_t open) {
    // A quarter block ahead: the newcomer's own registration is made as it
    // is accepted, before it is counted here.
    if (open + block / 4 < reserved_)
        return;
    // Every registration is one the reactor makes for /dev/null, a file it
    // cannot watch: it keeps it without asking the system to, so one
    // descriptor serves the whole block and nothing reaches the system's
    // watch list.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0)
        return;  // out of descriptors: the next newcomer tries again
    // The vector is made first, so that nothing of ours lies between the
    // registrations.
    std::vector<asio::posix::stream_descriptor> registrations;
    registrations.reserve(block);
    for (std::size_t i = 0; i < block; ++i) {
        registrations.emplace_back(executor_);
        std::error_code error;
        registrations.back().assign(null, error);
        if (error) {
            registrations.pop_back();
            break;
        }
    }
    reserved_ = open + registrations.size();
    // Given back to the reactor for the next newcomers; the descriptor is
    // closed once, by us.
    for (auto& registration : registrations)
        registration.release();
    ::close(null);
}

}  // namespace quorveline
