#include "NearbyShare/engine/nearby_connection.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <asio/post.hpp>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/engine/payload_chunk_view.h"
#include "NearbyShare/proto/offline_wire_formats.pb.h"
#include "NearbyShare/proto/securemessage.pb.h"
#include "NearbyShare/proto/ukey.pb.h"
#include "NearbyShare/proto/wire_format.pb.h"
#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/crypto/p256_key_agreement.h"

namespace quorveline::nearby {

namespace nc = location::nearby::connections;

namespace {

constexpr int lastChunkFlag = 1;

std::uint32_t readBigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Makes room for `more` bytes in a buffer of an untrusted peer: a quarter
// more at a time as bytes arrive, never past `whole` (the size announced), so
// what is held follows what was received rather than what was announced,
// and a crowd of partial frames holds little room it has not filled.
template <typename Buffer>
void growByArrival(Buffer& buffer, std::size_t more, std::size_t whole) {
    const std::size_t needed = buffer.size() + more;
    if (needed <= buffer.capacity())
        return;
    buffer.reserve(std::max(needed, std::min(whole, buffer.capacity() + buffer.capacity() / 4)));
}

std::string frameSummary(const nc::OfflineFrame& frame) {
    if (!frame.has_v1())
        return "OfflineFrame without v1";
    return "OfflineFrame " + nc::V1Frame::FrameType_Name(frame.v1().type());
}

}  // namespace

NearbyConnection::NearbyConnection(std::shared_ptr<NearbyTransport> transport, std::string id,
                                   asio::any_io_executor strand)
    : transport_(std::move(transport)),
      id_(std::move(id)),
      strand_(std::move(strand)),
      frames_([this](Bytes bytes, std::function<void()> sent) {
          transport_->send(std::move(bytes), std::move(sent));
      }),
      received_(std::make_unique<nc::OfflineFrame>()),
      lastHeard_(std::chrono::steady_clock::now()) {}

NearbyConnection::~NearbyConnection() = default;

void NearbyConnection::start() {
    auto self = shared_from_this();
    transport_->start({
        [self](std::span<std::uint8_t> bytes) { self->received(bytes); },
        [self] {
            if (self->connectionClosed_)
                return;
            // The peer is done: nothing more can be sent to any use.
            self->connectionClosed_ = true;
            self->runClosure();
            self->transport_->finishSending(nullptr);
        },
        [self](const std::string& reason) {
            if (self->connectionClosed_)
                return;
            self->recordError(NearbyError::transport(reason));
            self->protocolError();
        },
        [self](Bytes written) {
            if (written.capacity() >= keptSendBufferBytes &&
                self->sendBuffers_.size() < keptSendBuffers)
                self->sendBuffers_.push_back(std::move(written));
        },
        [self] { return self->readRoom(); },
    });
}

void NearbyConnection::received(std::span<std::uint8_t> bytes) {
    if (connectionClosed_)
        return;
    framesTaken_ = 0;
    chunkBytes_ = 0;
    takeBytes(bytes);
    if (!connectionClosed_)
        reportArriving();
}

void NearbyConnection::reportArriving() {
    // Bytes of a message still on its way: the frame not yet whole, and the
    // chunks of a byte payload not yet whole. Whole frames that are messages
    // of their own (keep-alives among them) are not.
    std::size_t fresh = chunkBytes_;
    if (framesTaken_ > 0)
        arrivingReported_ = 0;
    if (pending_.size() > arrivingReported_)
        fresh += pending_.size() - arrivingReported_;
    arrivingReported_ = pending_.size();
    if (fresh == 0)
        return;
    if (budget_)
        budget_->heard(holder_, fresh, std::chrono::steady_clock::now());
    messageArriving(fresh);
}

void NearbyConnection::takeBytes(std::span<std::uint8_t> bytes) {
    lastHeard_ = lastRead_ = std::chrono::steady_clock::now();
    if (!pending_.empty()) {
        // The buffer holds one partial frame and no more: that frame is
        // completed alone (its body may then go to the disk in that buffer),
        // and what follows it is read in place.
        const std::size_t taken = completePendingFrame(bytes);
        if (connectionClosed_ || !pending_.empty())
            return;
        bytes = bytes.subspan(taken);
    }
    // Whole frames straight from the read buffer; only a tail is kept.
    std::size_t consumed = 0;
    if (!processBufferedFrames(bytes, consumed) || connectionClosed_)
        return;
    pending_.append(bytes.subspan(consumed));
    keepPendingWithinBudget();
}

std::span<std::uint8_t> NearbyConnection::readRoom() {
    if (connectionClosed_)
        return {};
    // An untrusted peer's frames and the start of the next go through the
    // transport's small buffer, which holds only what it sent. Once a frame
    // is under way, the rest of it is read into its own buffer, grown as its
    // bytes arrive (growByArrival), which the budget counts: no buffer of
    // its bytes is left out of what it holds.
    if (budget_ && pending_.size() < 4)
        return {};
    // A trusted peer's frame is read into the buffer it is handled in (and
    // its body written to the disk from): its length alone first, then the
    // rest of it, and never more, so no byte is copied on the way.
    if (pending_.size() < 4) {
        pending_.reserve(4);
        return pending_.room().first(4 - pending_.size());
    }
    const std::uint32_t length = readBigEndian32(pending_.data());
    if (length >= frameLengthLimit())
        return {};  // ends the connection as it arrives
    const std::size_t whole = 4 + std::size_t{length};
    if (budget_)
        growByArrival(pending_, std::min(whole - pending_.size(), untrustedReadBytes), whole);
    else
        pending_.reserve(whole);
    const auto room = pending_.room();
    return room.first(std::min(room.size(), whole - pending_.size()));
}

std::size_t NearbyConnection::completePendingFrame(std::span<const std::uint8_t> bytes) {
    std::size_t taken = 0;
    auto take = [&](std::size_t count) {
        count = std::min(count, bytes.size() - taken);
        if (count == 0)
            return;
        // Bytes read into the buffer's room (readRoom()) find it reserved:
        // neither reserve below moves them.
        if (pending_.size() >= 4) {
            const std::size_t whole = 4 + std::size_t{readBigEndian32(pending_.data())};
            // A trusted peer's frame gets its room at once.
            if (budget_)
                growByArrival(pending_, count, whole);
            else
                pending_.reserve(whole);
        }
        pending_.append(bytes.subspan(taken, count));
        taken += count;
    };
    if (pending_.size() < 4)
        take(4 - pending_.size());
    if (pending_.size() < 4) {
        keepPendingWithinBudget();
        return taken;
    }
    const std::uint32_t length = readBigEndian32(pending_.data());
    if (length >= frameLengthLimit()) {
        frameTooLong();
        return taken;
    }
    take(4 + std::size_t{length} - pending_.size());
    if (pending_.size() < 4 + std::size_t{length}) {
        keepPendingWithinBudget();
        return taken;
    }
    ++framesTaken_;
    processReceivedFrame(pending_.bytes().subspan(4, length));
    if (connectionClosed_)
        return taken;
    noteMessageDone();
    if (budget_)
        pending_ = untrustedFrame();  // what follows gets an allocation of its own size
    else
        pending_.clear();  // kept with its capacity for the next large frame
    return taken;
}

void NearbyConnection::keepPendingWithinBudget() {
    if (!budget_)
        return;
    if (pending_.empty())
        pending_ = untrustedFrame();  // an untrusted peer keeps nothing between frames
    if (!holdingsFit()) {
        recordError(NearbyError::protocol("Frame too large before the transfer"));
        protocolError();
    }
}

void NearbyConnection::tellToCome(std::size_t waiting) {
    if (!budget_)
        return;
    std::size_t toCome = HoldingBudget::never - 1;  // not known yet
    if (unfinishedAnnounced() > owedAtMost()) {
        toCome = HoldingBudget::never;
    } else {
        std::optional<std::size_t> left;
        if (pending_.size() >= 4)
            left = 4 + std::size_t{readBigEndian32(pending_.data())} - pending_.size();
        if (!payloadBuffers_.empty()) {
            std::size_t most = 0;
            for (const auto& [id, buffer] : payloadBuffers_)
                most = std::max(most, buffer.size());
            const std::size_t had = most + pending_.size();
            left =
                std::max(left.value_or(0), payloadsAnnounced_ - std::min(payloadsAnnounced_, had));
        }
        if (left)
            toCome = *left - std::min(*left, waiting);
        // A sender held back by us (a window's worth waits) with no more of
        // an owed frame left than the system is asked to hold: the rest is
        // here as fast as it is read, and the message is as good as whole.
        if (left && waiting >= sendersWindowBytes && *left <= wholeWatchedBytes)
            toCome = 0;
    }
    budget_->measuredRoundTrip(holder_, roundTrip());
    budget_->toCome(holder_, toCome, std::chrono::steady_clock::now());
}

void NearbyConnection::makeRoomForOwedFrame() {
    // A sender far away sends a large message a window at a time, and the
    // system widens the window it offers only as far as its receive buffer
    // has room. It sizes that buffer by what we read each round trip: while
    // the budget pauses us or others' turns make our reads late, a phone's
    // introduction would come a window of the starting size each round
    // trip, round trips it would lose even after we read on. Room for the
    // rest of the frame lets it come at its link's pace whatever we read; a
    // frame no message owed may be, or one past what is watched whole, gets
    // only the system's own.
    if (pending_.size() < 4)
        return;
    const std::size_t whole = 4 + std::size_t{readBigEndian32(pending_.data())};
    if (whole > wholeWatchedBytes || whole - pending_.size() <= sendersWindowBytes ||
        unfinishedAnnounced() > owedAtMost())
        return;
    transport_->makeRoomFor(whole - pending_.size());
}

void NearbyConnection::noteMessageDone() {
    // A frame whole, and no byte payload left open by it: the message is.
    if (budget_ && payloadBuffers_.empty())
        budget_->messageDone(holder_, std::chrono::steady_clock::now());
}

void NearbyConnection::askedToMakeWay(Time asked) {
    // The budget decided on what it had heard, and this runs later, once the
    // strand gets to it. Bytes of its peer that wait unread, or were read
    // since it was asked, came while this side was busy with others: the
    // wait was ours, not its peer's. One that holds nothing any more (its
    // frame whole, or trusted since) has nothing to give back.
    if (connectionClosed_ || !budget_)
        return;
    if (unreadBytesWaiting() || lastRead_ > asked || !holdsUnfinished()) {
        budget_->stays(holder_, std::chrono::steady_clock::now());
        return;
    }
    madeWayForOthers();
}

void NearbyConnection::madeWayForOthers() {
    if (connectionClosed_)
        return;
    recordError(NearbyError::protocol("Frame not finished while others waited for room"));
    abort();
}

bool NearbyConnection::holdingsFit() {
    if (!budget_)
        return true;
    std::size_t bytes = pending_.capacity();
    for (const auto& [id, buffer] : payloadBuffers_)
        bytes += buffer.capacity();
    makeRoomForOwedFrame();
    tellToCome(transport_->bytesWaiting());
    switch (budget_->hold(holder_, bytes, std::chrono::steady_clock::now())) {
        case HoldingBudget::Fit::fits:
            return true;
        case HoldingBudget::Fit::pastShare:
            return false;
        case HoldingBudget::Fit::pastTotal:
            if (!readingPaused_) {
                pausedSince_ = std::chrono::steady_clock::now();
                readingPaused_ = true;
                transport_->pauseReading();
                watchWhilePaused();
            }
            return true;
    }
    return true;
}

void NearbyConnection::holdWithin(std::shared_ptr<HoldingBudget> budget,
                                  const std::string& address) {
    budget_ = std::move(budget);
    if (pending_.empty())
        pending_ = untrustedFrame();
    transport_->keepGrownReadBuffer(false);
    std::weak_ptr<NearbyConnection> weak = weak_from_this();
    auto strand = strand_;
    holder_ = budget_->join(
        address,
        [weak, strand] {
            asio::post(strand, [weak] {
                if (auto self = weak.lock())
                    self->resumeReading();
            });
        },
        [weak, strand] {
            asio::post(strand, [weak, asked = std::chrono::steady_clock::now()] {
                if (auto self = weak.lock())
                    self->askedToMakeWay(asked);
            });
        });
}

FrameBuffer NearbyConnection::untrustedFrame() {
    return FrameBuffer(FrameBuffer::Storage::mappedApart);
}

std::size_t NearbyConnection::bytesToFinishFrame() const {
    // The frame under way, or the next one once its length is there.
    std::array<std::uint8_t, 4> head{};
    const std::size_t have = std::min<std::size_t>(pending_.size(), 4);
    std::copy_n(pending_.data(), have, head.begin());
    if (have < 4 && have + transport_->peekWaiting(std::span<std::uint8_t>(head).subspan(have)) < 4)
        return std::numeric_limits<std::size_t>::max();
    const std::size_t whole = 4 + std::size_t{readBigEndian32(head.data())};
    return std::max<std::size_t>(whole - std::min(whole, pending_.size()), 1);
}

void NearbyConnection::watchWhilePaused() {
    if (!readingPaused_ || connectionClosed_)
        return;
    // The sender waits on us once what waits finishes its frame or fills
    // what a sender has in flight, or the system takes no more of its bytes
    // (however few wait: the window it offered may have been small).
    const std::size_t waiting = transport_->bytesWaiting();
    const std::size_t toFinish = bytesToFinishFrame();
    const std::size_t enough = std::min(toFinish, sendersWindowBytes);
    if (waiting > 0) {
        if (!std::exchange(heldWithBytesHere_, true))
            readingHeldByUs(true);
        tellToCome(waiting);
        if (budget_)
            budget_->bytesWaiting(holder_, waiting,
                                  waiting >= enough || transport_->peerWaitsOnUs(),
                                  std::chrono::steady_clock::now());
    }
    // A frame its peer may owe is watched until the system holds all of it,
    // which the budget then has read at once.
    const bool mayBeOwed = unfinishedAnnounced() <= owedAtMost() && toFinish <= wholeWatchedBytes;
    const std::size_t watched = mayBeOwed ? toFinish : enough;
    if (waiting >= watched)
        return;
    // Looked at again as more arrive, often enough that a sender at the
    // honest pace is seen to send; past a sender's window, once all is here.
    const std::size_t next =
        waiting < enough ? std::min(enough, waiting + pausedProgressBytes) : watched;
    std::weak_ptr<NearbyConnection> weak = weak_from_this();
    transport_->whenBytesWait(next, [weak] {
        if (auto self = weak.lock())
            self->watchWhilePaused();
    });
}

void NearbyConnection::resumeReading() {
    if (!std::exchange(readingPaused_, false))
        return;
    if (std::exchange(heldWithBytesHere_, false))
        readingHeldByUs(false);
    if (pausedSince_) {
        // The peer's silence and its deadlines leave out the pause.
        const auto paused = std::chrono::steady_clock::now() - *pausedSince_;
        pausedTotal_ += paused;
        lastHeard_ += paused;
        pausedSince_.reset();
    }
    if (connectionClosed_ || heldForWork_)
        return;
    transport_->resumeReading();
}

void NearbyConnection::holdReadingForWork(bool held) {
    if (std::exchange(heldForWork_, held) == held || connectionClosed_)
        return;
    if (held)
        transport_->pauseReading();
    else if (!readingPaused_)
        transport_->resumeReading();
}

void NearbyConnection::releaseHoldings() {
    if (auto budget = std::exchange(budget_, nullptr)) {
        budget->leave(holder_, std::chrono::steady_clock::now());
        transport_->keepGrownReadBuffer(true);
    }
    resumeReading();
}

void NearbyConnection::dropHoldings() {
    if (!budget_)
        return;
    payloadBuffers_.clear();
    pending_ = FrameBuffer();
    releaseHoldings();
}

bool NearbyConnection::processBufferedFrames(std::span<std::uint8_t> bytes, std::size_t& consumed) {
    while (!connectionClosed_ && bytes.size() - consumed >= 4) {
        const std::uint32_t length = readBigEndian32(bytes.data() + consumed);
        if (length >= frameLengthLimit()) {
            frameTooLong();
            return false;
        }
        if (bytes.size() - consumed - 4 < length)
            break;
        ++framesTaken_;
        processReceivedFrame(bytes.subspan(consumed + 4, length));
        consumed += 4 + length;
        if (!connectionClosed_)
            noteMessageDone();
    }
    return true;
}

std::size_t NearbyConnection::unfinishedAnnounced() const {
    std::size_t announced = payloadBuffers_.empty() ? 0 : payloadsAnnounced_;
    if (pending_.size() >= 4)
        announced = std::max<std::size_t>(announced, readBigEndian32(pending_.data()));
    return announced;
}

std::uint32_t NearbyConnection::frameLengthLimit() const {
    return budget_ && !encryptionDone_ ? maxHandshakeFrameLength : maxFrameLength;
}

void NearbyConnection::frameTooLong() {
    recordError(NearbyError::protocol(frameLengthLimit() < maxFrameLength
                                          ? "Frame too large before the key agreement"
                                          : "Unexpected packet length"));
    protocolError();
}

std::chrono::steady_clock::duration NearbyConnection::silence(Time now) const {
    return pausedSince_.value_or(now) - lastHeard_;
}

bool NearbyConnection::unreadBytesWaiting() const {
    // Held by the budget or for work, the pause is reported on its own terms.
    return !connectionClosed_ && !readingPaused_ && !heldForWork_ && transport_->bytesWaiting() > 0;
}

std::size_t NearbyConnection::unreadBytes() const {
    return connectionClosed_ ? 0 : transport_->bytesWaiting();
}

std::chrono::steady_clock::duration NearbyConnection::pausedSoFar(Time now) const {
    return pausedTotal_ +
           (pausedSince_ ? now - *pausedSince_ : std::chrono::steady_clock::duration{});
}

void NearbyConnection::runClosure() {
    if (closureRan_)
        return;
    closureRan_ = true;
    dropHoldings();
    handleConnectionClosure();
}

void NearbyConnection::handleConnectionClosure() {
    log_.info("Connection closed");
}

void NearbyConnection::processFileChunk(const PayloadChunkView&) {
    throw NearbyError::protocol("Unexpected file payload");
}

ReceivedBody NearbyConnection::keepReceived(std::span<const std::uint8_t> bytes) {
    const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
    const auto frame = reinterpret_cast<std::uintptr_t>(pending_.data());
    if (!pending_.empty() && at >= frame && at + bytes.size() <= frame + pending_.size()) {
        // The frame's own buffer goes along; the next frame gets one the
        // disk is done with.
        FrameBuffer buffer = std::exchange(pending_, receiveBuffers_->take());
        return ReceivedBody(std::move(buffer), at - frame, bytes.size(), receiveBuffers_);
    }
    FrameBuffer copy = receiveBuffers_->take();
    copy.assign(bytes);
    return ReceivedBody(std::move(copy), 0, bytes.size(), receiveBuffers_);
}

bool NearbyConnection::processBytesPayload(Bytes&&, std::int64_t) {
    return false;
}

namespace {

Bytes framed(std::span<const std::uint8_t> body) {
    Bytes out(4 + body.size());
    const auto length = static_cast<std::uint32_t>(body.size());
    out[0] = static_cast<std::uint8_t>(length >> 24);
    out[1] = static_cast<std::uint8_t>(length >> 16);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

}  // namespace

void NearbyConnection::sendFrame(Bytes body, std::function<void()> sent) {
    if (connectionClosed_) {
        if (sent)
            sent();
        return;
    }
    sendInTurn(frames_.take(), framed(body), std::move(sent));
}

void NearbyConnection::sendInTurn(OrderedFrames::Turn turn, Bytes frames,
                                  std::function<void()> sent) {
    frames_.fill(turn, std::move(frames), std::move(sent));
    finishSendingWhenSettled();
}

Bytes NearbyConnection::takeSendBuffer() {
    if (sendBuffers_.empty())
        return {};
    Bytes buffer = std::move(sendBuffers_.back());
    sendBuffers_.pop_back();
    return buffer;
}

void NearbyConnection::stopSending() {
    frames_.stop();
    finishSendingWhenSettled();
}

void NearbyConnection::disconnect() {
    if (connectionClosed_)
        return;
    connectionClosed_ = true;
    finishWhenSettled_ = true;
    finishSendingWhenSettled();
    if (budget_) {
        // Nothing more is read: what it held goes now, not after the linger,
        // once the frame being handled (which may lie in it) is done with.
        auto self = shared_from_this();
        asio::post(strand_, [self] { self->dropHoldings(); });
    }
}

void NearbyConnection::abort() {
    connectionClosed_ = true;
    finishWhenSettled_ = false;
    transport_->close();
    runClosure();
}

void NearbyConnection::finishSendingWhenSettled() {
    if (!finishWhenSettled_ || !frames_.settled())
        return;
    finishWhenSettled_ = false;
    auto self = shared_from_this();
    transport_->finishSending([self] { self->runClosure(); });
}

void NearbyConnection::sendDisconnectionAndDisconnect() {
    nc::OfflineFrame frame;
    frame.set_version(nc::OfflineFrame::V1);
    frame.mutable_v1()->set_type(nc::V1Frame::DISCONNECTION);
    frame.mutable_v1()->mutable_disconnection();
    if (encryptionDone_) {
        encryptAndSendOfflineFrame(frame);
    } else {
        const std::string body = frame.SerializeAsString();
        sendFrame(Bytes(body.begin(), body.end()));
    }
    disconnect();
}

void NearbyConnection::sendUkey2Alert(int alertType) {
    securegcm::Ukey2Alert alert;
    alert.set_type(static_cast<securegcm::Ukey2Alert::AlertType>(alertType));
    securegcm::Ukey2Message message;
    message.set_message_type(securegcm::Ukey2Message::ALERT);
    message.set_message_data(alert.SerializeAsString());
    const std::string body = message.SerializeAsString();
    sendFrame(Bytes(body.begin(), body.end()));
    disconnect();
}

void NearbyConnection::sendKeepAlive(bool ack) {
    try {
        nc::OfflineFrame frame;
        frame.set_version(nc::OfflineFrame::V1);
        frame.mutable_v1()->set_type(nc::V1Frame::KEEP_ALIVE);
        frame.mutable_v1()->mutable_keep_alive()->set_ack(ack);
        if (encryptionDone_) {
            encryptAndSendOfflineFrame(frame);
        } else {
            const std::string body = frame.SerializeAsString();
            sendFrame(Bytes(body.begin(), body.end()));
        }
    } catch (const std::exception& e) {
        logFolded(log_, "quickshare.keep-alive",
                  std::string("Error sending KEEP_ALIVE: ") + e.what(), LogLevel::error,
                  "keep-alives não enviados");
    }
}

void NearbyConnection::encryptAndSendOfflineFrame(const nc::OfflineFrame& frame,
                                                  std::function<void()> sent) {
    if (!channel_)
        throw NearbyError::protocol("Secure channel not established");
    if (connectionClosed_) {
        if (sent)
            sent();
        return;
    }
    serialized_.clear();
    if (!frame.AppendToString(&serialized_))
        throw NearbyError::protocol("Frame does not serialize");
    // Sealed with its length in front, straight into the bytes the transport
    // takes; the turn is taken only once sealing worked, so a failure leaves no
    // turn open.
    Bytes out;
    channel_->sealFrameInto(bytesOf(serialized_), out);
    sendInTurn(frames_.take(), std::move(out), std::move(sent));
}

void NearbyConnection::sendBytesPayload(const std::string& data, std::int64_t id) {
    nc::OfflineFrame frame;
    frame.set_version(nc::OfflineFrame::V1);
    auto* v1 = frame.mutable_v1();
    v1->set_type(nc::V1Frame::PAYLOAD_TRANSFER);
    auto* transfer = v1->mutable_payload_transfer();
    transfer->set_packet_type(nc::PayloadTransferFrame::DATA);
    auto* header = transfer->mutable_payload_header();
    header->set_id(id);
    header->set_type(nc::PayloadTransferFrame::PayloadHeader::BYTES);
    header->set_total_size(static_cast<std::int64_t>(data.size()));
    header->set_is_sensitive(false);
    auto* chunk = transfer->mutable_payload_chunk();
    chunk->set_flags(0);
    chunk->set_offset(0);
    chunk->set_body(data);
    encryptAndSendOfflineFrame(frame);

    chunk->clear_body();
    chunk->set_flags(lastChunkFlag);
    chunk->set_offset(static_cast<std::int64_t>(data.size()));
    encryptAndSendOfflineFrame(frame);
}

void NearbyConnection::sendTransferSetupFrame(const sharing::nearby::Frame& frame) {
    sendBytesPayload(frame.SerializeAsString(), randomInt64());
}

void NearbyConnection::sendConnectionAccepted() {
    nc::OfflineFrame response;
    response.set_version(nc::OfflineFrame::V1);
    auto* v1 = response.mutable_v1();
    v1->set_type(nc::V1Frame::CONNECTION_RESPONSE);
    auto* body = v1->mutable_connection_response();
    body->set_status(0);
    body->set_response(nc::ConnectionResponseFrame::ACCEPT);
    body->mutable_os_info()->set_type(nc::OsInfo::APPLE);
    const std::string serialized = response.SerializeAsString();
    sendFrame(Bytes(serialized.begin(), serialized.end()));
}

void NearbyConnection::sendPairedKeyEncryption(const std::optional<Bytes>& qrCodeHandshakeData) {
    sharing::nearby::Frame pairedKey;
    pairedKey.set_version(sharing::nearby::Frame::V1);
    pairedKey.mutable_v1()->set_type(sharing::nearby::V1Frame::PAIRED_KEY_ENCRYPTION);
    auto* encryption = pairedKey.mutable_v1()->mutable_paired_key_encryption();
    encryption->set_secret_id_hash(textOf(randomData(6)));
    encryption->set_signed_data(textOf(randomData(72)));
    if (qrCodeHandshakeData)
        encryption->set_qr_code_handshake_data(textOf(*qrCodeHandshakeData));
    sendTransferSetupFrame(pairedKey);
}

void NearbyConnection::answerPairedKeyEncryption(const sharing::nearby::Frame& frame) {
    if (!frame.v1().has_paired_key_encryption())
        throw NearbyError::requiredFieldMissing("shareNearbyFrame.v1.pairedKeyEncryption");
    sharing::nearby::Frame result;
    result.set_version(sharing::nearby::Frame::V1);
    result.mutable_v1()->set_type(sharing::nearby::V1Frame::PAIRED_KEY_RESULT);
    result.mutable_v1()->mutable_paired_key_result()->set_status(
        sharing::nearby::PairedKeyResultFrame::UNABLE);
    sendTransferSetupFrame(result);
}

void NearbyConnection::decryptAndProcessReceivedSecureMessage(
    std::span<std::uint8_t> secureMessage) {
    if (!channel_)
        throw NearbyError::protocol("Secure channel not established");
    const auto inner = channel_->openInPlace(secureMessage);
    // A file's chunks, nearly every frame of a transfer, are read where they
    // lie, their bodies uncopied; other frames go through the parser.
    if (const auto chunk = readPayloadChunk(inner)) {
        processPayloadTransfer(*chunk);
        return;
    }
    // One frame object for the whole stream: parsing into it reuses the buffer
    // of the previous chunk's body. An untrusted peer's large body is not kept
    // for the next message.
    struct ReleaseLargeBody {
        NearbyConnection& connection;
        ~ReleaseLargeBody() {
            const auto& chunk = connection.received_->v1().payload_transfer().payload_chunk();
            if (connection.budget_ && chunk.body().capacity() > 64 * 1024)
                connection.received_ = std::make_unique<nc::OfflineFrame>();
        }
    } release{*this};
    nc::OfflineFrame& frame = *received_;
    if (!frame.ParseFromArray(inner.data(), static_cast<int>(inner.size())))
        throw NearbyError::parse("OfflineFrame");
    // A peer sends such frames as fast as it likes: one line for many.
    const auto unhandled = [&] {
        logFolded(log_, "quickshare.quadro-não-tratado.cifrado",
                  "Unhandled offline frame encrypted: " + frameSummary(frame), LogLevel::info,
                  "quadros cifrados não tratados");
    };
    if (!frame.has_v1()) {
        unhandled();
        return;
    }
    switch (frame.v1().type()) {
        case nc::V1Frame::KEEP_ALIVE:
            sendKeepAlive(true);
            return;
        case nc::V1Frame::PAYLOAD_TRANSFER:
            if (!frame.v1().has_payload_transfer())
                throw NearbyError::requiredFieldMissing("offlineFrame.v1.payloadTransfer");
            processPayloadTransfer(viewOf(*frame.mutable_v1()->mutable_payload_transfer()));
            return;
        default:
            unhandled();
            return;
    }
}

void NearbyConnection::processPayloadTransfer(const PayloadChunkView& transfer) {
    // Whatever a header carries past its numbers is never used; a frame of
    // it would wait for the disk beside its chunk's body.
    if (transfer.headerBytes > maxPayloadHeaderBytes)
        throw NearbyError::protocol("Payload header too large (" +
                                    std::to_string(transfer.headerBytes) + " bytes)");
    const auto& header = transfer.header;
    if (!transfer.hasHeader || !header.has_type() || !header.has_id())
        throw NearbyError::requiredFieldMissing("payloadHeader.type|id");
    if (!transfer.hasChunk || !transfer.offset || !transfer.flags)
        throw NearbyError::requiredFieldMissing("payloadTransfer.payloadChunk|offset|flags");

    using PayloadType = nc::PayloadTransferFrame::PayloadHeader;
    if (header.type() == PayloadType::FILE) {
        processFileChunk(transfer);
        return;
    }
    if (header.type() != PayloadType::BYTES)
        return;

    const std::int64_t id = header.id();
    auto drop = [&](const std::string& text) {
        payloadBuffers_.erase(id);
        throw NearbyError::protocol(text);
    };
    const std::int64_t ceiling =
        budget_ ? std::min(static_cast<std::int64_t>(budget_->share()), maxBytesPayload)
                : maxBytesPayload;
    std::int64_t limit = ceiling;
    if (header.has_total_size()) {
        if (header.total_size() > ceiling)
            drop("Payload too large (" + std::to_string(header.total_size()) + " bytes)");
        if (header.total_size() < 0)
            drop("Negative payload size (" + std::to_string(header.total_size()) + " bytes)");
        limit = header.total_size();
    }
    auto buffer = payloadBuffers_.find(id);
    if (buffer == payloadBuffers_.end()) {
        if (payloadBuffers_.size() >= maxOpenPayloadBuffers)
            throw NearbyError::protocol("Too many byte payloads in flight");
        payloadsAnnounced_ = payloadBuffers_.empty()
                                 ? static_cast<std::size_t>(limit)
                                 : std::max(payloadsAnnounced_, static_cast<std::size_t>(limit));
        buffer = payloadBuffers_.emplace(id, Bytes()).first;
        // Trusted, one allocation of the announced size; untrusted, the buffer
        // grows with what arrives.
        if (!budget_)
            buffer->second.reserve(static_cast<std::size_t>(limit));
    }
    const auto received = static_cast<std::int64_t>(buffer->second.size());
    if (*transfer.offset != received) {
        drop("Unexpected chunk offset " + std::to_string(*transfer.offset) + ", expected " +
             std::to_string(received));
    }
    const auto body = transfer.body;
    if (received + static_cast<std::int64_t>(body.size()) > limit) {
        drop("Payload exceeds its size (" + std::to_string(received + body.size()) + " of " +
             std::to_string(limit) + " bytes)");
    }
    if (budget_)
        growByArrival(buffer->second, body.size(), static_cast<std::size_t>(limit));
    buffer->second.insert(buffer->second.end(), body.begin(), body.end());
    chunkBytes_ += body.size();
    if (!holdingsFit())
        drop("Byte payloads past " + std::to_string(budget_->share()) +
             " bytes before the transfer");
    if ((*transfer.flags & lastChunkFlag) == 0)
        return;
    Bytes payload = std::move(buffer->second);
    payloadBuffers_.erase(buffer);
    if (processBytesPayload(std::move(payload), id))
        return;
    // processBytesPayload leaves the bytes alone when it returns false.
    sharing::nearby::Frame sharingFrame;
    if (!sharingFrame.ParseFromArray(payload.data(), static_cast<int>(payload.size())))
        throw NearbyError::parse("sharing Frame");
    processTransferSetupFrame(sharingFrame);
}

void NearbyConnection::finalizeKeyExchange(const securemessage::GenericPublicKey& peerKey) {
    if (!peerKey.has_ec_p256_public_key())
        throw NearbyError::requiredFieldMissing("peerKey.ecP256PublicKey");
    if (!privateKey_)
        throw NearbyError::ukey2();
    const auto& key = peerKey.ec_p256_public_key();
    Ukey2Outcome outcome =
        finishKeyAgreement(*privateKey_, bytesOf(key.x()), bytesOf(key.y()), ukeyClientInitMsgData_,
                           ukeyServerInitMsgData_, isServer());
    authKey_ = std::move(outcome.authKey);
    pinCode_ = std::move(outcome.pinCode);
    channel_.emplace(std::move(outcome.keys));
    // The agreement is over: its key and messages (some 3 KB) are of no more
    // use, and a stranger past it may hold its place for a while.
    privateKey_.reset();
    Bytes().swap(ukeyClientInitMsgData_);
    Bytes().swap(ukeyServerInitMsgData_);
}

void NearbyConnection::recordError(const NearbyError& error) {
    if (!lastError_)
        lastError_ = error;
}

NearbyError NearbyConnection::errorFromCurrentException() {
    try {
        throw;
    } catch (const NearbyError& e) {
        return e;
    } catch (const crypto::InvalidPublicKeyError& e) {
        return NearbyError::protocol(std::string("Invalid public key: ") + e.what());
    } catch (const FileError& e) {
        return NearbyError::inputOutput(e.what());
    } catch (const std::system_error& e) {
        return NearbyError::inputOutput(e.what());
    } catch (const RandomSourceError&) {
        return NearbyError::inputOutput("secure random source unavailable");
    } catch (const std::exception& e) {
        return NearbyError::protocol(e.what());
    }
}

}  // namespace quorveline::nearby
