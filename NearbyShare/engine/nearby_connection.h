#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "NearbyShare/engine/holding_budget.h"
#include "NearbyShare/engine/nearby_error.h"
#include "NearbyShare/engine/nearby_transport.h"
#include "NearbyShare/engine/ordered_frames.h"
#include "NearbyShare/engine/received_body.h"
#include "NearbyShare/engine/secure_channel.h"
#include "NearbyShare/model/remote_device_info.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/crypto/p256_private_key.h"

namespace location::nearby::connections {
class OfflineFrame;
class PayloadTransferFrame;
}  // namespace location::nearby::connections
namespace securemessage {
class GenericPublicKey;
}
namespace sharing::nearby {
class Frame;
}

namespace quorveline::nearby {

struct PayloadChunkView;

// One peer connection: the length-prefixed framing, the secure channel once the
// key agreement is done, byte-payload reassembly and the closing messages both
// sides send alike. Every operation runs on the engine's strand.
class NearbyConnection : public std::enable_shared_from_this<NearbyConnection> {
  public:
    // Frames of this length or more end the connection.
    static constexpr std::uint32_t maxFrameLength = 5'242'880;
    // Before the secure channel an untrusted peer's frames (its connection
    // request, the key agreement's messages and its connection response) are a
    // few hundred bytes: one of this length or more ends the connection.
    static constexpr std::uint32_t maxHandshakeFrameLength = 4096;
    // Byte payloads never grow past this, announced or not.
    static constexpr std::int64_t maxBytesPayload = 5'242'880;
    // Bytes waiting for us while reading is paused that show the sender is
    // held back by us, not slow: what a sender has in flight at least, which
    // a trickle takes many seconds to fill.
    static constexpr std::size_t sendersWindowBytes = 64 * 1024;
    // The most of a paused peer's frame the system is asked to hold before it
    // is read whole at once: an introduction of thousands of files (1,600
    // take some 460 KB).
    static constexpr std::size_t wholeWatchedBytes = 1024 * 1024;
    // While paused, the budget hears of the sender's bytes waiting each time
    // this many more arrived: a second's worth at the honest pace.
    static constexpr std::size_t pausedProgressBytes = 2 * 1024;
    // The least room a frame of an untrusted peer gets for its next read.
    static constexpr std::size_t untrustedReadBytes = 4 * 1024;
    // Byte payloads reassembled at once.
    static constexpr std::size_t maxOpenPayloadBuffers = 16;
    // Buffers of written frames kept for the next ones: as many as a sender
    // has sealed file chunks in flight; only large ones are worth keeping.
    static constexpr std::size_t keptSendBuffers = 6;
    static constexpr std::size_t keptSendBufferBytes = 64 * 1024;

    virtual ~NearbyConnection();
    NearbyConnection(const NearbyConnection&) = delete;
    NearbyConnection& operator=(const NearbyConnection&) = delete;

    const std::string& id() const { return id_; }
    // Starts reading from the transport. Strand only.
    virtual void start();

    // Handles one whole frame body by the connection's state; never throws.
    // The bytes are the connection's to overwrite meanwhile: a secure message
    // is decrypted where it lies. Public so that fuzzers and tests can drive a
    // connection without a socket.
    virtual void processReceivedFrame(std::span<std::uint8_t> frame) = 0;

    // Strand only.
    const std::optional<NearbyError>& lastError() const { return lastError_; }
    const std::optional<std::string>& pinCode() const { return pinCode_; }
    const std::optional<RemoteDeviceInfo>& remoteDeviceInfo() const { return remoteDeviceInfo_; }
    bool isClosed() const { return connectionClosed_; }

    using Time = std::chrono::steady_clock::time_point;
    // How long the peer has sent nothing, since it connected or since its last
    // bytes, less the time this side kept its reading paused. Strand only.
    std::chrono::steady_clock::duration silence(Time now) const;
    // How long this side kept the peer's reading paused so far. Strand only.
    std::chrono::steady_clock::duration pausedSoFar(Time now) const;
    // Whether bytes of the peer already wait in the system for this side to
    // read them while its reading goes on: the wait is ours. Strand only.
    bool unreadBytesWaiting() const;
    // How many bytes of the peer wait in the system unread, paused or not.
    std::size_t unreadBytes() const;

  protected:
    NearbyConnection(std::shared_ptr<NearbyTransport> transport, std::string id,
                     asio::any_io_executor strand);

    virtual bool isServer() const = 0;
    virtual void handleConnectionClosure();
    virtual void protocolError() { disconnect(); }
    virtual void processTransferSetupFrame(const sharing::nearby::Frame& frame) = 0;
    // A chunk of a file payload; its body lies in the frame being handled
    // (keepReceived() keeps it past the call).
    virtual void processFileChunk(const PayloadChunkView& chunk);
    virtual bool processBytesPayload(Bytes&& payload, std::int64_t id);

    // `sent` (optional) runs on the strand once the transport took the bytes,
    // or dropped them because the stream is gone.
    void sendFrame(Bytes body, std::function<void()> sent = nullptr);
    // Ends the outgoing stream once every frame given a turn went out.
    void disconnect();
    // Closes the socket at once, without a last word or a linger: for peers
    // dropped to free their place.
    void abort();
    void sendDisconnectionAndDisconnect();
    void sendUkey2Alert(int alertType);
    void sendKeepAlive(bool ack);
    void encryptAndSendOfflineFrame(const location::nearby::connections::OfflineFrame& frame,
                                    std::function<void()> sent = nullptr);
    void sendBytesPayload(const std::string& data, std::int64_t id);
    void sendTransferSetupFrame(const sharing::nearby::Frame& frame);
    // The handshake steps both ends take alike: the plaintext connection
    // response that accepts, our paired-key encryption (random ids; the QR
    // handshake signature when the sender has one) and the "unable" answer to
    // the peer's.
    void sendConnectionAccepted();
    void sendPairedKeyEncryption(const std::optional<Bytes>& qrCodeHandshakeData);
    void answerPairedKeyEncryption(const sharing::nearby::Frame& frame);
    // Frames sealed off the strand: a turn is taken when the frame's sequence
    // number is reserved, and its bytes (whole wire frames) go out only after
    // those of every earlier turn.
    OrderedFrames::Turn takeSendTurn() { return frames_.take(); }
    void sendInTurn(OrderedFrames::Turn turn, Bytes frames, std::function<void()> sent);
    // A large buffer whose frames were written, to seal the next ones into, as
    // it was left (its pages in place, its bytes not cleared); empty when none
    // is kept.
    Bytes takeSendBuffer();
    // After a frame failed to seal: nothing more is written, neither frames
    // waiting for their turn nor later ones.
    void stopSending();
    bool sendingStopped() const { return frames_.stopped(); }
    void decryptAndProcessReceivedSecureMessage(std::span<std::uint8_t> secureMessage);
    // Bytes of the frame being handled, kept for after the call: when the
    // frame was gathered in a buffer of the connection's, that buffer goes
    // along with them, else they are copied.
    ReceivedBody keepReceived(std::span<const std::uint8_t> bytes);
    void finalizeKeyExchange(const securemessage::GenericPublicKey& peerKey);

    // From now until releaseHoldings(), what this connection holds in
    // unfinished frames and byte payloads counts against `budget`, with the
    // peer's `address`: past its share it is closed, past the address's share
    // or the total it may stop reading until there is room. Until the secure
    // channel, its frames are limited to maxHandshakeFrameLength.
    void holdWithin(std::shared_ptr<HoldingBudget> budget, const std::string& address);
    // Whether a frame or a byte payload has begun and is not yet whole.
    bool holdsUnfinished() const { return !pending_.empty() || !payloadBuffers_.empty(); }
    // What the frames and byte payloads begun and not yet whole announced
    // they have in all, the largest of them; 0 while none has said.
    std::size_t unfinishedAnnounced() const;
    // The system's measure of the link's round trip; zero when it has none.
    std::chrono::steady_clock::duration roundTrip() const { return transport_->roundTrip(); }
    // Trusted from now on: its frames and payloads have only their own limits.
    void releaseHoldings();
    // Stops reading while this side's own work on what arrived (the disk's)
    // catches up, apart from the budget's pauses, and reads on once it did.
    void holdReadingForWork(bool held);

    // Records a failure; the first one stays the reported error.
    void recordError(const NearbyError& error);
    // Turns whatever a frame's handling threw into the engine's error.
    static NearbyError errorFromCurrentException();

    asio::any_io_executor strand() const { return strand_; }
    const Log& log() const { return log_; }

    std::optional<RemoteDeviceInfo> remoteDeviceInfo_;
    bool encryptionDone_ = false;
    std::optional<NearbyError> lastError_;
    bool connectionClosed_ = false;
    std::optional<crypto::P256PrivateKey> privateKey_;
    Bytes ukeyClientInitMsgData_;
    Bytes ukeyServerInitMsgData_;
    std::optional<SecureChannel> channel_;
    std::optional<std::string> pinCode_;
    Bytes authKey_;

    // More bytes of a message still on its way arrived (a frame not yet
    // whole, chunks of a byte payload not yet whole). Strand only.
    virtual void messageArriving(std::size_t bytes) { (void)bytes; }
    // The budget paused the peer's reading while its bytes already wait for
    // us (true), and reading went on again (false): the time between is
    // ours, not the peer's. Strand only.
    virtual void readingHeldByUs(bool held) { (void)held; }
    // The most bytes a message its peer owes now may have: a frame announced
    // larger is none, and never finishes as one for the budget.
    virtual std::size_t owedAtMost() const { return HoldingBudget::never; }
    // The budget asked it to make way for others: it stalled while they
    // waited. Strand only.
    virtual void madeWayForOthers();
    // The holding budget asked it to make way at `asked`; it stays while its
    // peer's bytes wait unread, its reading going on, once it read since, or
    // when it holds nothing: the wait was on this side.
    void askedToMakeWay(Time asked);

  private:
    void received(std::span<std::uint8_t> bytes);
    void takeBytes(std::span<std::uint8_t> bytes);
    // Where the transport reads next: room in the frame under way, or none.
    std::span<std::uint8_t> readRoom();
    void reportArriving();
    bool processBufferedFrames(std::span<std::uint8_t> bytes, std::size_t& consumed);
    // The length from which a frame ends the connection now.
    std::uint32_t frameLengthLimit() const;
    void frameTooLong();
    void runClosure();
    void processPayloadTransfer(const PayloadChunkView& transfer);
    // Tells the budget what is held now; false when the peer went past its
    // share. Past the total, reading pauses until the budget has room.
    bool holdingsFit();
    // Between reads: an untrusted peer's partial frame keeps no more than
    // about what arrived of it, counted against the budget.
    void keepPendingWithinBudget();
    // Adds to the partial frame no more than its own bytes and handles it once
    // whole; returns how many bytes it took.
    std::size_t completePendingFrame(std::span<const std::uint8_t> bytes);
    // An empty buffer for an untrusted peer's next frame, grown as its bytes
    // arrive: mapped apart from the heaps (FrameBuffer::Storage).
    static FrameBuffer untrustedFrame();
    // Frees the buffers of a connection that reads no more, and its share.
    void dropHoldings();
    // Reads on after the budget paused it, unless closed meanwhile.
    void resumeReading();
    // While the budget keeps it paused: tells readingHeldByUs() once bytes
    // of the peer wait for us, and the budget how many and whether they
    // show the sender waits on us, looking again as more arrive.
    void watchWhilePaused();
    // Bytes that finish the frame under way (or the next one); the most
    // there is when not even its length is here.
    std::size_t bytesToFinishFrame() const;
    // Has the system keep room for the rest of a frame that may be the
    // message its peer owes, up to wholeWatchedBytes.
    void makeRoomForOwedFrame();
    // Tells the budget what is still to come of the message under way beyond
    // what is held and the `waiting` bytes the system holds.
    void tellToCome(std::size_t waiting);
    // Tells the budget once a frame just handled ended the message under way.
    void noteMessageDone();
    void finishSendingWhenSettled();

    std::shared_ptr<NearbyTransport> transport_;
    std::string id_;
    asio::any_io_executor strand_;
    Log log_{"dev.quorveline", "quickshare"};
    OrderedFrames frames_;
    bool finishWhenSettled_ = false;  // disconnect() waits for frames still sealing
    FrameBuffer pending_;             // an incomplete frame, kept with its room between reads
    std::shared_ptr<ReceiveBuffers> receiveBuffers_ = std::make_shared<ReceiveBuffers>();
    std::string serialized_;          // the frame being sealed, kept with its capacity
    std::vector<Bytes> sendBuffers_;  // written, kept for the next frames
    std::unique_ptr<location::nearby::connections::OfflineFrame> received_;
    std::map<std::int64_t, Bytes> payloadBuffers_;
    std::size_t payloadsAnnounced_ = 0;  // the largest size of those open
    bool closureRan_ = false;
    std::shared_ptr<HoldingBudget> budget_;
    HoldingBudget::Holder holder_ = 0;
    bool readingPaused_ = false;      // by the budget
    bool heldWithBytesHere_ = false;  // paused, and the peer's bytes wait for us
    Time lastHeard_{};                // moved on by the time reading was paused
    Time lastRead_{};                 // when its peer's bytes were last read
    std::optional<Time> pausedSince_;
    std::chrono::steady_clock::duration pausedTotal_{};
    // Of the bytes read last: whole frames taken, and chunk bytes of byte
    // payloads not yet whole; bytes of the frame under way reported.
    std::size_t framesTaken_ = 0;
    std::size_t chunkBytes_ = 0;
    std::size_t arrivingReported_ = 0;
    bool heldForWork_ = false;  // by holdReadingForWork
};

}  // namespace quorveline::nearby
