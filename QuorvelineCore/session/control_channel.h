#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/protocol/frame_decoder.h"
#include "QuorvelineCore/session/connection.h"
#include "QuorvelineCore/session/device_frame_budgets.h"
#include "QuorvelineCore/session/heartbeat_watch.h"

namespace quorveline {

// One framed connection of the control protocol: cuts the byte stream into
// frames, answers pings itself, watches the peer with a heartbeat and hands
// control and bulk frames to its one consumer. On an accepted connection it can
// also recognise a first frame that asks for a screen channel and hand the whole
// connection, untouched, to another owner.
//
// All state lives on the connection's strand; the public methods may be called
// from any thread.
class ControlChannel : public std::enable_shared_from_this<ControlChannel> {
  public:
    struct Ready {
        Bytes peerFingerprint;
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    struct Failed {
        std::string reason;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Closed {
        friend bool operator==(const Closed&, const Closed&) = default;
    };
    // The peer's whole ClientHello arrived on a link that waits for it to
    // speak first; its TLS handshake goes on.
    struct Heard {
        friend bool operator==(const Heard&, const Heard&) = default;
    };
    // More bytes of a message still on its way arrived (a handshake flight,
    // a control frame not yet whole: a ping's, a pong's or a bulk frame's
    // bytes are never reported); only while reportArriving is on.
    struct Arriving {
        enum class Of { handshakeFlight, controlFrame };
        std::size_t bytes = 0;
        Of of = Of::handshakeFlight;
        friend bool operator==(const Arriving&, const Arriving&) = default;
    };
    // `Frame` carries control and bulk frames only; Failed and Closed are final.
    using Event = std::variant<Ready, Frame, Failed, Closed, Heard, Arriving>;

    // How far a link got: nothing heard yet, the peer's ClientHello in (its
    // TLS handshake under way), TLS done, a frame taken.
    enum class Stage { connected, heard, secured, spoke };

    // A connection handed to another owner: still open, nothing pending on it.
    struct ScreenDetach {
        std::shared_ptr<Connection> connection;
        asio::any_io_executor executor;
        Bytes peerFingerprint;
        Frame hello;     // the first frame: a control frame holding the screen hello
        Bytes leftover;  // every byte received after it, not yet decoded
    };
    using ScreenDetachHandler = std::function<void(ScreenDetach)>;

    // Outcome of a send with completion: empty on success, else the error text.
    using SendCompletion = std::function<void(const std::optional<std::string>& error)>;

    // One read takes every TLS record already received, up to this much when
    // it lands in the decoder's buffer; the payload of a large frame is read
    // in place, all of it in one go. Kept small so that little of a large
    // frame arrives before its header is seen and has to be copied.
    static constexpr std::size_t maxReadBytes = 32 * 1024;
    // What a lean link reads at most at once: its peer owes it one short
    // message.
    static constexpr std::size_t leanReadBytes = 2 * 1024;
    // While a large payload is read in place, a read that finds the link
    // empty sleeps until this much less than the payload still lacks has
    // arrived, at most readWakeBytes: a wake-up per few TLS records instead of
    // one per packet. The margin is more than TLS ever holds back undelivered
    // (a record in the making and one decrypted), so the bytes waited for are
    // always on their way.
    static constexpr std::size_t readWakeMargin = 64 * 1024;
    static constexpr std::size_t readWakeBytes = 128 * 1024;
    // Between frames a read must wake for any byte: a small message may be
    // all the peer sends.
    static_assert(maxReadBytes <= readWakeMargin);
    // The bytes queued for writing on one link, each write counted with a fixed
    // cost for its bookkeeping. Past this the link is not read (the peer's own
    // answers stop growing the queue) until the queue is down to half; a queue
    // that drains nothing for the heartbeat's timeout ends the link.
    static constexpr std::size_t maxQueuedBytes = 4 * 1024 * 1024;
    static constexpr std::size_t queuedWriteCost = 256;
    // Frames handed to the consumer and not yet handled, each counted with
    // its payload and the same fixed cost: whatever answer the consumer builds
    // for it is owed from the moment the frame is taken. Past this the link is
    // not read until the consumer is down to half. Twice the largest frame, so
    // an honest peer's largest message never waits behind its previous one.
    static constexpr std::size_t maxUnhandledBytes = 2 * 1024 * 1024;
    // On an accepted link (one that may detach for the screen) the first frame
    // is a hello or a pairing message of a few hundred bytes; one announcing
    // more is refused before anything of it is kept: the peer reads
    // firstFrameRefusal in a "session.error", then the link closes.
    static constexpr std::size_t maxFirstFrameBytes = 16 * 1024;
    static constexpr std::string_view firstFrameRefusal = "primeira mensagem grande demais";

    // With `runTimer` false no timer ticks: the owner drives heartbeatTick()
    // itself, as tests on virtual time do.
    static std::shared_ptr<ControlChannel> create(std::shared_ptr<Connection> connection,
                                                  Heartbeat heartbeat = {},
                                                  std::shared_ptr<const Clock> clock = nullptr,
                                                  bool runTimer = true);

    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // The one consumer attaches here before start(); events produced before it
    // attaches are kept for it.
    EventStream<Event>& events() { return events_; }

    void start();
    void enableScreenDetach(ScreenDetachHandler handler);
    // Before start(): the large frames this link begins count against the
    // budget of its certificate's device, taken once the link is ready; a
    // frame that does not fit ends the link.
    void shareFrameBudgets(std::shared_ptr<DeviceFrameBudgets> budgets);
    // Whether Arriving events are reported: for a link whose admission
    // judges its pace, until it leaves admission. Any thread.
    // Such a link is lean too: it reads a little at a time and keeps no
    // buffer between its peer's messages (Connection::keepLean).
    void reportArriving(bool report) {
        reportArriving_ = report;
        lean_ = report;
        connection_->keepLean(report);
    }

    void send(const Frame& frame);
    void send(const Frame& frame, SendCompletion completion);
    // Sends bytes already in wire form (one or more whole frames), as
    // Frame::encode writes them; a bulk frame counts as a sign of life once
    // written, as with send().
    void sendEncoded(std::shared_ptr<const Bytes> wire, bool bulk, SendCompletion completion);
    // Bytes queued for writing, with the per-write cost; for tests and figures.
    std::size_t queuedBytes() const { return queuedBytes_.load(); }
    // Bytes of frames taken from the peer and not yet handled by the consumer.
    std::size_t unhandledBytes() const { return unhandledBytes_.load(); }
    // Whether news of the peer (its handshake's steps, bytes on their way, a
    // frame) waits for the consumer, which has not heard it yet. Any thread.
    bool newsUnhandled() const { return unhandledNews_.load() > 0; }
    // With `thenClose` the link ends once the frame went out; with a
    // `drain` too, what the peer still sends after it is read and thrown away
    // for up to that long (Connection::cancelDraining), for a peer that reads
    // only once it has sent all it meant to.
    void sendControl(const Bytes& payload, bool thenClose = false,
                     std::chrono::nanoseconds drain = {});
    void close();
    void tolerateSilence(std::chrono::nanoseconds duration);
    // While held, nothing more is read from the connection (the peer's own
    // flow control then slows it down) and the silence this causes does not
    // count against the peer. For a consumer that cannot keep up.
    void holdReading(bool hold);

    // Runs one heartbeat tick now (the timer calls the same step).
    void heartbeatTick();
    // How long the peer has given no sign of life, as the heartbeat counts
    // it: a silence it was asked to tolerate counts as none. Any thread.
    std::chrono::nanoseconds silence() const;

    // Any thread.
    Stage stage() const { return stage_.load(); }
    // Whether the peer's bytes wait unread on the link (its first bytes may
    // be in before stage() says so). Any thread.
    bool bytesWaiting() const { return connection_->bytesWaiting(); }

    void setPeerDoesNotRead(bool value) { peerDoesNotRead_.store(value); }
    bool peerDoesNotRead() const { return peerDoesNotRead_.load(); }

    const Uuid& id() const { return id_; }
    asio::any_io_executor executor() const { return connection_->executor(); }
    // Known once the channel reported Ready; read it on the strand or after Ready.
    std::optional<Bytes> peerFingerprint() const;

    // True when the frame payload is a "session.hello" with role screen.
    static bool isScreenHello(const Bytes& payload);

  private:
    enum class FirstFrameOutcome { needMore, handled, detached, failed };

    ControlChannel(std::shared_ptr<Connection> connection, Heartbeat heartbeat,
                   std::shared_ptr<const Clock> clock, bool runTimer);

    void handleReady();
    void handleHeard();
    void receiveLoop();
    void handleRead(std::error_code error, std::size_t count, std::span<std::uint8_t> room);
    // Hands over the frames held, then reads on unless reading is stopped.
    void deliverHeld();
    // Reports the bytes of a control frame not yet whole that arrived since
    // the last report (reportArriving).
    void reportFrameArriving();
    void resumeReading();
    void write(std::shared_ptr<const Bytes> bytes, std::function<void(std::error_code)> done);
    void wrote(std::size_t cost);
    bool writeQueueFull() const { return queuedBytes_.load() > maxQueuedBytes; }
    bool consumerBehind() const { return unhandledBytes_.load() > maxUnhandledBytes; }
    void handled(std::size_t cost);
    // Hands news of the peer to the consumer, counted until it is handled.
    void tell(Event event, std::function<void()> afterHandled = nullptr);
    // Sets aside the device's bytes for a large frame about to be read in
    // place; false when they do not fit.
    bool reserveLargeFrame();
    void releaseFrameBytes();
    void logLimit(const std::string& what, std::size_t limit);
    void dispatch(Frame frame);
    FirstFrameOutcome takeFirstFrame();
    // Answers a first frame over maxFirstFrameBytes, then ends the link.
    void refuseFirstFrame();
    void detachForScreen(Frame hello);
    void finish(Event finalEvent);
    void startHeartbeat();
    void scheduleTick();
    void tick();
    void markPeerAlive();
    void markSign();
    // Copies the watch's sign and tolerance where silence() reads them.
    void publishWatch();
    std::chrono::nanoseconds now() const { return clock_->uptime(); }

    const Log logger_ = Log::core("channel");
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<const Clock> clock_;
    const Uuid id_;
    EventStream<Event> events_;
    // Shared with a pending read, which may outlive the channel: the network
    // writes into the decoder's memory.
    std::shared_ptr<FrameDecoder> decoder_ = std::make_shared<FrameDecoder>();
    HeartbeatWatch watch_;
    std::atomic<std::int64_t> lastSignNanos_{0};
    std::atomic<std::int64_t> silenceToleratedUntilNanos_{0};
    asio::steady_timer timer_;
    const bool runTimer_;
    bool timerRunning_ = false;
    std::atomic<bool> peerDoesNotRead_{false};
    std::atomic<bool> reportArriving_{false};
    std::atomic<bool> lean_{false};
    std::size_t arrivingReported_ = 0;  // bytes of the frame under way reported
    std::atomic<Stage> stage_{Stage::connected};
    std::optional<Bytes> peerFingerprint_;
    ScreenDetachHandler screenDetachHandler_;
    std::shared_ptr<DeviceFrameBudgets> frameBudgets_;
    std::shared_ptr<FrameBudget> frameBudget_;
    std::size_t reservedFrameBytes_ = 0;
    bool firstFrameSeen_ = false;
    Bytes firstFrameBuffer_;
    bool detached_ = false;
    bool readHeld_ = false;
    bool readParked_ = false;
    std::atomic<std::size_t> queuedBytes_{0};
    std::atomic<std::size_t> unhandledBytes_{0};
    std::atomic<int> unhandledNews_{0};
    // Set on the strand, read by the consumer: reading stopped until the
    // consumer catches up.
    std::atomic<bool> blockedByConsumer_{false};
    // Strand only: reading stopped for a full write queue, and when the queue
    // last drained anything while full.
    bool blockedByWrites_ = false;
    std::chrono::nanoseconds queueStuckSince_{};
    bool finished_ = false;
    bool started_ = false;
    // Strand only: a frame after which the link closes is queued; the
    // heartbeat still watches the peer but sends no ping behind it.
    bool lastFrameQueued_ = false;
    // Strand only: how long the close drains the peer's bytes (sendControl).
    std::chrono::nanoseconds drainOnClose_{0};
};

}  // namespace quorveline
