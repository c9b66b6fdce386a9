// The offer half of the sending connection: the introduction, the receiver's
// answer, and the link or the file chunks that follow it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <asio/post.hpp>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/engine/message_sealer.h"
#include "NearbyShare/engine/sealing_pool.h"
#include "NearbyShare/proto/offline_wire_formats.pb.h"
#include "NearbyShare/proto/wire_format.pb.h"
#include "NearbyShare/sender/file_chunk_frame.h"
#include "NearbyShare/sender/outbound_nearby_connection.h"
#include "QuorvelineCore/crypto/crypto_error.h"
#include "QuorvelineCore/transfer/mime_types.h"

namespace quorveline::nearby {

namespace nc = location::nearby::connections;
namespace sn = sharing::nearby;

namespace {

constexpr int offerLastChunkFlag = 1;

std::string lowercaseAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

sn::FileMetadata::Type kindOfFile(const std::string& mimeType, const std::string& extension) {
    if (mimeType.starts_with("image/"))
        return sn::FileMetadata::IMAGE;
    if (mimeType.starts_with("video/"))
        return sn::FileMetadata::VIDEO;
    if (mimeType.starts_with("audio/"))
        return sn::FileMetadata::AUDIO;
    if (lowercaseAscii(extension) == "apk")
        return sn::FileMetadata::ANDROID_APP;
    return sn::FileMetadata::UNKNOWN;
}

[[noreturn]] void throwFileError(const std::string& what, const std::filesystem::path& path) {
    throw NearbyError::inputOutput(what + " " + path.filename().string() + ": " +
                                   std::strerror(errno));
}

// The frame that ends a file: its header again, flags LAST_CHUNK, no body.
nc::OfflineFrame lastChunkFrameOf(std::int64_t payloadId, std::int64_t totalBytes) {
    nc::OfflineFrame last;
    last.set_version(nc::OfflineFrame::V1);
    last.mutable_v1()->set_type(nc::V1Frame::PAYLOAD_TRANSFER);
    auto* transfer = last.mutable_v1()->mutable_payload_transfer();
    transfer->set_packet_type(nc::PayloadTransferFrame::DATA);
    auto* header = transfer->mutable_payload_header();
    header->set_id(payloadId);
    header->set_type(nc::PayloadTransferFrame::PayloadHeader::FILE);
    header->set_total_size(totalBytes);
    header->set_is_sensitive(false);
    transfer->mutable_payload_chunk()->set_flags(offerLastChunkFlag);
    transfer->mutable_payload_chunk()->set_offset(totalBytes);
    return last;
}

}  // namespace

void OutboundNearbyConnection::processPairedKeyResult(const sn::Frame& frame) {
    if (!frame.v1().has_paired_key_result())
        throw NearbyError::requiredFieldMissing("sharingNearbyFrame.v1.pairedKeyResult");

    sn::Frame introduction;
    introduction.set_version(sn::Frame::V1);
    introduction.mutable_v1()->set_type(sn::V1Frame::INTRODUCTION);
    auto* offer = introduction.mutable_v1()->mutable_introduction();
    if (isLinkTransfer()) {
        const std::string& url = items_.front().link;
        auto* text = offer->add_text_metadata();
        text->set_text_title(urlHost(url).value_or("URL"));
        text->set_type(sn::TextMetadata::URL);
        text->set_payload_id(textPayloadId_);
        text->set_size(static_cast<std::int64_t>(url.size()));
    } else {
        for (const ShareItem& item : items_) {
            if (!item.isFile())
                continue;
            const std::filesystem::path& path = *item.file;
            OutgoingFile file;
            file.path = path;
            file.handle = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            if (!file.handle.isOpen())
                throwFileError("Cannot open", path);
            struct stat status {};
            if (::fstat(file.handle.get(), &status) != 0)
                throwFileError("Cannot read the attributes of", path);
            if (!S_ISREG(status.st_mode)) {
                errno = EISDIR;
                throwFileError("Not a regular file:", path);
            }
            file.totalBytes = status.st_size;
            file.payloadId = randomInt64();

            std::string extension = path.extension().string();
            if (!extension.empty())
                extension.erase(0, 1);
            const std::string mimeType =
                MimeTypes::forExtension(extension).value_or("application/octet-stream");
            auto* meta = offer->add_file_metadata();
            meta->set_name(announcedFileName(path.filename().string()));
            meta->set_type(kindOfFile(mimeType, extension));
            meta->set_payload_id(file.payloadId);
            meta->set_size(file.totalBytes);
            meta->set_mime_type(mimeType);
            totalBytesToSend_ += file.totalBytes;
            queue_.push_back(std::move(file));
        }
    }
    sendTransferSetupFrame(introduction);
    currentState_ = State::sentIntroduction;
}

void OutboundNearbyConnection::processConsent(const sn::Frame& frame) {
    if (frame.version() != sn::Frame::V1 || frame.v1().type() != sn::V1Frame::RESPONSE)
        throw NearbyError::requiredFieldMissing("sharingNearbyFrame.v1.type==response");
    const auto status = frame.v1().has_connection_response()
                            ? frame.v1().connection_response().status()
                            : sn::ConnectionResponseFrame::UNKNOWN;
    auto decline = [&](CancellationReason reason) {
        log().info("Transfer declined by the receiver: " +
                   sn::ConnectionResponseFrame::Status_Name(status));
        reportFailure(NearbyError::canceled(reason));
        sendDisconnectionAndDisconnect();
    };
    switch (status) {
        case sn::ConnectionResponseFrame::ACCEPT:
            currentState_ = State::sendingFiles;
            report([&](auto& d) { d.outboundConnectionTransferAccepted(*this); });
            if (isLinkTransfer())
                sendURL();
            else
                sendNextFileChunk();
            return;
        case sn::ConnectionResponseFrame::NOT_ENOUGH_SPACE:
            decline(CancellationReason::notEnoughSpace);
            return;
        case sn::ConnectionResponseFrame::UNSUPPORTED_ATTACHMENT_TYPE:
            decline(CancellationReason::unsupportedType);
            return;
        case sn::ConnectionResponseFrame::TIMED_OUT:
            decline(CancellationReason::timedOut);
            return;
        default:
            decline(CancellationReason::userRejected);
            return;
    }
}

void OutboundNearbyConnection::sendURL() {
    sendBytesPayload(items_.front().link, textPayloadId_);
    reportFinished();
    sendDisconnectionAndDisconnect();
}

// One file chunk on its way through the sealing pool. The strand fills in
// everything before the job is posted and reads it back after it returned, so
// the two never touch it at once.
struct OutboundNearbyConnection::ChunkJob {
    std::optional<MessageSealer> sealer;  // a copy of the channel's, made once
    Bytes body = Bytes(chunkBytes);       // the read buffer, kept between chunks
    std::size_t length = 0;
    Bytes head;  // the data frame before its body
    std::int32_t sequence = 0;
    std::string lastFrame;  // the last-chunk frame to seal after it, if any
    std::int32_t lastSequence = 0;
    std::int32_t failAt = 0;
    OrderedFrames::Turn turn = 0;
    std::function<void()> taken;
    Bytes sealed;  // a buffer an earlier frame was written from, when there is one
    std::exception_ptr error;

    // On a sealing thread.
    void seal() {
        try {
            if (sequence == failAt)
                throw crypto::CryptoError("AES-256-CBC: falha provocada pelo teste");
            const std::size_t room = head.size() + length + lastFrame.size() + 256;
            if (sealed.capacity() < room) {
                sealed.clear();  // nothing of it to carry over
                sealed.reserve(room);
            }
            // Over whatever the buffer held before: no fill first.
            sealer->writeFrame(sequence, {head, {body.data(), length}}, sealed, 0);
            if (!lastFrame.empty()) {
                if (lastSequence == failAt)
                    throw crypto::CryptoError("AES-256-CBC: falha provocada pelo teste");
                sealer->appendFrame(lastSequence, {bytesOf(lastFrame)}, sealed);
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
};

void OutboundNearbyConnection::sendNextFileChunk() {
    while (!cancelled_ && !connectionClosed_ && !sendingStopped() &&
           chunksInFlight_ < maxChunksInFlight) {
        if (!dispatchNextChunk()) {
            // Everything is read: the transfer is over once the system took
            // the last of it.
            if (chunksInFlight_ == 0) {
                reportFinished();
                sendDisconnectionAndDisconnect();
            }
            return;
        }
    }
}

bool OutboundNearbyConnection::dispatchNextChunk() {
    if (!currentTransfer_ || currentTransfer_->complete) {
        if (currentTransfer_ && currentTransfer_->handle.isOpen())
            currentTransfer_->handle.close("file sent");
        if (queue_.empty())
            return false;
        currentTransfer_ = std::move(queue_.front());
        queue_.erase(queue_.begin());
    }
    OutgoingFile& file = *currentTransfer_;

    // Runs once the transport took this chunk's frames. It may run inside the
    // send itself when the stream is already gone, so nothing of this call is
    // used after the send.
    std::weak_ptr<NearbyConnection> weak = weak_from_this();
    auto taken = [weak] {
        auto self = std::static_pointer_cast<OutboundNearbyConnection>(weak.lock());
        if (!self)
            return;
        --self->chunksInFlight_;
        try {
            self->sendNextFileChunk();
        } catch (...) {
            self->failWithCurrentException();
        }
    };

    if (file.totalBytes == 0) {
        // An empty file is its last-chunk frame alone.
        file.complete = true;
        ++chunksInFlight_;
        encryptAndSendOfflineFrame(lastChunkFrameOf(file.payloadId, file.totalBytes), taken);
        return true;
    }

    std::shared_ptr<ChunkJob> job;
    if (spareJobs_.empty()) {
        job = std::make_shared<ChunkJob>();
    } else {
        job = std::move(spareJobs_.back());
        spareJobs_.pop_back();
    }
    // Never past the announced size: a file that grew since the introduction
    // sends what was announced.
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(chunkBytes, file.totalBytes - file.currentOffset));
    ssize_t n = 0;
    do {
        n = ::read(file.handle.get(), job->body.data(), wanted);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        throwFileError("Cannot read", file.path);
    if (n == 0)
        throw NearbyError::inputOutput("File " + file.path.filename().string() +
                                       " ended before its announced size");
    const auto count = static_cast<std::size_t>(n);
    job->length = count;
    job->head = fileChunkFrameHead(file.payloadId, file.totalBytes, file.currentOffset, count);
    file.currentOffset += static_cast<std::int64_t>(count);
    file.complete = file.currentOffset == file.totalBytes;
    job->lastFrame.clear();
    if (file.complete)
        lastChunkFrameOf(file.payloadId, file.totalBytes).SerializeToString(&job->lastFrame);
    totalBytesSent_ += static_cast<std::int64_t>(count);
    const double fraction =
        static_cast<double>(totalBytesSent_) / static_cast<double>(totalBytesToSend_);
    report([&](auto& d) { d.outboundConnectionProgress(*this, fraction); });

    // Numbers and the turn are taken together, so the order of the turns is
    // the order of the numbers.
    job->sequence = channel_->reserveSendSequence();
    job->lastSequence = file.complete ? channel_->reserveSendSequence() : 0;
    job->turn = takeSendTurn();
    job->failAt = failSealingAt_;
    job->taken = taken;
    job->sealed = takeSendBuffer();
    if (!job->sealer)
        job->sealer.emplace(channel_->sealer().copy());
    ++chunksInFlight_;
    postSealingWork([job, weak, strand = strand()] {
        job->seal();
        asio::post(strand, [job, weak] {
            if (auto self = std::static_pointer_cast<OutboundNearbyConnection>(weak.lock()))
                self->chunkSealed(job);
        });
    });
    return true;
}

void OutboundNearbyConnection::chunkSealed(const std::shared_ptr<ChunkJob>& job) {
    auto taken = std::move(job->taken);
    job->taken = nullptr;
    const std::exception_ptr error = std::exchange(job->error, nullptr);
    Bytes sealed = std::move(job->sealed);
    job->sealed = Bytes();
    const OrderedFrames::Turn turn = job->turn;
    spareJobs_.push_back(job);
    if (!error) {
        sendInTurn(turn, std::move(sealed), std::move(taken));
        return;
    }
    // A frame that never goes out leaves a gap in the numbers the receiver
    // would stop at: nothing more is written, and the transfer ends in its
    // failure report.
    --chunksInFlight_;
    stopSending();
    try {
        std::rethrow_exception(error);
    } catch (...) {
        failWithCurrentException();
    }
}

}  // namespace quorveline::nearby
