#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "NearbyShare/model/delegates.h"
#include "NearbyShare/receiver/inbound_nearby_connection.h"
#include "NearbyShare/sender/outbound_nearby_connection.h"
#include "QuorvelineCore/admission/admission_policy.h"
#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/common/folded_log_lines.h"
#include "QuorvelineCore/common/free_memory_release.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/discovery/service_advertiser.h"
#include "QuorvelineCore/discovery/service_browser.h"

namespace quorveline {
class AdmissionListener;
}

namespace quorveline::nearby {

// The receiving side of the engine: a TCP listener on a port the system picks,
// the DNS-SD advertisement that makes this computer visible in senders' share
// sheets, and the registry of receiving connections. Connections run on one
// strand; the registry has its own lock; the application is called through
// its poster.
//
// The send side finds receivers on the network, keeps the QR-code keys and runs
// outgoing transfers. Its state lives on the strand; its clients are called
// through the application poster.
class NearbyConnectionManager final : public InboundNearbyConnectionDelegate,
                                      public OutboundNearbyConnectionDelegate,
                                      public std::enable_shared_from_this<NearbyConnectionManager> {
  public:
    // What an honest phone needs before its offer is made: one connection per
    // transfer, a few more while an earlier one winds down, and a few seconds
    // for the key agreement, the paired-key exchange and the introduction,
    // which it sends without waiting for anyone. Its first two messages go out
    // as soon as it is connected, and it answers each of ours within a round
    // trip: each step has a short deadline of its own.
    //
    // Admission: the policy's places and line (fitted to the descriptors the
    // process has), 8 places for one address. A place whose peer owes it a
    // message costs a descriptor and at most placeBytes, the heap it keeps in
    // use with 500 places in each state (bench_admission_places): 2.3 to
    // 6.4 KiB silent (the connection with no read buffer), 11.1 KiB once its
    // client init is answered (its key agreement's key, the costliest),
    // 8.8 KiB past the key agreement (its channel's sealing keys), and beside
    // those what it holds of an unfinished frame, which the holding budget
    // counts (13 to 19 KiB in all with 8 KiB of a frame held). Every place
    // taken holds admissionMemoryBudget at most. Past the line, newcomers
    // wait in the system's accept queue, in their order.
    // Its honest senders, accepted late beside a crowd, still get the whole
    // round trip until they answer (AdmissionPolicy::Limits::allowUnseen).
    static constexpr AdmissionPolicy::Limits defaultAdmission{.allowUnseen = true};
    static constexpr std::size_t placeBytes = 12 * 1024;
    static constexpr std::size_t admissionMemoryBudget = 24 * 1024 * 1024;
    static_assert(defaultAdmission.places * placeBytes <= admissionMemoryBudget);
    static constexpr std::chrono::seconds defaultHandshakeTimeout{10};
    static constexpr std::chrono::seconds defaultStepTimeout{5};
    // A sender on a slow link sends a message every half second or faster: a
    // step whose frame still arrives with bytes closer together than this is
    // not over when its deadline passes.
    static constexpr std::chrono::milliseconds defaultProgressGrace{1000};
    // A message still arriving, within what its step owes, at a pace that
    // makes it whole within this past the handshake's deadline, is not cut
    // by it: a 1,600-file offer's introduction (some 460 KB) takes TCP 13 to
    // 18 s behind a round trip of 1.5 to 2 s. What a message announced earns
    // nothing by itself: only the pace of the bytes that came.
    static constexpr std::chrono::seconds defaultLargeMessageRoom{20};
    // The holding budget's pauses while bytes of a message that gets there
    // at its pace already wait for us are ours, not the peer's: left out of
    // its handshake's deadline, up to this in all.
    static constexpr std::chrono::seconds defaultHeldByUsAllowance{10};
    // The exemptions above never add up past this: no connection stays in
    // its handshake longer, whatever it sends, and so no stranger holds a
    // place longer than 32 s, however it paces, pauses or gets itself held.
    // It is what the slowest phone served needs: a 1,600-file offer behind a
    // 2-s round trip, whose seven turns and introduction reach the prompt in
    // 19 to 27 s on an idle machine and up to some 30 s on a busy one.
    static constexpr std::chrono::seconds defaultHandshakeCeiling{32};
    // Until the user accepts its offer, a connection holds at most one frame
    // of the largest size and a byte payload of the largest size (its
    // introduction, reassembled while the frame that completes it is read).
    // All of them together hold less; a connection that would go past that
    // stops reading until others let go.
    static constexpr std::size_t maxHeldBytesBeforeTransfer =
        NearbyConnection::maxFrameLength + NearbyConnection::maxBytesPayload + 64 * 1024;
    static constexpr std::size_t maxHeldBytesBeforeTransferInAll = 16 * 1024 * 1024;
    // Past that total, those under their fair part of it read on, up to this
    // much more in all: a crowd arriving while the total is full cannot hold
    // it several times over, a fair part each (bursts of 1 MiB from 200 new
    // strangers a second held 90 MiB). Its cost: past it, a phone's partial
    // frame waits for the message closest to done to read first, or for its
    // whole message to be here, instead of reading its fair part at once.
    static constexpr std::size_t maxHeldBytesPastTheTotalByFairParts = 4 * 1024 * 1024;
    // One address holds no more than one connection may: it cannot fill the
    // total alone.
    static constexpr std::size_t maxHeldBytesBeforeTransferPerAddress = maxHeldBytesBeforeTransfer;
    // The holding budget looks over its holders at most this often: a crowd
    // of thousands reading their windows would otherwise have it visit each
    // of them at every read, the strand too busy to accept a phone.
    static constexpr std::chrono::milliseconds holdingLookInterval{10};
    // A receiving connection only answers: its answers are small frames.
    static constexpr std::size_t maxQueuedBytesPerPeer = 1024 * 1024;
    // Lines about refused peers, failed accepts and connections that ended
    // before their offer, folded by what they say (a peer's address and
    // figures aside): the first of each kind in an interval is written, the
    // rest counted in the next. A crowd's lines thus never hide a phone's
    // that says something else. Kinds past foldedKinds are folded together.
    static constexpr std::chrono::seconds refusalLogInterval{10};
    static constexpr std::size_t foldedKinds = 32;
    // Once connections end, the allocator's free pages go back to the system
    // at most this often: a crowd of strangers otherwise leaves its peak
    // resident. 200 strangers a second free some 20 MiB of partial frames
    // in a second, which would all be resident at once before the next.
    static constexpr std::chrono::milliseconds memoryReleaseInterval{250};
    // Strangers' frames, grown as their bytes arrive, and read buffers from
    // this size up are mapped apart and go back to the system as they are
    // freed: a crowd's churn of them would otherwise leave the heaps' holes
    // resident, tens of MiB past what the holding budget counts (from 64 KiB
    // up, the steps below it still left 200 held bursts a second 67 MiB over
    // idle beside busy neighbours; from 16 KiB, 47-48 MiB).
    static constexpr std::size_t largeBlockBytes = 16 * 1024;
    // Places taken at once that no honest use comes near: a crowd. The
    // records the system's reactor keeps of sockets are then made together,
    // for as many as the listener may hold.
    static constexpr std::size_t crowdPlaces = 256;

    struct Config {
        std::filesystem::path downloads;
        std::string computerName;                                // empty: localComputerName()
        std::function<void(const std::string& url)> linkOpener;  // empty: xdg-open
        Poster appPoster;                                        // empty: inline
        std::shared_ptr<const Clock> clock;                      // empty: the system clock
        std::function<void(const ReceiveProgress&)> progress;    // optional
        std::string listenAddress = "0.0.0.0";
        std::string endpointId;  // empty: drawn at random (tests fix it)
        std::chrono::milliseconds consentPollInterval{500};
        ServiceBrowserFactory browserFactory;  // empty: Avahi
        // How long an outgoing transfer waits for the receiver to take the call.
        std::chrono::milliseconds connectTimeout{10'000};
        // Who of the connections that have not made their offer holds a place
        // and who waits unread for one (AdmissionPolicy: progress is a whole
        // message that moves the handshake on, or one still arriving at an
        // honest link's pace; waiters are served first come, first served; a
        // newcomer takes the place of one whose peer has stalled past
        // makeWayAfter and its round trip, paused reading included; an end
        // leaves nothing behind). Each connection has the handshake's
        // timeout, and each step of it the step's, leaving out the time its
        // reading was paused; a step whose message still arrives goes on up
        // to the handshake's, which has room for the turns' measured round
        // trips, a message still arriving at a pace that finishes it
        // (largeMessageRoom at most) and the budget's pauses while its bytes
        // waited (heldByUsAllowance at most), never past handshakeCeiling:
        // HandshakeDeadline. Once the offer is made, the user's time to
        // answer is not counted.
        AdmissionPolicy::Limits admission = defaultAdmission;
        std::chrono::milliseconds handshakeTimeout = defaultHandshakeTimeout;
        std::chrono::milliseconds stepTimeout = defaultStepTimeout;
        std::chrono::milliseconds progressGrace = defaultProgressGrace;
        std::chrono::milliseconds largeMessageRoom = defaultLargeMessageRoom;
        std::chrono::milliseconds heldByUsAllowance = defaultHeldByUsAllowance;
        std::chrono::milliseconds handshakeCeiling = defaultHandshakeCeiling;
        // Where received files' disk work runs (the benchmark's reference runs
        // it on the strand), and how they are synced (tests make it slow).
        DiskQueue::Where diskWork = DiskQueue::Where::diskThreads;
        DownloadFolder::SyncPart syncPart = DownloadFolder::syncToDisk;
    };

    // `advertiser` empty: an Avahi advertiser that answers a name collision with
    // a new endpoint id.
    static std::shared_ptr<NearbyConnectionManager> create(
        asio::any_io_executor executor, Config config,
        std::shared_ptr<ServiceAdvertiser> advertiser = nullptr);
    ~NearbyConnectionManager() override;

    // Set once, before becomeVisible().
    void setMainAppDelegate(std::shared_ptr<MainAppDelegate> delegate);

    // Starts listening and publishes the service; what earlier runs left of
    // files being received is deleted meanwhile on a disk thread. Throws
    // std::system_error when no port can be bound. A second call while
    // visible does nothing.
    void becomeVisible();
    // Withdraws the service, closes the listener and declines waiting offers.
    // Transfers already accepted go on.
    void becomeInvisible();
    // On the way out of the process: becomes invisible and closes every
    // receiving connection at once, deleting the files they had not received
    // whole (their disk work waiting meanwhile is given up). Returns once
    // that is done, or after closeAllWait. Not on the strand.
    void shutDown();
    static constexpr std::chrono::seconds closeAllWait{5};

    // The user's answer to the offer of that connection; unknown ids are ignored.
    void submitUserConsent(const std::string& transferId, bool accept);

    std::optional<std::uint16_t> port() const;
    std::string endpointId() const;
    std::string currentServiceName() const;
    std::size_t activeConnectionCount() const;
    // Connections the listener admitted whose handshake is not over: the
    // places taken. Zero while invisible.
    std::size_t handshakeCount() const;

    // Adopts a connection as the listener would (tests and benchmarks).
    std::shared_ptr<InboundNearbyConnection> adopt(std::shared_ptr<NearbyTransport> transport);

    // ---- send side (any thread; the work runs on the strand) ----
    void startDeviceDiscovery();
    // A stop without a start does nothing.
    void stopDeviceDiscovery();
    // Registers a client and tells it the devices known so far.
    void addShareExtensionDelegate(std::shared_ptr<ShareExtensionDelegate> delegate);
    // Drops every registration of that object.
    void removeShareExtensionDelegate(const std::shared_ptr<ShareExtensionDelegate>& delegate);
    // New QR-code keys; returns the text to put into the QR code.
    std::string generateQrCodeKey();
    void clearQrCodeKey();
    // Sends files, or one link, to a found device; unknown ids are ignored.
    void startOutgoingTransfer(const std::string& deviceId,
                               std::shared_ptr<ShareExtensionDelegate> delegate,
                               std::vector<ShareItem> items);
    // Cancels every transfer to that device; each reports canceled(userCanceled).
    void cancelOutgoingTransfer(const std::string& deviceId);
    // Devices found and transfers running (tests).
    std::size_t foundDeviceCount() const;
    std::size_t outgoingTransferCount() const;
    // The engine's strand, for tests that must act in its order.
    asio::any_io_executor executorForTesting() const { return strand_; }

    // OutboundNearbyConnectionDelegate (strand)
    void outboundConnectionWasEstablished(OutboundNearbyConnection& connection) override;
    void outboundConnectionTransferAccepted(OutboundNearbyConnection& connection) override;
    void outboundConnectionProgress(OutboundNearbyConnection& connection, double fraction) override;
    void outboundConnectionFailed(OutboundNearbyConnection& connection,
                                  const NearbyError& error) override;
    void outboundConnectionTransferFinished(OutboundNearbyConnection& connection) override;

    // InboundNearbyConnectionDelegate
    void obtainUserConsent(const TransferMetadata& transfer, const RemoteDeviceInfo& device,
                           InboundNearbyConnection& connection) override;
    void connectionWasTerminated(InboundNearbyConnection& connection,
                                 const std::optional<NearbyError>& error) override;

  private:
    NearbyConnectionManager(asio::any_io_executor executor, Config config);
    struct Listener;
    struct Admitted;
    // The listener's accept loop and admission, and their hooks. Strand only,
    // but for its creation.
    std::shared_ptr<AdmissionListener> createListener(const std::shared_ptr<Listener>& listener);
    void place(const std::shared_ptr<Listener>& listener, asio::ip::tcp::socket socket,
               std::string address, AdmissionPolicy::Id id);
    void makeWay(Listener& listener, AdmissionPolicy::Id id, AdmissionPolicy::Duration age,
                 AdmissionPolicy::Action::Why why);
    // `admitted` none: a connection adopted without admission.
    std::shared_ptr<InboundNearbyConnection> adoptInbound(
        std::shared_ptr<NearbyTransport> transport, std::optional<Admitted> admitted);
    // `subject` names the lines in their summary; `kind` says what they are
    // about, the same for every peer.
    void logFolded(const std::string& subject, const std::string& kind, LogLevel level,
                   std::string line);
    // Lines about connections that ended before their offer, of `subject`:
    // each of them is a kind but for its figures.
    void logFoldedBeforeOffer(const std::string& subject, LogLevel level, std::string line);
    void publish();
    std::string renameAfterCollision();
    // Strand only.
    void scheduleMemoryRelease();
    void checkHoldingsAt(HoldingBudget::Time at);

    struct SendSide;
    struct OutgoingTransfer;
    void handleBrowseResults(std::uint64_t generation, std::vector<BrowseResult> results);
    void tellClients(const std::function<void(ShareExtensionDelegate&)>& call);
    void connectOutgoing(std::uint64_t serial);
    void connected(std::uint64_t serial, std::shared_ptr<void> socket);
    void endOutgoing(OutboundNearbyConnection& connection,
                     const std::function<void(ShareExtensionDelegate&)>& call);
    void reportOutgoing(OutboundNearbyConnection& connection,
                        const std::function<void(ShareExtensionDelegate&)>& call);

    asio::any_io_executor executor_;
    asio::any_io_executor strand_;
    Config config_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    Log log_{"dev.quorveline", "quickshare"};

    mutable std::mutex mutex_;
    std::string endpointId_;
    std::shared_ptr<Listener> listener_;
    std::optional<std::uint16_t> port_;
    std::map<std::string, std::shared_ptr<InboundNearbyConnection>> activeConnections_;
    std::map<std::string, FoldedLogLines> foldedLines_;  // by subject and kind
    std::shared_ptr<MainAppDelegate> mainAppDelegate_;
    // Its holders make progress at the pace and within the grace admission
    // allows a message still arriving.
    std::shared_ptr<HoldingBudget> holdingBudget_ = std::make_shared<HoldingBudget>(
        maxHeldBytesBeforeTransfer, maxHeldBytesBeforeTransferInAll,
        maxHeldBytesBeforeTransferPerAddress,
        HoldingBudget::Pace{config_.admission.honestPace, config_.progressGrace,
                            config_.admission.roundTripAllowance},
        maxHeldBytesPastTheTotalByFairParts);
    std::unique_ptr<asio::steady_timer> holdingCheck_;  // strand only: the budget's wake-up
    std::unique_ptr<SendSide> send_;  // strand only, except the QR key under mutex_
    std::unique_ptr<FreeMemoryRelease> memoryRelease_;  // strand only
};

}  // namespace quorveline::nearby
