/*
 * Turns away an offered screen channel by closing its socket on the offer's strand, ignoring close
 * errors; without a connection, nothing happens.
 */
#include "QuorvelineApp/model/monitor_indisponivel.h"

#include <asio/post.hpp>

#include "QuorvelineCore/screen/screen_channel_offer.h"

namespace quorveline::app {

void MonitorIndisponivel::aceitar(ScreenChannelOffer offer) {
    if (auto connection = offer.connection) {
        asio::post(offer.strand, [connection] {
            std::error_code ignored;
            connection->lowest_layer().close(ignored);
        });
    }
}

}  // namespace quorveline::app
