#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "NearbyShare/engine/nearby_connection.h"
#include "NearbyShare/model/delegates.h"
#include "NearbyShare/model/transfer_metadata.h"
#include "NearbyShare/receiver/download_folder.h"
#include "NearbyShare/receiver/handshake_deadline.h"
#include "QuorvelineCore/admission/admission_policy.h"
#include "QuorvelineCore/admission/owed_message.h"
#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/disk_queue.h"
#include "QuorvelineCore/common/event_stream.h"

namespace location::nearby::connections {
class ConnectionResponseFrame;
}
namespace securegcm {
class Ukey2Message;
}

namespace quorveline {
class ContextLifeline;
}

namespace quorveline::nearby {

class OfferFiles;

// Progress of one file being received.
struct ReceiveProgress {
    std::string transferId;
    std::filesystem::path file;
    std::int64_t bytesWritten = 0;
    std::int64_t totalBytes = 0;
    bool finished = false;

    friend bool operator==(const ReceiveProgress&, const ReceiveProgress&) = default;
};

// The receiving end of one connection: handshake, key agreement, the offer,
// the user's consent and the payloads, on the engine's strand. What the offer
// asks of the disk (names in the download folder, writes, syncs, moves,
// deletions) runs on a disk queue of the connection's own, in the order the
// payloads came, and the strand hears of each result; no other connection
// waits on it.
class InboundNearbyConnection final : public NearbyConnection {
  public:
    // Bytes held by payloads waiting for the disk (a chunk's whole frame
    // when its body went along in it) past which reading stops, and below
    // which it goes on; each job counts at least diskJobBytes.
    static constexpr std::int64_t diskBacklogHigh = 8 * 1024 * 1024;
    static constexpr std::int64_t diskBacklogLow = 4 * 1024 * 1024;
    static constexpr std::int64_t diskJobBytes = 16 * 1024;

    enum class State {
        initial,
        receivedConnectionRequest,
        sentUkeyServerInit,
        receivedUkeyClientFinish,
        sentConnectionResponse,
        sentPairedKeyResult,
        receivedPairedKeyResult,
        waitingForUserConsent,
        receivingFiles,
        disconnected,
    };

    // How soon a deadline that found the peer's bytes waiting unread looks
    // again: they are read first, as soon as the strand gets to them.
    static constexpr std::chrono::milliseconds unreadRecheck{50};

    // The most bytes of the peer's message at a step that count for it: each
    // message of the key agreement and the paired-key exchange is a frame of
    // a few hundred bytes (maxHandshakeFrameLength at most); the introduction
    // is a byte payload (maxBytesPayload at most) and the frames that carry
    // it.
    static constexpr std::size_t owedMessageBytes = NearbyConnection::maxHandshakeFrameLength;
    static constexpr std::size_t owedIntroductionBytes =
        static_cast<std::size_t>(NearbyConnection::maxBytesPayload) + 64 * 1024;

    // What the peer owes in each state, the one place a step is told: its
    // connection request, its client init, its key agreement finish, its
    // connection response, its paired-key encryption and result, then its
    // introduction; once the offer is made the person owes the answer. Only
    // bytes of the owed message move the admission's stall clock, and no
    // more than `largest` of them: keep-alives, frames of other kinds and a
    // frame larger than any honest message of the step never count; a whole
    // message moves the handshake on. `missed` says how the step's deadline
    // was missed.
    struct HandshakeStepRule {
        OwedMessage owed;
        std::string_view missed;
    };
    static constexpr std::array<HandshakeStepRule, 10> handshakeSteps{{
        {{"pedido", "connection request", OwedMessage::Bytes::frame, false, owedMessageBytes},
         "Key agreement not started"},
        {{"client init", "UKEY2 client init", OwedMessage::Bytes::frame, false, owedMessageBytes},
         "Key agreement not started"},
        {{"client finish", "UKEY2 client finish", OwedMessage::Bytes::frame, false,
          owedMessageBytes},
         "Key agreement not finished"},
        {{"resposta", "connection response", OwedMessage::Bytes::frame, false, owedMessageBytes},
         "Handshake step not done"},
        {{"chave pareada", "paired key encryption", OwedMessage::Bytes::frame, false,
          owedMessageBytes},
         "Handshake step not done"},
        {{"resultado", "paired key result", OwedMessage::Bytes::frame, false, owedMessageBytes},
         "Handshake step not done"},
        {{"apresentação", "introduction", OwedMessage::Bytes::frame, false, owedIntroductionBytes},
         "Handshake step not done"},
        {{"consentimento", "a resposta da pessoa", OwedMessage::Bytes::none, true}, ""},
        {{"arquivos", "", OwedMessage::Bytes::none}, ""},
        {{"fim", "", OwedMessage::Bytes::none}, ""},
    }};
    static constexpr const HandshakeStepRule& stepRule(State state) {
        return handshakeSteps[static_cast<std::size_t>(state)];
    }

    struct Options {
        std::filesystem::path downloads;
        std::shared_ptr<const Clock> clock;
        // Runs the calls into the application (consent, end reports, links).
        Poster appPoster;
        std::function<void(const std::string& url)> linkOpener;
        std::function<void(const ReceiveProgress&)> progress;  // optional, engine strand
        std::chrono::nanoseconds consentTimeout = std::chrono::seconds{60};
        // How often an unanswered offer looks at the clock.
        std::chrono::milliseconds consentPollInterval{500};
        // How long the peer has to make its offer: the key agreement, the
        // paired-key exchange and the introduction; zero: no limit.
        std::chrono::nanoseconds handshakeTimeout{0};
        // How long the peer has for each step of it, from the moment it is
        // the peer's turn (its connection request and client init, its key
        // agreement finish and connection response, its paired-key
        // encryption, its paired-key result, its introduction); zero: only the
        // whole handshake's limit. A step whose frame or byte payload is still
        // arriving goes on up to the whole handshake's limit, and that limit
        // has room for a message still arriving (HandshakeDeadline). A step's
        // limit leaves out the time this side kept the peer's reading paused;
        // the whole handshake's only the pauses while the owed message's
        // bytes waited, and only up to heldByUsAllowance.
        std::chrono::nanoseconds stepTimeout{0};
        std::chrono::nanoseconds progressGrace{std::chrono::seconds{1}};
        // The rest of the handshake's deadlines (HandshakeDeadline): the
        // round trip a message's gaps may take on top of the grace, the most
        // room it gives a message still arriving at a pace that finishes it
        // past the whole handshake's limit, and the most time the holding
        // budget's pauses are left out of it.
        std::chrono::nanoseconds roundTripAllowance{std::chrono::milliseconds{1500}};
        std::chrono::nanoseconds largeMessageRoom{0};
        std::chrono::nanoseconds heldByUsAllowance{0};
        // The longest any handshake lasts, whatever the above give it; zero:
        // no bound past them.
        std::chrono::nanoseconds handshakeCeiling{0};
        // What the connection may hold in unfinished frames and byte payloads
        // until the user accepts its offer, counted with others of
        // `peerAddress`; none: no limit but the engine's.
        std::shared_ptr<HoldingBudget> holdingBudget;
        std::string peerAddress;
        // Runs on the strand each time a whole message of the peer moved the
        // handshake on to its next state, until the offer arrived, with the
        // most bytes of the message it owes next that count.
        std::function<void(std::size_t owedAtMost)> progressed;
        // Runs on the strand with the count of more bytes of a message still
        // on its way and the message's size as announced
        // (AdmissionPolicy::anySize: not yet read), until the offer arrived.
        std::function<void(std::size_t bytes, std::size_t announced)> arriving;
        // Runs on the strand when this side paused the peer's reading while
        // its bytes already wait for us (true), and when reading went on
        // (false), until the offer arrived.
        std::function<void(bool held)> heldByUs;
        // Runs once on the strand when the offer arrived (true), or when the
        // connection ended before it did (false).
        std::function<void(bool offered)> handshakeOver;
        // Takes the lines about a connection whose transfer the user has not
        // accepted (strangers can make them as fast as they connect, offers
        // included), with the kind of line; empty: they are written like any
        // other.
        std::function<void(const std::string& kind, LogLevel level, std::string line)>
            logBeforeOffer;
        // Where the offer's disk work runs, and how its files are synced
        // before they get their names (tests make it slow).
        DiskQueue::Where diskWork = DiskQueue::Where::diskThreads;
        DownloadFolder::SyncPart syncPart = DownloadFolder::syncToDisk;
    };

    // Kinds of lines given to Options::logBeforeOffer.
    static const std::string closedLines;
    static const std::string deadlineLines;
    static const std::string errorLines;

    static std::shared_ptr<InboundNearbyConnection> create(
        std::shared_ptr<NearbyTransport> transport, std::string id, asio::any_io_executor strand,
        Options options);

    void setDelegate(std::weak_ptr<InboundNearbyConnectionDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // The user's answer; any thread. It acts once, and only while the offer
    // waits for it.
    void submitUserConsent(bool accepted);
    // Declines an offer still waiting for the user (as when this computer stops
    // being visible); any thread.
    void declineIfWaiting();

    // Starts reading, and the clock of the handshake. Strand only.
    void start() override;
    // Closes a connection that has not made its offer at once, to make room
    // for another; `reason` becomes its error. Strand only.
    void dropUnfinished(const std::string& reason);
    // Closes at once in any state, as when the process ends: what waits for
    // the disk is given up, and the files not yet whole on it are deleted.
    // `deleted` (optional) runs once they are, on a disk thread. Strand only.
    void closeNow(std::function<void()> deleted = nullptr);

    void processReceivedFrame(std::span<std::uint8_t> frame) override;

    // Strand only.
    State currentState() const { return currentState_; }

    // Fuzzing and benchmark hook: skip the handshake and continue in `state` over
    // a secure channel with these keys, as if the peer had done its part.
    void enterSecureStateForTesting(const SecureChannelKeys& keys, State state);
    static const char* stateName(State state);

  private:
    struct IncomingFile {
        FileMetadata meta;
        std::int64_t payloadId = 0;
        std::string name;  // reserved name in the download folder
        bool isText = false;
        std::int64_t bytesTransferred = 0;  // received
        std::int64_t bytesWritten = 0;      // of them, on the disk
        bool whole = false;                 // every byte received
        bool finished = false;              // synced under its name
    };
    // What a disk job leaves to do on the strand; empty: nothing.
    using AfterDisk = std::function<void(InboundNearbyConnection&)>;
    // Shared by the connection and its disk jobs.
    struct DiskRun {
        // A job failed: those after it are left out.
        std::atomic<bool> failed{false};
        // The connection closed at once: what waits for the disk is given up.
        std::atomic<bool> abandoned{false};
    };

    InboundNearbyConnection(std::shared_ptr<NearbyTransport> transport, std::string id,
                            asio::any_io_executor strand, Options options);

    bool isServer() const override { return true; }
    void messageArriving(std::size_t bytes) override;
    void readingHeldByUs(bool held) override;
    std::size_t owedAtMost() const override;
    void madeWayForOthers() override;
    void handleConnectionClosure() override;
    void processTransferSetupFrame(const sharing::nearby::Frame& frame) override;
    void processFileChunk(const PayloadChunkView& chunk) override;
    bool processBytesPayload(Bytes&& payload, std::int64_t id) override;

    void processConnectionRequestFrame(const location::nearby::connections::OfflineFrame& frame);
    void processUkey2ClientInit(const securegcm::Ukey2Message& message);
    void processUkey2ClientFinish(const securegcm::Ukey2Message& message,
                                  std::span<const std::uint8_t> raw);
    void processConnectionResponseFrame(const location::nearby::connections::OfflineFrame& frame);
    void processPairedKeyEncryptionFrame(const sharing::nearby::Frame& frame);
    void processIntroductionFrame(const sharing::nearby::Frame& frame);
    void askForConsent(TransferMetadata metadata);
    void applyConsent(bool accepted);
    void acceptTransfer();
    void rejectTransfer(int status);
    // The peer's next turn of the handshake begins.
    void stepBegins();
    void armHandshakeDeadline(Time at);
    HandshakeDeadline::Limits deadlineLimits() const;
    HandshakeDeadline::Seen seenAt(Time now) const;
    void handshakeDeadlinePassed();
    void leaveHandshake(bool offered);
    // Writes a line, folded with others of its kind until the user accepted
    // an offer.
    void logUntilOffer(const std::string& kind, LogLevel level, std::string line);
    void armConsentTimer();
    void checkConsentDeadline();
    IncomingFile* findFile(std::int64_t payloadId);
    void completeFile(IncomingFile& file);
    void reportProgress(const IncomingFile& file);
    std::string textFileName() const;
    // The offer's files (files_, under the names offered) get their disk
    // queue, and free names there; the user is asked then.
    void startOffer();
    // Runs `job` on the disk queue after the jobs given before, then what it
    // answers on the strand. A job that throws ends the connection with its
    // error, and the jobs after it are left out, unless `evenAfterFailure`;
    // `cost` counts against the backlog until the strand hears it is done.
    void onDisk(std::int64_t cost, std::function<AfterDisk(OfferFiles&)> job,
                bool evenAfterFailure = false);
    void diskJobDone(std::int64_t cost);
    void diskFailed(const std::string& what);
    void askWithNames(const std::vector<std::string>& names);
    void acceptWithNames(const std::vector<std::string>& names);
    template <class Buffer>
    void writeOnDisk(IncomingFile& file, Buffer bytes);
    void fileWritten(std::size_t file, std::int64_t bytes);
    // Files synced under their names, each with the name it got.
    void filesSaved(const std::vector<std::pair<std::size_t, std::string>>& saved);
    // Tells the application the connection ended, once its files are done with.
    void reportEnd();

    Options options_;
    State currentState_ = State::initial;
    std::weak_ptr<InboundNearbyConnectionDelegate> delegate_;
    Bytes cipherCommitment_;
    bool hasCipherCommitment_ = false;
    std::optional<std::int64_t> linkPayloadId_;  // a link offered and not yet received
    bool consentAnswered_ = false;
    Clock::Uptime consentDeadline_{};
    std::vector<IncomingFile> files_;  // in the order of the introduction
    // Shared with the disk queue's jobs.
    std::shared_ptr<OfferFiles> offerFiles_;
    std::shared_ptr<DiskQueue> diskQueue_;
    std::shared_ptr<DiskRun> diskRun_;
    std::shared_ptr<ContextLifeline> lifeline_;
    std::int64_t diskBacklog_ = 0;
    std::shared_ptr<void> consentTimer_;
    std::shared_ptr<void> handshakeTimer_;
    Time handshakeStarted_;
    Time stepStarted_;
    std::chrono::steady_clock::duration pausedBeforeStep_{};
    bool handshaking_ = true;           // until the offer arrived or the connection ended
    std::size_t arrivedThisStep_ = 0;   // bytes of messages under way, told as progress
    std::optional<Time> messageSince_;  // the first of them
    // Reading held by the budget while bytes of the owed message waited: for
    // messages since whole, and for the one still arriving.
    std::optional<Time> heldSince_;
    std::chrono::steady_clock::duration heldByUs_{};
    std::chrono::steady_clock::duration heldThisMessage_{};
};

}  // namespace quorveline::nearby
