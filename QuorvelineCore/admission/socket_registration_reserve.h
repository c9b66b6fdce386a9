#pragma once

#include <asio/any_io_executor.hpp>
#include <cstddef>

namespace quorveline {

// Keeps an io_context's socket registrations ahead of the sockets a listener
// holds at once, made in blocks. The reactor makes one small registration
// for each socket it has ever had open at once and keeps it for its life,
// however few sockets stay open; made one by one as a crowd of thousands
// arrives, they lie between the crowd's own memory, one on nearly every page,
// and keep those pages resident after the crowd ended (some 20 MB after
// 10,000 links). A block made at once lies together: when the sockets open
// at once come within a quarter block of what the blocks made so far hold,
// `block` registrations are made in a row and given back at once, left for
// the next newcomers. Strand of the listener only.
class SocketRegistrationReserve {
  public:
    static constexpr std::size_t block = 512;

    explicit SocketRegistrationReserve(asio::any_io_executor executor)
        : executor_(std::move(executor)) {}

    // `open` sockets of the listener are open at once now, the newest among
    // them.
    void cover(std::size_t open);
    // What the blocks made so far hold.
    std::size_t reserved() const { return reserved_; }

  private:
    asio::any_io_executor executor_;
    std::size_t reserved_ = 0;
};

}  // namespace quorveline
