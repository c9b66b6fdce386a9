#pragma once

#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvelineCore/discovery/platform.h"
#include "QuorvelineCore/protocol/capability.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"
#include "QuorvelineCore/protocol/session_messages.h"
#include "QuorvelineCore/screen/screen_handoff.h"
#include "QuorvelineCore/session/control_channel.h"
#include "QuorvelineCore/session/pending_pairing.h"

namespace quorveline {

// The control server's record of one accepted connection. Created, read and
// changed only on the server's strand.
class ControlServerSession {
  public:
    explicit ControlServerSession(std::shared_ptr<ControlChannel> channel)
        : channel(std::move(channel)) {}

    ControlServerSession(const ControlServerSession&) = delete;
    ControlServerSession& operator=(const ControlServerSession&) = delete;

    const std::shared_ptr<ControlChannel> channel;
    std::optional<Bytes> peerFingerprint;
    bool isTrusted = false;
    std::optional<std::string> deviceId;
    std::optional<std::string> displayName;
    std::optional<Platform> platform;
    std::vector<Capability> capabilities;
    std::optional<std::string> appVersion;
    std::uint64_t abertura = 0;  // opening rank; the newest control session of a device wins
    std::optional<CorDaBorda> corEnviada;        // the edge colour last pushed to the peer
    CorDaBorda corRecebida = CorDaBorda::white;  // the edge colour the peer last reported
    std::optional<PendingPairing> pending;
    std::optional<std::string> pairRequestId;
    std::set<std::string> pendingTransferIds;
    std::map<std::string, std::string> offerEnvelopeIds;
    ChannelRole channelRole = ChannelRole::control;
    std::optional<std::string> bulkTransferId;
    BulkDirection bulkDirection = BulkDirection::upload;
    std::optional<std::string> origin;
    ConnectionOrigin listenerOrigin = ConnectionOrigin::network();

    // Admission bookkeeping: a link is "pending" from accept until it is known
    // to be paired or its hello was accepted; pending links are bounded in
    // number and must say hello before a deadline.
    bool pendingAdmission = true;
    std::uint64_t acceptOrder = 0;
    std::unique_ptr<asio::steady_timer> helloDeadline;
    // Why the server itself ended the link, overriding the channel's reason.
    std::optional<std::string> endReason;

    // A receiving bulk link's chunks are written off the strand; this counts
    // the bytes handed over and not yet written, and whether reading is held
    // until the disk catches up.
    struct BulkBacklog {
        std::atomic<std::int64_t> bytes{0};
        std::atomic<bool> held{false};
        std::atomic<bool> failed{false};
    };
    std::shared_ptr<BulkBacklog> bulkBacklog = std::make_shared<BulkBacklog>();

    // Paired: the link is trusted and a device id is known.
    bool isPaired() const { return isTrusted && deviceId.has_value(); }
};

}  // namespace quorveline
