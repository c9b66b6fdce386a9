#include "NearbyShare/engine/sealing_pool.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace quorveline::nearby {

namespace {

// Three sealers keep one sending connection's strand fed with frames faster
// than a gigabit link or the loopback receiver takes them, without taking
// over a desktop's cores.
constexpr std::size_t sealingThreads = 3;

}  // namespace

void postSealingWork(std::function<void()> work) {
    // Never torn down, so a job that drops the last owner of a connection
    // never has to join its own thread.
    static auto* pool = new asio::thread_pool(sealingThreads);
    asio::post(*pool, std::move(work));
}

}  // namespace quorveline::nearby
