// The reserve of socket registrations grows in blocks just ahead of the
// sockets open at once, and keeps no descriptor of its own.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "QuorvelineCore/admission/socket_registration_reserve.h"
#include "support/open_descriptors.h"

namespace quorveline {
namespace {

TEST(SocketRegistrationReserve, GrowsByABlockOnlyOnceTheOpenSocketsComeNearWhatItHolds) {
    asio::io_context io;
    SocketRegistrationReserve reserve(io.get_executor());
    constexpr std::size_t block = SocketRegistrationReserve::block;
    // The reactor's own descriptors come with its first socket.
    asio::ip::tcp::socket(io, asio::ip::tcp::v4()).close();
    const auto descriptors = testing::openDescriptors();
    struct Step {
        std::size_t open;
        std::size_t reserved;
    };
    for (const Step step : {Step{1, 1 + block},
                            // More than a quarter block below: no new block.
                            Step{block * 3 / 4, 1 + block},
                            // Within a quarter block: the next.
                            Step{block * 3 / 4 + 1, block * 3 / 4 + 1 + block},
                            // Fewer open again: what was made stays.
                            Step{10, block * 3 / 4 + 1 + block}}) {
        reserve.cover(step.open);
        EXPECT_EQ(reserve.reserved(), step.reserved) << "with " << step.open << " open";
        EXPECT_EQ(testing::openDescriptors().text(), descriptors.text())
            << "a registration's descriptor stayed open";
    }
}

}  // namespace
}  // namespace quorveline
