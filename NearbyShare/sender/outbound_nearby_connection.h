#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NearbyShare/engine/nearby_connection.h"
#include "NearbyShare/sender/share_item.h"
#include "QuorvelineCore/transfer/file_descriptor.h"

namespace location::nearby::connections {
class OfflineFrame;
}
namespace securegcm {
class Ukey2Message;
}

namespace quorveline::nearby {

class OutboundNearbyConnection;

// Told about one outgoing transfer, on the engine's strand. Every transfer ends
// in exactly one of `failed` or `finished`.
class OutboundNearbyConnectionDelegate {
  public:
    virtual ~OutboundNearbyConnectionDelegate() = default;
    virtual void outboundConnectionWasEstablished(OutboundNearbyConnection& connection) = 0;
    virtual void outboundConnectionTransferAccepted(OutboundNearbyConnection& connection) = 0;
    virtual void outboundConnectionProgress(OutboundNearbyConnection& connection,
                                            double fraction) = 0;
    virtual void outboundConnectionFailed(OutboundNearbyConnection& connection,
                                          const NearbyError& error) = 0;
    virtual void outboundConnectionTransferFinished(OutboundNearbyConnection& connection) = 0;
};

// The sending end of one connection: this computer is the UKEY2 client, speaks
// first, announces files or one link, and after the receiver's consent sends
// them in chunks of 512 KiB. Runs on the engine's strand, except that file
// chunks are sealed on the sealing pool, several at once, and written in the
// order of their sequence numbers.
class OutboundNearbyConnection final : public NearbyConnection {
  public:
    static constexpr std::size_t chunkBytes = 512 * 1024;
    // File chunks read and not yet taken by the system (being sealed, waiting
    // for their turn, or in the transport): enough to keep every sealing
    // thread busy while the transport writes.
    static constexpr int maxChunksInFlight = 6;

    enum class State {
        initial,
        sentUkeyClientInit,
        sentUkeyClientFinish,
        sentPairedKeyEncryption,
        sentPairedKeyResult,
        sentIntroduction,
        sendingFiles,
    };

    struct Options {
        std::string ownEndpointId;  // the 4-character id of this computer
        std::string computerName;
        // Signs the paired-key frame for a receiver that scanned this
        // computer's QR code.
        std::optional<crypto::P256PrivateKey> qrCodePrivateKey;
    };

    // `id` is the receiver's endpoint id.
    static std::shared_ptr<OutboundNearbyConnection> create(
        std::shared_ptr<NearbyTransport> transport, std::string id, asio::any_io_executor strand,
        std::vector<ShareItem> items, Options options);
    ~OutboundNearbyConnection() override;

    void setDelegate(std::weak_ptr<OutboundNearbyConnectionDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // Starts reading and sends the connection request and the client init.
    // Strand only.
    void begin();
    // Stops the transfer: a CANCEL once the channel is secure, then the
    // disconnection; reported as canceled(userCanceled). Strand only.
    void cancel();

    void processReceivedFrame(std::span<std::uint8_t> frame) override;

    // Strand only.
    State currentState() const { return currentState_; }
    static const char* stateName(State state);

    // Fuzzing and benchmark hook: continue in `state` over a secure channel with
    // these keys, as if the handshake had got there.
    void enterSecureStateForTesting(const SecureChannelKeys& keys, State state);
    // Test hook: sealing the frame with this sequence number fails as an
    // OpenSSL failure would.
    void failSealingForTesting(std::int32_t sequence) { failSealingAt_ = sequence; }

  private:
    struct OutgoingFile {
        std::filesystem::path path;
        std::int64_t payloadId = 0;
        FileDescriptor handle;
        std::int64_t totalBytes = 0;
        std::int64_t currentOffset = 0;
        bool complete = false;  // its last-chunk frame is out
    };

    OutboundNearbyConnection(std::shared_ptr<NearbyTransport> transport, std::string id,
                             asio::any_io_executor strand, std::vector<ShareItem> items,
                             Options options);

    bool isServer() const override { return false; }
    void handleConnectionClosure() override;
    void protocolError() override;
    void processTransferSetupFrame(const sharing::nearby::Frame& frame) override;

    bool isLinkTransfer() const;
    void failWithCurrentException();
    void sendConnectionRequest();
    void sendUkey2ClientInit();
    void processUkey2ServerInit(const securegcm::Ukey2Message& message,
                                std::span<const std::uint8_t> raw);
    void processConnectionResponse(const location::nearby::connections::OfflineFrame& frame);
    void processPairedKeyEncryption(const sharing::nearby::Frame& frame);
    void processPairedKeyResult(const sharing::nearby::Frame& frame);
    void processConsent(const sharing::nearby::Frame& frame);
    void sendURL();
    struct ChunkJob;
    void sendNextFileChunk();
    bool dispatchNextChunk();  // false once everything is read
    void chunkSealed(const std::shared_ptr<ChunkJob>& job);

    void report(const std::function<void(OutboundNearbyConnectionDelegate&)>& call);
    void reportFailure(const NearbyError& error);
    void reportFinished();

    std::vector<ShareItem> items_;
    Options options_;
    State currentState_ = State::initial;
    Bytes ukeyClientFinishMsgData_;
    std::vector<OutgoingFile> queue_;  // announced and not started, in order
    std::optional<OutgoingFile> currentTransfer_;
    std::weak_ptr<OutboundNearbyConnectionDelegate> delegate_;
    std::int64_t totalBytesToSend_ = 0;
    std::int64_t totalBytesSent_ = 0;
    bool cancelled_ = false;
    bool finalReported_ = false;
    std::int64_t textPayloadId_ = 0;
    int chunksInFlight_ = 0;
    // Finished jobs, kept with their read buffers and sealers for later chunks.
    std::vector<std::shared_ptr<ChunkJob>> spareJobs_;
    std::int32_t failSealingAt_ = 0;
};

}  // namespace quorveline::nearby
