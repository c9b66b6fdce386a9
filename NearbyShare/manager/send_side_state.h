#pragma once

// The send side's state inside NearbyConnectionManager; private to the manager's
// sources.

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NearbyShare/manager/nearby_connection_manager.h"
#include "NearbyShare/manager/qr_code_key.h"

namespace quorveline::nearby {

struct NearbyConnectionManager::OutgoingTransfer {
    BrowseResult service;
    RemoteDeviceInfo device;
    std::vector<ShareItem> items;
    std::shared_ptr<ShareExtensionDelegate> delegate;
    // While connecting: the socket and its deadline; then the connection.
    std::shared_ptr<asio::ip::tcp::socket> socket;
    std::shared_ptr<asio::steady_timer> deadline;
    std::shared_ptr<OutboundNearbyConnection> connection;
    bool cancelled = false;
};

struct NearbyConnectionManager::SendSide {
    struct FoundService {
        BrowseResult service;
        RemoteDeviceInfo device;
    };

    std::map<std::string, FoundService> foundServices;  // by endpoint id
    std::vector<std::shared_ptr<ShareExtensionDelegate>> delegates;
    // One entry per connection, so two transfers to one device keep apart.
    std::map<std::uint64_t, OutgoingTransfer> outgoingTransfers;
    std::uint64_t nextSerial = 1;
    int discoveryRefCount = 0;
    std::unique_ptr<ServiceBrowser> browser;
    std::uint64_t browserGeneration = 0;  // reports of an older browser are dropped
    std::vector<BrowseResult> lastResults;
    std::optional<QrCodeKey> qrCodeKey;  // under the manager's mutex
};

}  // namespace quorveline::nearby
