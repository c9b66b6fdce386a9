#pragma once

#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/strand.hpp>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/identity/trusted_peer.h"
#include "QuorvelineCore/screen/screen_handoff.h"

namespace quorveline {

// A screen connection handed by the control server to the screen host, once.
// The control channel has stopped reading it; from here on its receiver reads,
// writes and closes it, or closes it when it cannot take it.
struct ScreenChannelOffer {
    using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

    // The paired device that opened the channel.
    TrustedPeer peer;
    // The established TLS connection.
    std::shared_ptr<TlsStream> connection;
    // Where the connection's handlers run; the screen channel keeps using it.
    asio::strand<asio::any_io_executor> strand;
    // Bytes already received past the hello frame: the first input of the
    // screen channel's frame reader. May be empty.
    Bytes leftover;
    ScreenTransport transport;
    ScreenAuthorization authorization;
};

}  // namespace quorveline
