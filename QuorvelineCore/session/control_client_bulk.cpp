// The client's bulk links: an upload with a token the server minted, and a
// download of an offer the server made.
#include <asio/post.hpp>
#include <atomic>

#include "QuorvelineCore/common/context_lifeline.h"
#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/payload_buffers.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/session/control_client.h"
#include "QuorvelineCore/session/transfer_work.h"

namespace quorveline {

namespace {
const std::string closedEarly = "o servidor fechou antes do fim";

// The state and its channel hold each other through the channel's event
// handler; once the link ended, the state lets go, after the channel has
// finished reporting.
template <typename State>
void releaseLater(const std::shared_ptr<State>& state) {
    if (auto channel = state->channel)
        asio::post(channel->executor(), [state] { state->channel.reset(); });
}
}  // namespace

struct ControlClient::BulkSendState {
    // Chunks handed to the link and not yet written, at most: the producer
    // works on the next while the link encrypts and writes these.
    static constexpr std::size_t window = 4 * QuorvelineProtocol::bulkChunkSize;

    std::shared_ptr<ControlChannel> channel;
    Produce produce;
    Finalize finalize;
    BulkCompletion completion;
    std::string bulkToken;
    std::size_t inFlight = 0;
    bool produced = false;  // the producer said every byte is out
    bool finished = false;

    void report(const std::optional<std::string>& error) {
        if (finished)
            return;
        finished = true;
        completion(error);
    }
    void fail(const std::string& error) {
        report(error);
        if (channel)
            channel->close();
    }
};

struct ControlClient::BulkDownloadState {
    // The link is not read while this much waits for the disk, and is read
    // again once the backlog is down to the lower mark; as on the server's
    // receiving links, the rest waits in the socket's buffers.
    static constexpr std::int64_t backlogHigh = 8 * 1024 * 1024;
    static constexpr std::int64_t backlogLow = 4 * 1024 * 1024;

    std::shared_ptr<ControlChannel> channel;
    std::shared_ptr<FileReceiver> receiver;
    std::string transferId;
    std::int64_t fileCount = 0;
    BulkCompletion completion;
    std::string bulkToken;
    std::int64_t completed = 0;
    bool finished = false;
    // Writing, hashing and checking run here, in arrival order, off the strand;
    // their results come back to the strand through the lifeline, unless its
    // context is gone by then.
    TransferWork work;
    std::shared_ptr<ContextLifeline> lifeline;
    std::atomic<std::int64_t> backlog{0};
    std::atomic<bool> held{false};

    void report(const std::optional<std::string>& error) {
        if (finished)
            return;
        finished = true;
        completion(error);
    }
    // Keeps what arrived for a later resume.
    void fail(const std::string& error) {
        try {
            receiver->suspend();
        } catch (const std::exception&) {
        }
        report(error);
        if (channel)
            channel->close();
    }
};

// Opens one bulk link: `keep` stores the channel with its transfer's state, and
// the channel's events go to `onEvent` in order from its start.
void ControlClient::openBulkLink(const Endpoint& endpoint, ChannelReady keep,
                                 std::function<void(ControlChannel::Event&)> onEvent,
                                 ChannelFailed failed) {
    openChannel(
        endpoint, nullptr,
        [keep = std::move(keep),
         onEvent = std::move(onEvent)](std::shared_ptr<ControlChannel> channel) {
            keep(channel);
            channel->events().attach(inlinePoster(), onEvent);
            channel->start();
        },
        std::move(failed));
}

void ControlClient::sendBulk(const Endpoint& endpoint, const std::string& bulkToken,
                             Produce produce, Finalize finalize, BulkCompletion completion) {
    auto state = std::make_shared<BulkSendState>();
    state->produce = std::move(produce);
    state->finalize = std::move(finalize);
    state->completion = std::move(completion);
    state->bulkToken = bulkToken;
    std::weak_ptr<ControlClient> weak = weak_from_this();
    openBulkLink(
        endpoint, [state](std::shared_ptr<ControlChannel> channel) { state->channel = channel; },
        [weak, state](const ControlChannel::Event& event) {
            if (auto self = weak.lock())
                self->bulkSendEvent(state, event);
        },
        [state](const std::string& reason) { state->report(reason); });
}

void ControlClient::bulkSendEvent(const std::shared_ptr<BulkSendState>& state,
                                  const ControlChannel::Event& event) {
    if (std::holds_alternative<ControlChannel::Ready>(event)) {
        sendHello(*state->channel, ChannelRole::bulk, state->bulkToken, std::nullopt);
    } else if (const auto* frame = std::get_if<Frame>(&event)) {
        if (frame->type != FrameType::control || state->finished)
            return;
        try {
            if (ControlMessage::peek(frame->payload).envelope.type == MessageType::helloAck)
                pullChunk(state);
        } catch (const std::exception&) {
        }
    } else {
        if (const auto* failed = std::get_if<ControlChannel::Failed>(&event))
            state->report(failed->reason);
        else  // nothing tells how much the server took: an early close is a failure
            state->report(closedEarly);
        releaseLater(state);
    }
}

void ControlClient::pullChunk(const std::shared_ptr<BulkSendState>& state) {
    while (!state->finished && !state->produced && state->inFlight < BulkSendState::window) {
        std::optional<BulkChunk> chunk;
        try {
            chunk = state->produce();
        } catch (const std::exception& error) {
            state->fail(error.what());
            return;
        }
        if (!chunk) {
            state->produced = true;
            break;
        }
        std::shared_ptr<const Bytes> wire;
        try {
            Bytes frame = PayloadBuffers::take(chunk->frameSize());
            chunk->encodeFrame(frame);
            wire = PayloadBuffers::share(std::move(frame));
        } catch (const std::exception& error) {  // a chunk too large to frame fails here
            state->fail(error.what());
            return;
        }
        PayloadBuffers::give(std::move(chunk->bytes));
        const std::size_t size = wire->size();
        state->inFlight += size;
        std::weak_ptr<ControlClient> weak = weak_from_this();
        state->channel->sendEncoded(std::move(wire), true,
                                    [weak, state, size](const std::optional<std::string>& error) {
                                        state->inFlight -= size;
                                        auto self = weak.lock();
                                        if (!self || state->finished)
                                            return;
                                        if (error)
                                            state->fail(*error);
                                        else
                                            self->pullChunk(state);
                                    });
    }
    // The last control message goes out once every chunk was written.
    if (state->produced && state->inFlight == 0 && !state->finished)
        sendFinalAndClose(state);
}

void ControlClient::sendFinalAndClose(const std::shared_ptr<BulkSendState>& state) {
    std::optional<Bytes> last;
    try {
        last = state->finalize();
    } catch (const std::exception& error) {
        state->fail(error.what());
        return;
    }
    if (last) {
        state->channel->sendControl(*last, true);
        state->report(std::nullopt);
    } else {
        state->report(std::nullopt);
        state->channel->close();
    }
}

void ControlClient::acceptTransfer(const Endpoint& endpoint, const std::string& transferId,
                                   std::shared_ptr<FileReceiver> receiver, std::int64_t fileCount,
                                   BulkCompletion completion) {
    auto state = std::make_shared<BulkDownloadState>();
    state->lifeline = ContextLifeline::to(strand_);
    state->receiver = std::move(receiver);
    state->transferId = transferId;
    state->fileCount = fileCount;
    state->completion = std::move(completion);
    state->bulkToken = DeviceIdentifier::base64URLEncode(secureRandomBytes(32));
    send(MessageType::transferResponse,
         TransferResponsePayload::accepted(transferId, state->receiver->resumeOffsets(),
                                           state->bulkToken));
    std::weak_ptr<ControlClient> weak = weak_from_this();
    openBulkLink(
        endpoint, [state](std::shared_ptr<ControlChannel> channel) { state->channel = channel; },
        [weak, state](ControlChannel::Event& event) {
            if (auto self = weak.lock())
                self->bulkDownloadEvent(state, event);
        },
        [state](const std::string& reason) { state->fail(reason); });
}

void ControlClient::bulkDownloadEvent(const std::shared_ptr<BulkDownloadState>& state,
                                      ControlChannel::Event& event) {
    if (std::holds_alternative<ControlChannel::Ready>(event)) {
        sendHello(*state->channel, ChannelRole::bulk, state->bulkToken, BulkDirection::download);
    } else if (auto* frame = std::get_if<Frame>(&event)) {
        if (!state->finished)
            bulkDownloadFrame(state, *frame);
    } else {
        if (const auto* failed = std::get_if<ControlChannel::Failed>(&event)) {
            if (!state->finished)
                state->fail(failed->reason);
            releaseLater(state);
            return;
        }
        // Whether every file arrived is known once the work queued before the
        // end has run.
        afterFileWork(state, [state] {
            if (state->completed >= state->fileCount)
                state->report(std::nullopt);
            else if (!state->finished)
                state->fail(closedEarly);
        });
        releaseLater(state);
    }
}

void ControlClient::afterFileWork(const std::shared_ptr<BulkDownloadState>& state,
                                  std::function<void()> then) {
    state->work.post(state->transferId,
                     [weak = weak_from_this(), state, then = std::move(then)]() mutable {
                         if (!weak.expired())
                             state->lifeline->post(std::move(then));
                     });
}

void ControlClient::bulkDownloadFrame(const std::shared_ptr<BulkDownloadState>& state,
                                      Frame& frame) {
    try {
        if (frame.type == FrameType::bulk) {
            // Checked here; written from the frame's own buffer, which then
            // goes back for the next frame.
            const auto size =
                static_cast<std::int64_t>(BulkChunk::view(frame.payload).bytes.size());
            if (state->backlog.fetch_add(size) + size > BulkDownloadState::backlogHigh &&
                !state->held.exchange(true))
                state->channel->holdReading(true);
            auto channel = state->channel;
            state->work.post(state->transferId, [weak = weak_from_this(), state, channel, size,
                                                 payload = std::move(frame.payload)]() mutable {
                std::optional<std::string> error;
                try {
                    // After a failure the receiver is suspended
                    // and refuses the rest.
                    state->receiver->write(BulkChunk::view(payload));
                } catch (const std::exception& e) {
                    error = e.what();
                }
                PayloadBuffers::give(std::move(payload));
                if (state->backlog.fetch_sub(size) - size <= BulkDownloadState::backlogLow &&
                    state->held.exchange(false))
                    channel->holdReading(false);
                if (error && !weak.expired())
                    state->lifeline->post([state, error] { state->fail(*error); });
            });
            return;
        }
        if (frame.type != FrameType::control)
            return;
        const auto decoded = ControlMessage::peek(frame.payload);
        if (decoded.envelope.type != MessageType::transferComplete)
            return;
        const auto complete = ControlMessage::payload<TransferCompletePayload>(decoded);
        // Checked behind the file's queued writes; the answer comes back here.
        state->work.post(state->transferId, [weak = weak_from_this(), state, complete] {
            std::optional<std::string> error;
            try {
                state->receiver->finish(complete.fileIndex, complete.sha256);
            } catch (const std::exception& e) {
                error = e.what();
            }
            if (weak.expired())
                return;
            state->lifeline->post([state, error] {
                if (state->finished)
                    return;
                if (error) {
                    state->fail(*error);
                    return;
                }
                if (++state->completed >= state->fileCount) {
                    state->report(std::nullopt);
                    if (state->channel)
                        state->channel->close();
                }
            });
        });
    } catch (const std::exception& error) {
        state->fail(error.what());
    }
}

}  // namespace quorveline
