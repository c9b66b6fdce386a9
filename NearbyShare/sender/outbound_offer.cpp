// The offer half of the sending connection: the introduction, the receiver's
// answer, and the link or the file chunks that follow it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/proto/offline_wire_formats.pb.h"
#include "NearbyShare/proto/wire_format.pb.h"
#include "NearbyShare/sender/outbound_nearby_connection.h"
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

void OutboundNearbyConnection::sendNextFileChunk() {
    // Two chunks may wait in the transport: the next one is read and sealed
    // while the kernel still takes the previous, so sealing and sending overlap.
    while (!cancelled_ && !connectionClosed_ && chunksInTransport_ < maxChunksInTransport) {
        if (!sendOneFileChunk())
            return;
    }
}

bool OutboundNearbyConnection::sendOneFileChunk() {
    if (!currentTransfer_ || currentTransfer_->complete) {
        if (currentTransfer_ && currentTransfer_->handle.isOpen())
            currentTransfer_->handle.close("file sent");
        if (queue_.empty()) {
            reportFinished();
            sendDisconnectionAndDisconnect();
            return false;
        }
        currentTransfer_ = std::move(queue_.front());
        queue_.erase(queue_.begin());
    }
    OutgoingFile& file = *currentTransfer_;

    if (!chunkFrame_)
        chunkFrame_ = std::make_unique<nc::OfflineFrame>();
    nc::OfflineFrame& frame = *chunkFrame_;
    frame.set_version(nc::OfflineFrame::V1);
    auto* v1 = frame.mutable_v1();
    v1->set_type(nc::V1Frame::PAYLOAD_TRANSFER);
    auto* transfer = v1->mutable_payload_transfer();
    transfer->set_packet_type(nc::PayloadTransferFrame::DATA);
    auto* header = transfer->mutable_payload_header();
    header->set_id(file.payloadId);
    header->set_type(nc::PayloadTransferFrame::PayloadHeader::FILE);
    header->set_total_size(file.totalBytes);
    header->set_is_sensitive(false);
    auto* chunk = transfer->mutable_payload_chunk();

    // Runs once the transport took this chunk's last frame. It may run inside
    // the send itself when the stream is already gone, so nothing of this call
    // is used after the send.
    std::weak_ptr<NearbyConnection> weak = weak_from_this();
    auto taken = [weak] {
        auto self = std::static_pointer_cast<OutboundNearbyConnection>(weak.lock());
        if (!self)
            return;
        --self->chunksInTransport_;
        try {
            self->sendNextFileChunk();
        } catch (...) {
            self->failWithCurrentException();
        }
    };

    // The last-chunk frame: the same header, no body.
    nc::OfflineFrame last;
    last.set_version(nc::OfflineFrame::V1);
    last.mutable_v1()->set_type(nc::V1Frame::PAYLOAD_TRANSFER);
    auto* lastTransfer = last.mutable_v1()->mutable_payload_transfer();
    lastTransfer->set_packet_type(nc::PayloadTransferFrame::DATA);
    *lastTransfer->mutable_payload_header() = *header;
    lastTransfer->mutable_payload_chunk()->set_flags(offerLastChunkFlag);
    lastTransfer->mutable_payload_chunk()->set_offset(file.totalBytes);

    if (file.totalBytes == 0) {
        // An empty file is its last-chunk frame alone.
        file.complete = true;
        ++chunksInTransport_;
        encryptAndSendOfflineFrame(last, taken);
        return true;
    }

    // Never past the announced size: a file that grew since the introduction
    // sends what was announced.
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(chunkBytes, file.totalBytes - file.currentOffset));
    // Read straight into the frame's body: one copy of the chunk less.
    std::string& body = *chunk->mutable_body();
    body.resize(wanted);
    ssize_t n = 0;
    do {
        n = ::read(file.handle.get(), body.data(), wanted);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        throwFileError("Cannot read", file.path);
    if (n == 0)
        throw NearbyError::inputOutput("File " + file.path.filename().string() +
                                       " ended before its announced size");
    const auto count = static_cast<std::size_t>(n);
    body.resize(count);
    chunk->set_flags(0);
    chunk->set_offset(file.currentOffset);
    file.currentOffset += static_cast<std::int64_t>(count);
    file.complete = file.currentOffset == file.totalBytes;
    totalBytesSent_ += static_cast<std::int64_t>(count);
    const double fraction =
        static_cast<double>(totalBytesSent_) / static_cast<double>(totalBytesToSend_);
    report([&](auto& d) { d.outboundConnectionProgress(*this, fraction); });

    ++chunksInTransport_;
    if (file.complete) {
        encryptAndSendOfflineFrame(frame);
        encryptAndSendOfflineFrame(last, taken);
    } else {
        encryptAndSendOfflineFrame(frame, taken);
    }
    return true;
}

}  // namespace quorveline::nearby
