// The offer half of the receiving connection: the introduction, the user's
// consent and the payloads that follow it.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/engine/payload_chunk_view.h"
#include "NearbyShare/proto/offline_wire_formats.pb.h"
#include "NearbyShare/proto/wire_format.pb.h"
#include "NearbyShare/receiver/download_folder.h"
#include "NearbyShare/receiver/inbound_nearby_connection.h"
#include "NearbyShare/receiver/offer_files.h"
#include "NearbyShare/receiver/shared_link.h"
#include "QuorvelineCore/common/context_lifeline.h"
#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/transfer/file_names.h"

namespace quorveline::nearby {

namespace nc = location::nearby::connections;
namespace sn = sharing::nearby;

namespace {

// Tested only on chunks with an empty body: processFileChunk returns before it looks at the flags
// when a chunk brings bytes.
constexpr int lastChunkFlag = 1;

// An offer that is taken apart before anyone is asked: several entries under
// one payload id, or a negative size, cannot be received soundly.
bool offerIsMalformed(const sn::IntroductionFrame& introduction) {
    // One set serves both loops, so a file and a text may not share an id either: a file with id 7
    // followed by a text with id 7 fails the second insert and the offer counts as malformed.
    std::set<std::int64_t> ids;
    for (const auto& file : introduction.file_metadata()) {
        if (file.size() < 0 || !ids.insert(file.payload_id()).second)
            return true;
    }
    for (const auto& text : introduction.text_metadata()) {
        if (text.size() < 0 || !ids.insert(text.payload_id()).second)
            return true;
    }
    return false;
}

}  // namespace

// Names a received text after the moment it was offered, in local time, as in "2024-03-05
// 14.07.09.txt". The clock comes from the options, so a test can fix the name, and localtime_r
// fills a local struct instead of one shared between threads.
std::string InboundNearbyConnection::textFileName() const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(options_.clock->now());
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S.txt", &local);
    return text;
}

// Sorts the offer into one of three ends: files or a single text become entries of files_ and go
// through startOffer, which finds names before the user is asked; a link goes straight to
// askForConsent; anything else is rejected. A frame without an introduction throws before the
// state has changed.
void InboundNearbyConnection::processIntroductionFrame(const sn::Frame& frame) {
    if (!frame.v1().has_introduction())
        throw NearbyError::requiredFieldMissing("shareNearbyFrame.v1.introduction");
    // Set before the names are looked up on the disk, so a decline that comes in that gap already
    // finds an offer waiting and is applied.
    currentState_ = State::waitingForUserConsent;
    // However long the user takes, the offer is made.
    leaveHandshake(true);
    const auto& introduction = frame.v1().introduction();
    if (offerIsMalformed(introduction)) {
        logFolded(log(), "quickshare.oferta-malformada",
                  "Offer with repeated payload ids or negative sizes declined", LogLevel::info,
                  "ofertas malformadas");
        rejectTransfer(sn::ConnectionResponseFrame::UNSUPPORTED_ATTACHMENT_TYPE);
        return;
    }

    if (!introduction.file_metadata().empty() && introduction.text_metadata().empty()) {
        for (const auto& offered : introduction.file_metadata()) {
            IncomingFile file;
            // The peer chose this name, and reportProgress joins names to the downloads path,
            // where an absolute path would replace the folder. That is why it is sanitized before
            // it is stored anywhere.
            file.name = FilenameSanitizer::sanitize(offered.name());
            file.meta = FileMetadata{file.name, offered.size(), offered.mime_type()};
            file.payloadId = offered.payload_id();
            // The position in files_ is how the disk jobs and OfferFiles refer to a file, so
            // entries must not be reordered or removed while jobs may still be queued.
            files_.push_back(std::move(file));
        }
        startOffer();
        return;
    }
    // An introduction with no entries at all ends here too.
    if (introduction.text_metadata_size() != 1) {
        rejectTransfer(sn::ConnectionResponseFrame::UNSUPPORTED_ATTACHMENT_TYPE);
        return;
    }
    const auto& text = introduction.text_metadata(0);
    // An unset type would read as the enum's default value, so its presence is checked before the
    // switch relies on it.
    if (!text.has_type()) {
        rejectTransfer(sn::ConnectionResponseFrame::UNSUPPORTED_ATTACHMENT_TYPE);
        return;
    }
    switch (text.type()) {
        case sn::TextMetadata::TEXT: {
            IncomingFile file;
            file.name = textFileName();
            file.meta = FileMetadata{file.name, text.size(), "text/plain"};
            file.payloadId = text.payload_id();
            // Lets processBytesPayload take the text at whatever length it arrives, without
            // holding it to the announced size.
            file.isText = true;
            files_.push_back(std::move(file));
            startOffer();
            return;
        }
        case sn::TextMetadata::URL: {
            // A link gets no entry in files_ and no disk queue. acceptTransfer and
            // handleConnectionClosure see the missing queue and skip the disk work.
            linkPayloadId_ = text.payload_id();
            TransferMetadata metadata;
            metadata.id = id();
            metadata.pinCode = pinCode_;
            metadata.textDescription = text.text_title();
            askForConsent(std::move(metadata));
            return;
        }
        default:
            rejectTransfer(sn::ConnectionResponseFrame::UNSUPPORTED_ATTACHMENT_TYPE);
            return;
    }
}

// Expects files_ to be filled. The four shared objects must exist before the first onDisk, because
// each job captures them. The names are copied out since files_ belongs to the strand and the job
// runs elsewhere.
void InboundNearbyConnection::startOffer() {
    offerFiles_ = std::make_shared<OfferFiles>(options_.downloads, options_.syncPart);
    diskQueue_ = DiskQueue::create(options_.diskWork);
    diskRun_ = std::make_shared<DiskRun>();
    lifeline_ = ContextLifeline::to(strand());
    std::vector<std::string> offered;
    offered.reserve(files_.size());
    for (const auto& file : files_)
        offered.push_back(file.name);
    // The pattern of every disk job here: the outer function runs on the disk queue and touches
    // only OfferFiles, and the function it returns runs on the strand and may touch the
    // connection.
    onDisk(0, [offered = std::move(offered)](OfferFiles& files) -> AfterDisk {
        return [names = files.freeNames(offered)](InboundNearbyConnection& self) {
            self.askWithNames(names);
        };
    });
}

// Names come back in the order of files_ and are matched by index, so a differing count, as after
// reportEnd has emptied files_, must stop here.
void InboundNearbyConnection::askWithNames(const std::vector<std::string>& names) {
    if (connectionClosed_ || names.size() != files_.size())
        return;
    TransferMetadata metadata;
    metadata.id = id();
    metadata.pinCode = pinCode_;
    metadata.files.reserve(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
        files_[i].name = names[i];
        files_[i].meta.name = names[i];
        metadata.files.push_back(files_[i].meta);
    }
    askForConsent(std::move(metadata));
}

// Sends a job to the disk queue and its result back to the strand. The way back is taken even when
// the job was skipped or threw, so each cost added here is taken off again by diskJobDone while
// the connection lives.
void InboundNearbyConnection::onDisk(std::int64_t cost, std::function<AfterDisk(OfferFiles&)> job,
                                     bool evenAfterFailure) {
    // With jobs at the minimum of 16 KiB, 512 of them make exactly 8 MiB and reading goes on; the
    // 513th passes the limit and pauses it. Reading resumes once 257 are done and 256 remain,
    // which is 4 MiB.
    diskBacklog_ += cost;
    if (diskBacklog_ > diskBacklogHigh)
        holdReadingForWork(true);
    // Weak, so queued jobs do not keep the connection alive. What a job needs on the disk side is
    // captured as shared pointers and outlives the connection if it must.
    std::weak_ptr<NearbyConnection> weak = weak_from_this();
    diskQueue_->post([weak, cost, evenAfterFailure, job = std::move(job), files = offerFiles_,
                      run = diskRun_, lifeline = lifeline_] {
        AfterDisk after;
        if (evenAfterFailure || (!run->failed && !run->abandoned)) {
            try {
                after = job(*files);
            } catch (const std::exception& e) {
                // Set on the disk side, before the strand hears of the error, so jobs already
                // queued behind this one are left out at once.
                run->failed = true;
                after = [what = std::string(e.what())](InboundNearbyConnection& self) {
                    self.diskFailed(what);
                };
            }
        }
        lifeline->post([weak, cost, after = std::move(after)] {
            auto self = std::static_pointer_cast<InboundNearbyConnection>(weak.lock());
            if (!self)
                return;
            // The backlog is settled before the follow-up runs, since that may disconnect or queue
            // further work.
            self->diskJobDone(cost);
            if (after)
                after(*self);
        });
    });
}

// Between the two limits nothing changes, which keeps reading from being switched on and off with
// every job.
void InboundNearbyConnection::diskJobDone(std::int64_t cost) {
    diskBacklog_ -= cost;
    if (diskBacklog_ <= diskBacklogLow)
        holdReadingForWork(false);
}

// The error is recorded before disconnecting so that it is there when the end is reported. Its
// text may contain a name the peer chose, hence the escaping for the log.
void InboundNearbyConnection::diskFailed(const std::string& what) {
    const NearbyError error = NearbyError::inputOutput(what);
    recordError(error);
    log().error(std::string("Error ") + escapePeerText(error.what()));
    disconnect();
}

// The timer starts before the application is asked, so time spent waiting for its thread counts
// against the user's. If the delegate is gone nobody answers, and the timeout declines the offer.
void InboundNearbyConnection::askForConsent(TransferMetadata metadata) {
    armConsentTimer();
    auto self = std::static_pointer_cast<InboundNearbyConnection>(shared_from_this());
    auto delegate = delegate_;
    RemoteDeviceInfo device = remoteDeviceInfo_.value_or(RemoteDeviceInfo{});
    // The offer may name tens of thousands of files: once the application has
    // taken its copy, the metadata goes back to be freed here, off its thread.
    options_.appPoster(
        [self, delegate, metadata = std::move(metadata), device = std::move(device)]() mutable {
            if (auto target = delegate.lock())
                target->obtainUserConsent(metadata, device, *self);
            asio::post(self->strand(), [spent = std::move(metadata)] {});
        });
}

void InboundNearbyConnection::armConsentTimer() {
    consentDeadline_ = options_.clock->uptime() + options_.consentTimeout;
    auto timer = std::make_shared<asio::steady_timer>(strand());
    consentTimer_ = timer;
    checkConsentDeadline();
}

// Checks once and arms the next check, until the offer is answered, the state changes or the
// deadline passes.
void InboundNearbyConnection::checkConsentDeadline() {
    auto timer = std::static_pointer_cast<asio::steady_timer>(consentTimer_);
    if (!timer || currentState_ != State::waitingForUserConsent || consentAnswered_)
        return;
    if (options_.clock->uptime() >= consentDeadline_) {
        // Marked as answered before rejecting, so an answer from the user already on its way to
        // the strand is ignored by applyConsent.
        consentAnswered_ = true;
        log().info("Consent timed out");
        rejectTransfer(sn::ConnectionResponseFrame::TIMED_OUT);
        return;
    }
    // A weak pointer, so a pending wait does not keep a finished connection alive. A cancelled
    // wait arrives with an error and ends the polling.
    std::weak_ptr<NearbyConnection> weak = shared_from_this();
    timer->expires_after(options_.consentPollInterval);
    timer->async_wait([weak](const asio::error_code& error) {
        if (error)
            return;
        if (auto self = std::static_pointer_cast<InboundNearbyConnection>(weak.lock()))
            self->checkConsentDeadline();
    });
}

// Only posts to the strand, where applyConsent decides whether the answer still counts; the caller
// does not learn whether it did.
void InboundNearbyConnection::submitUserConsent(bool accepted) {
    auto self = std::static_pointer_cast<InboundNearbyConnection>(shared_from_this());
    asio::post(strand(), [self, accepted] { self->applyConsent(accepted); });
}

void InboundNearbyConnection::declineIfWaiting() {
    submitUserConsent(false);
}

// User, declineIfWaiting and timeout compete for one answer. As this and the timeout check both
// run on the strand, the first to set consentAnswered_ wins and the others return without effect.
void InboundNearbyConnection::applyConsent(bool accepted) {
    if (currentState_ != State::waitingForUserConsent || consentAnswered_ || connectionClosed_)
        return;
    consentAnswered_ = true;
    if (auto timer = std::static_pointer_cast<asio::steady_timer>(consentTimer_))
        timer->cancel();
    if (accepted)
        acceptTransfer();
    else
        rejectTransfer(sn::ConnectionResponseFrame::REJECT);
}

// The acceptance is not sent yet: the names shown to the user are first taken on the disk, and
// acceptWithNames answers the peer afterwards. Until then the state remains waitingForUserConsent,
// so a payload sent early is still refused.
void InboundNearbyConnection::acceptTransfer() {
    if (!diskQueue_) {
        // For a link files_ is empty as well, so the empty list passes the count check.
        acceptWithNames({});
        return;
    }
    std::vector<std::string> shown;
    shown.reserve(files_.size());
    for (const auto& file : files_)
        shown.push_back(file.name);
    onDisk(0, [shown = std::move(shown)](OfferFiles& files) -> AfterDisk {
        return [names = files.holdNames(shown)](InboundNearbyConnection& self) {
            self.acceptWithNames(names);
        };
    });
}

// Reached from a handler posted to the strand as well as directly, so exceptions are caught here
// and turned into a recorded error and a disconnect.
void InboundNearbyConnection::acceptWithNames(const std::vector<std::string>& names) {
    if (connectionClosed_ || names.size() != files_.size())
        return;
    try {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            // The name held may differ from the one shown; progress reports use the held one from
            // here on.
            files_[i].name = names[i];
            reportProgress(files_[i]);
        }
        sn::Frame response;
        response.set_version(sn::Frame::V1);
        response.mutable_v1()->set_type(sn::V1Frame::RESPONSE);
        response.mutable_v1()->mutable_connection_response()->set_status(
            sn::ConnectionResponseFrame::ACCEPT);
        // Changed before the response is sent, so the payloads it invites find the state they
        // require.
        currentState_ = State::receivingFiles;
        // Accepted: its payloads are the user's to take, up to the engine's limits.
        releaseHoldings();
        sendTransferSetupFrame(response);
    } catch (...) {
        recordError(errorFromCurrentException());
        disconnect();
    }
}

// Tells the peer why and then ends the connection. It runs from timer and posted handlers too, so
// a failure to send is logged and leads to a plain disconnect instead of leaving the handler.
void InboundNearbyConnection::rejectTransfer(int status) {
    try {
        sn::Frame response;
        response.set_version(sn::Frame::V1);
        response.mutable_v1()->set_type(sn::V1Frame::RESPONSE);
        response.mutable_v1()->mutable_connection_response()->set_status(
            static_cast<sn::ConnectionResponseFrame::Status>(status));
        sendTransferSetupFrame(response);
        sendDisconnectionAndDisconnect();
    } catch (const std::exception& e) {
        log().error(std::string("Error ") + e.what());
        disconnect();
    }
}

// Files already whole are passed over, so more data for a completed payload is treated like an
// unknown id: processFileChunk throws, and processBytesPayload returns false.
InboundNearbyConnection::IncomingFile* InboundNearbyConnection::findFile(std::int64_t payloadId) {
    for (auto& file : files_) {
        if (file.payloadId == payloadId && !file.whole)
            return &file;
    }
    return nullptr;
}

// `file` must be an element of files_, because its index is worked out from its address. The index
// goes into the job, not the reference, since files_ may be emptied before the result returns.
template <class Buffer>
void InboundNearbyConnection::writeOnDisk(IncomingFile& file, Buffer bytes) {
    const auto index = static_cast<std::size_t>(&file - files_.data());
    const auto size = static_cast<std::int64_t>(bytes.size());
    // Counted on receipt, not when written, so the offset check for the next chunk holds while the
    // disk lags behind.
    file.bytesTransferred += size;
    // The backlog counts what the job keeps until it ran: a chunk's whole
    // frame when the body went along in it, however small the body.
    const auto held = static_cast<std::int64_t>(bytes.capacity());
    // A 1,000-byte body in a small buffer still counts as 16,384, while one in a 512 KiB buffer
    // counts as 524,288. The capacity has to be read before the buffer is moved into the job.
    onDisk(std::max(held, diskJobBytes),
           [index, bytes = std::move(bytes)](OfferFiles& files) -> AfterDisk {
               files.write(index, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size()));
               return [index, size = static_cast<std::int64_t>(bytes.size())](
                          InboundNearbyConnection& self) { self.fileWritten(index, size); };
           });
}

void InboundNearbyConnection::fileWritten(std::size_t file, std::int64_t bytes) {
    if (file >= files_.size())
        return;
    files_[file].bytesWritten += bytes;
    reportProgress(files_[file]);
}

// Reports bytes on the disk, not bytes received. A file can therefore show its full size with
// `finished` still false, until its folder has been synced.
void InboundNearbyConnection::reportProgress(const IncomingFile& file) {
    if (options_.progress) {
        options_.progress(ReceiveProgress{id(), options_.downloads / file.name, file.bytesWritten,
                                          file.meta.size, file.finished});
    }
}

// Queued behind the file's writes, so it runs after them. If one of them failed, this job is left
// out and the file is not placed.
void InboundNearbyConnection::completeFile(IncomingFile& file) {
    file.whole = true;
    const auto index = static_cast<std::size_t>(&file - files_.data());
    // Only whole and synced does the file appear under its name; it counts
    // as saved once the folder is synced too, for several files at once when
    // more of them are on their way. (The queue runs the job: it is there.)
    onDisk(diskJobBytes, [index, queue = diskQueue_.get()](OfferFiles& files) -> AfterDisk {
        files.place(index);
        // A file left unsynced here is picked up by the syncPlaced of a later completion or of the
        // closure. Of three small files queued together and below the limit, the first two return
        // nothing and the third syncs and reports all three.
        if (files.placedUnsynced() < OfferFiles::placedPerFolderSync && queue->waiting() > 0)
            return nullptr;
        // The capture is evaluated on the disk queue, so the sync happens there; only the list of
        // saved files travels to the strand.
        return
            [saved = files.syncPlaced()](InboundNearbyConnection& self) { self.filesSaved(saved); };
    });
}

// Marks files as finished under their final names and ends the connection once no file is
// outstanding.
void InboundNearbyConnection::filesSaved(
    const std::vector<std::pair<std::size_t, std::string>>& saved) {
    for (const auto& [file, name] : saved) {
        if (file >= files_.size())
            continue;
        files_[file].name = name;
        files_[file].finished = true;
        reportProgress(files_[file]);
    }
    const bool allDone =
        std::all_of(files_.begin(), files_.end(), [](const IncomingFile& f) { return f.finished; });
    // When every file was finished before, as when the closure finds nothing newly placed, `saved`
    // is empty and the disconnection is not sent again.
    if (allDone && !saved.empty())
        sendDisconnectionAndDisconnect();
}

// Checks a chunk fully before any of it is queued for the disk: known file, accepted transfer,
// exact offset, room left in the announced size. A violation throws a protocol error.
void InboundNearbyConnection::processFileChunk(const PayloadChunkView& chunk) {
    const std::int64_t payloadId = chunk.header.id();
    IncomingFile* file = findFile(payloadId);
    if (!file)
        throw NearbyError::protocol("File payload ID " + std::to_string(payloadId) +
                                    " is not known");
    if (currentState_ != State::receivingFiles)
        throw NearbyError::protocol("Payload " + std::to_string(payloadId) +
                                    " arrived before the transfer was accepted");
    // Chunks must follow each other without gap or overlap: after 1,000 bytes the next offset must
    // be 1,000, so a repeated chunk is refused as well.
    if (*chunk.offset != file->bytesTransferred) {
        throw NearbyError::protocol("Invalid offset into file " + std::to_string(*chunk.offset) +
                                    ", expected " + std::to_string(file->bytesTransferred));
    }
    const auto body = chunk.body;
    // With 900 of 1,000 bytes received, a body of 200 would make 1,100 and is refused whole.
    if (file->bytesTransferred + static_cast<std::int64_t>(body.size()) > file->meta.size)
        throw NearbyError::protocol("Transferred file size exceeds previously specified value");
    // A chunk with a body never completes the file, even if it brings the last byte; that takes a
    // following empty chunk with the last-chunk flag.
    if (!body.empty()) {
        // The body goes to the disk where it was received and decrypted.
        writeOnDisk(*file, keepReceived(body));
        return;
    }
    if ((*chunk.flags & lastChunkFlag) == 0)
        return;
    // An empty file passes with 0 of 0 bytes and is completed without any write.
    if (file->bytesTransferred != file->meta.size) {
        throw NearbyError::protocol("File ended short of its size (" +
                                    std::to_string(file->bytesTransferred) + " of " +
                                    std::to_string(file->meta.size) + " bytes)");
    }
    completeFile(*file);
}

// Takes payloads that arrive in one piece: the offered link, a text or a whole file. False means
// the id belongs to nothing offered or still open, and leaves the payload to the caller.
bool InboundNearbyConnection::processBytesPayload(Bytes&& payload, std::int64_t payloadId) {
    if (linkPayloadId_ && *linkPayloadId_ == payloadId) {
        if (currentState_ != State::receivingFiles)
            throw NearbyError::protocol("Payload " + std::to_string(payloadId) +
                                        " arrived before the transfer was accepted");
        // Cleared so that a second payload with this id no longer counts as the link.
        linkPayloadId_.reset();
        const std::string text(payload.begin(), payload.end());
        // Only what openableLink accepts reaches the opener, on the application's side and with
        // copies of its own. Anything else is logged, escaped and cut to 200 bytes.
        if (auto link = openableLink(text); link && options_.linkOpener) {
            options_.appPoster([opener = options_.linkOpener, url = *link] { opener(url); });
        } else {
            log().info("Shared link not opened: " + escapePeerText(text.substr(0, 200)));
        }
        sendDisconnectionAndDisconnect();
        return true;
    }
    IncomingFile* file = findFile(payloadId);
    if (!file)
        return false;
    if (currentState_ != State::receivingFiles)
        throw NearbyError::protocol("Payload " + std::to_string(payloadId) +
                                    " arrived before the transfer was accepted");
    // A file sent this way must come whole: the exact size announced, and no chunks of it received
    // before.
    if (!file->isText && (file->bytesTransferred != 0 ||
                          static_cast<std::int64_t>(payload.size()) != file->meta.size)) {
        throw NearbyError::protocol("Byte payload of file " + std::to_string(payloadId) +
                                    " does not match its size");
    }
    if (!payload.empty())
        writeOnDisk(*file, std::move(payload));
    completeFile(*file);
    return true;
}

// Ends the offer in whatever state it is. Without a disk queue, as for a link or an offer never
// made, the end is told at once; otherwise a last job tidies the files first, and runs even after
// an earlier job failed.
void InboundNearbyConnection::handleConnectionClosure() {
    logUntilOffer(closedLines, LogLevel::info, "Connection closed");
    currentState_ = State::disconnected;
    leaveHandshake(false);
    if (auto timer = std::static_pointer_cast<asio::steady_timer>(consentTimer_))
        timer->cancel();
    if (!diskQueue_) {
        reportEnd();
        return;
    }
    // What arrived whole still gets its name; then the files not received
    // whole go, and only then is the end told.
    onDisk(
        0,
        [](OfferFiles& files) -> AfterDisk {
            // Must come before dropUnfinished, so files already placed are synced and reported as
            // saved before the rest are dropped.
            auto saved = files.syncPlaced();
            files.dropUnfinished();
            return [saved = std::move(saved)](InboundNearbyConnection& self) {
                // In this order, because reportEnd empties files_ and filesSaved needs the
                // entries.
                self.filesSaved(saved);
                self.reportEnd();
            };
        },
        true);
}

// Swapping with an empty vector gives the memory back, which clear() would not. From here on file
// indexes find nothing, which is what the bounds checks in fileWritten and filesSaved allow for.
void InboundNearbyConnection::reportEnd() {
    // The records of a large offer are freed here rather than on the
    // application's thread, where the connection's last holder may let go.
    std::vector<IncomingFile>().swap(files_);
    auto self = std::static_pointer_cast<InboundNearbyConnection>(shared_from_this());
    auto delegate = delegate_;
    // Copied on the strand, since the application reads it elsewhere; empty means no error was
    // recorded.
    std::optional<NearbyError> error = lastError_;
    options_.appPoster([self, delegate, error] {
        if (auto target = delegate.lock())
            target->connectionWasTerminated(*self, error);
    });
}

}  // namespace quorveline::nearby
