/*
 * Each end keeps its inbox, waiting read and peer-ended flag on its own strand, and start,
 * readSome, write and cancel post their work there, so no handler runs inside the call that passed
 * it. A write hops to the peer's strand, fills the inbox there and calls serveRead, the one place
 * where reads complete. The cancelled flag can also be read from other threads, hence its mutex.
 */
#include "fakes/pipe_connection.h"

#include <asio/error.hpp>
#include <asio/post.hpp>

namespace quorveline::testing {

std::pair<std::shared_ptr<PipeConnection>, std::shared_ptr<PipeConnection>>
PipeConnection::makePair(asio::io_context& io, Options firstOptions, Options secondOptions) {
    std::shared_ptr<PipeConnection> a(new PipeConnection(io, std::move(firstOptions)));
    std::shared_ptr<PipeConnection> b(new PipeConnection(io, std::move(secondOptions)));
    // The ends hold each other weakly, so the pair is no ownership cycle; the test must keep both
    // alive for bytes to arrive.
    a->peer_ = b;
    b->peer_ = a;
    return {a, b};
}

bool PipeConnection::cancelled() const {
    std::lock_guard lock(flagMutex_);
    return cancelledFlag_;
}

void PipeConnection::start(CompletionHandler onReady) {
    asio::post(strand_, [self = shared_from_this(), onReady = std::move(onReady)] {
        onReady(self->cancelled() ? std::error_code(asio::error::operation_aborted)
                                  : self->options_.startError);
    });
}

void PipeConnection::readSome(std::span<std::uint8_t> buffer, ReadHandler handler) {
    asio::post(strand_, [self = shared_from_this(), buffer, handler = std::move(handler)] {
        // One read may wait at a time: a second would replace the first, whose handler would then
        // not be called. The caller keeps the buffer's memory valid until the handler runs.
        self->pendingRead_.emplace(buffer, handler);
        self->serveRead();
    });
}

void PipeConnection::serveRead() {
    if (!pendingRead_)
        return;
    auto [buffer, handler] = std::move(*pendingRead_);
    // The order of the checks matters: cancelling wins over buffered bytes, and buffered bytes win
    // over the peer's end, so what was sent before the peer closed is read before eof.
    if (cancelled()) {
        pendingRead_.reset();
        handler(asio::error::operation_aborted, 0);
        return;
    }
    if (!inbox_.empty()) {
        // Moving the pair out leaves the optional engaged; without the reset the next delivery
        // would serve an emptied handler.
        pendingRead_.reset();
        // With 10 bytes waiting, a buffer of 4 and maxChunk 1, one byte is handed over and 9 stay
        // for later reads.
        const std::size_t count = std::min({buffer.size(), inbox_.size(), options_.maxChunk});
        std::copy_n(inbox_.begin(), count, buffer.begin());
        inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(count));
        handler({}, count);
        return;
    }
    if (peerEnded_) {
        pendingRead_.reset();
        handler(asio::error::eof, 0);
        return;
    }
    pendingRead_.emplace(buffer, std::move(handler));
}

void PipeConnection::write(std::shared_ptr<const Bytes> bytes, CompletionHandler handler) {
    asio::post(strand_, [self = shared_from_this(), bytes, handler = std::move(handler)] {
        if (self->cancelled()) {
            if (handler)
                handler(asio::error::operation_aborted);
            return;
        }
        if (auto peer = self->peer_.lock()) {
            // The write reports success once the bytes are queued for the peer, not when they are
            // read.
            asio::post(peer->strand_, [peer, bytes] { peer->deliver(*bytes); });
        }
        if (handler)
            handler({});
    });
}

void PipeConnection::deliver(Bytes bytes) {
    inbox_.insert(inbox_.end(), bytes.begin(), bytes.end());
    serveRead();
}

void PipeConnection::cancel() {
    asio::post(strand_, [self = shared_from_this()] {
        {
            std::lock_guard lock(self->flagMutex_);
            // A repeated cancel stops here, so the peer is told of the end once.
            if (self->cancelledFlag_)
                return;
            self->cancelledFlag_ = true;
        }
        self->serveRead();
        if (auto peer = self->peer_.lock())
            asio::post(peer->strand_, [peer] { peer->peerEnded(); });
    });
}

void PipeConnection::peerEnded() {
    peerEnded_ = true;
    serveRead();
}

}  // namespace quorveline::testing
