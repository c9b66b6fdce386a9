#pragma once

#include <asio/strand.hpp>
#include <memory>

#include "QuorvelineCore/admission/admission_gate.h"
#include "QuorvelineCore/screen/screen_handoff.h"
#include "QuorvelineCore/session/connection.h"

namespace quorveline {

// What waits in the control server's admission for a place. An accepted
// socket is kept as it is, unread, with what its TLS connection needs once
// it has its place.
struct AcceptedLink final : SocketNewcomer {
    AcceptedLink(asio::ip::tcp::socket socket, asio::strand<asio::any_io_executor> strand,
                 ConnectionOrigin origin)
        : SocketNewcomer(std::move(socket)), strand(std::move(strand)), origin(origin) {}
    bool known() const override { return fromKnownAddress; }
    // A phone may come through a relay far away: the trip to its first
    // bytes counts from the connection, however late it was taken.
    AdmissionPolicy::Duration connectedAgo() const override { return systemConnectedAgo(); }
    asio::strand<asio::any_io_executor> strand;
    ConnectionOrigin origin;
    // The address it is counted under, and whether it is one the listener knows.
    std::string address;
    bool fromKnownAddress = false;
};

// A connection made elsewhere (a test's): nothing of it can be looked at.
struct MadeLink final : AdmissionGate::Newcomer {
    MadeLink(std::shared_ptr<Connection> connection, ConnectionOrigin origin)
        : connection(std::move(connection)), origin(origin) {}
    std::size_t peek(std::span<std::uint8_t>, bool& ended) override {
        ended = false;
        return 0;
    }
    std::shared_ptr<Connection> connection;
    ConnectionOrigin origin;
};

}  // namespace quorveline
