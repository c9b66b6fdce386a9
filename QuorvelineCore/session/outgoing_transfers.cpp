// Offering files to a device and pumping them over its bulk link, and taking
// the chunks of files a device sends.
#include <algorithm>
#include <asio/post.hpp>
#include <variant>

#include "QuorvelineCore/common/context_lifeline.h"
#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/protocol/frame.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/payload_buffers.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/protocol/transfer_messages.h"
#include "QuorvelineCore/session/control_server.h"

namespace quorveline {

namespace {

constexpr double bytesPerExtraSecond = 5'242'880.0;
constexpr double maxExtraSeconds = 3'600.0;

// A receiving bulk link stops being read while this much is waiting for the
// disk, and is read again once the backlog is down to the lower mark. Two
// sync intervals' worth covers a sync's wait (writeback starts every MiB
// received); past that the peer's bytes wait in the socket's buffers, which cost
// this process nothing, rather than in fresh buffers, whose every page costs
// a fault.
constexpr std::int64_t backlogHigh = 8 * 1024 * 1024;
constexpr std::int64_t backlogLow = 4 * 1024 * 1024;
// The same for every receiving link together: transfers that arrive at once
// (a phone sends the next while the disk still writes the last) add up to
// this much at most, two links' worth.
constexpr std::int64_t totalBacklogHigh = 2 * backlogHigh;
constexpr std::int64_t totalBacklogLow = backlogHigh;
// What a chunk waiting for the disk costs besides its bytes (the queued job,
// its copies of the ids, the chunk's own allocation), counted in the backlog
// so that tiny chunks fill it as surely as large ones.
constexpr std::int64_t queuedChunkCost = 1024;
// An honest sender sends a chunk without bytes only to close a file: one at
// the file's end, for an empty file or one the receiver already holds whole,
// and such a chunk is never counted. A run longer than this of chunks that
// carry nothing and close nothing is refused.
constexpr std::size_t maxEmptyChunksInARow = 8;
// A phone whose upload the disk refused may send the rest of its file before
// it reads anything: the refused link is read and thrown away (unread by TLS,
// at no cost but its descriptor) for this long at most, so that a phone on a
// slow network still reads why before the end; it ends sooner once the phone
// ends its stream or stops sending for a moment (TlsConnection::lingerQuiet).
constexpr std::chrono::seconds refusedUploadDrain{30};

}  // namespace

// What the file side of the pump found: a frame to write, the end of the
// file, or a failure to report.
struct ControlServer::PumpStep {
    struct Chunk {
        std::shared_ptr<const Bytes> wire;  // the whole bulk frame
    };
    struct FileDone {};
    struct Failure {
        std::string reason;
    };
    std::variant<Chunk, FileDone, Failure> value;
    std::int64_t fileIndex = 0;  // the file the chunk was asked of
};

// One download link's pump. Reading and hashing the next chunk (file work)
// overlaps with encrypting and writing the ones before it (the link's strand):
// up to `window` bytes are handed to the link and not yet written. Strand only.
struct ControlServer::DownloadPump {
    static constexpr std::size_t window = 4 * QuorvelineProtocol::bulkChunkSize;

    std::shared_ptr<Session> session;
    std::string transferId;
    std::int64_t fileIndex = 0;
    // Chunks asked of the file work at once: the next is read while the one
    // before travels to the strand, so the reading never waits for that trip.
    static constexpr std::size_t readAhead = 2;

    std::size_t inFlight = 0;  // bytes handed to the link, not yet written
    std::size_t reading = 0;   // chunks asked of the file work, not yet back
    bool fileRead = false;     // the file's last chunk was read
    bool ended = false;
};

std::string ControlServer::sendFiles(const std::string& to,
                                     std::vector<std::filesystem::path> paths,
                                     std::optional<TransferPurpose> purpose,
                                     std::optional<std::string> dragId) {
    std::string transferId = newLowercaseUuid();
    asio::post(strand_, [weak = weak_from_this(), transferId, to, paths = std::move(paths), purpose,
                         dragId = std::move(dragId)] {
        if (auto self = weak.lock())
            self->sendFilesOnStrand(transferId, to, paths, purpose, dragId);
    });
    return transferId;
}

void ControlServer::sendFilesOnStrand(const std::string& transferId, const std::string& to,
                                      const std::vector<std::filesystem::path>& paths,
                                      const std::optional<TransferPurpose>& purpose,
                                      const std::optional<std::string>& dragId) {
    if (!deps_.transfers)
        return;
    const auto session = sessaoDeControle(to);
    if (!session) {
        logger_.error("nenhuma sessão ativa com " + to);
        emit(server_event::TransferFailed{transferId, "o aparelho não está conectado"});
        return;
    }
    std::shared_ptr<FileSender> sender;
    try {
        sender = deps_.transfers->prepareUpload(paths, transferId, to);
    } catch (const std::exception& e) {
        logger_.error(std::string("não foi possível preparar o envio: ") + e.what());
        emit(server_event::TransferFailed{transferId, e.what()});
        return;
    }

    TransferOfferPayload offer;
    offer.transferId = transferId;
    std::vector<std::string> names;
    for (const auto& file : sender->offer()) {
        names.push_back(file.name);
        offer.files.push_back({file.name, file.size, file.mimeType, std::nullopt});
    }
    offer.totalBytes = sender->totalBytes();
    offer.purpose = purpose;
    offer.dragId = dragId;
    emit(server_event::OutgoingTransfer{transferId, to, names, offer.totalBytes});

    Bytes bytes;
    try {
        bytes = ControlMessage::encode(MessageType::transferOffer, offer, std::nullopt,
                                       deps_.clock->now());
    } catch (const std::exception&) {
        // Nothing went out, so nothing will ever answer: the transfer ends here.
        deps_.transfers->fail(transferId, "não foi possível escrever a oferta", onTransferQueue());
        return;
    }
    // Many files, or names of escaped characters, can make an offer larger
    // than a frame: it cannot go out, and the link stays. Trying the same
    // files again fails the same way; fewer at a time go.
    if (bytes.size() > QuorvelineProtocol::maxFramePayload) {
        logger_.error("oferta de " + std::to_string(bytes.size()) +
                      " bytes não cabe num frame; transferência " + transferId + " encerrada");
        deps_.transfers->fail(transferId, std::string(offerTooLargeReason), onTransferQueue());
        return;
    }
    session->channel->sendControl(bytes);
}

void ControlServer::pumpDownload(const std::shared_ptr<Session>& session,
                                 const std::string& transferId, std::int64_t fileIndex) {
    auto sender = deps_.transfers ? deps_.transfers->sender(transferId) : nullptr;
    if (!sender) {
        const std::string message = "esta transferência não existe mais no Mac; comece outra";
        logger_.error("canal bulk sem remetente para " + transferId +
                      "; a transferência já tinha sido encerrada");
        refuse(*session, ErrorCode::internalError, message, true);
        return;
    }
    auto pump = std::make_shared<DownloadPump>();
    pump->session = session;
    pump->transferId = transferId;
    pump->fileIndex = fileIndex;
    fillPump(pump);
}

void ControlServer::fillPump(const std::shared_ptr<DownloadPump>& pump) {
    while (!pump->ended && !pump->fileRead && pump->reading < DownloadPump::readAhead &&
           pump->inFlight + pump->reading * QuorvelineProtocol::bulkChunkSize <
               DownloadPump::window) {
        if (!askForChunk(pump))
            return;
    }
}

bool ControlServer::askForChunk(const std::shared_ptr<DownloadPump>& pump) {
    auto sender = deps_.transfers->sender(pump->transferId);
    if (!sender) {
        pump->ended = true;
        pumpDownload(pump->session, pump->transferId, pump->fileIndex);  // answers that it is gone
        return false;
    }
    ++pump->reading;
    // Reading and hashing happen off the strand, one chunk at a time, in the
    // order asked.
    transferWork_->post(
        pump->transferId, [weak = weak_from_this(), lifeline = ContextLifeline::to(strand_), pump,
                           sender, fileIndex = pump->fileIndex] {
            PumpStep step;
            step.fileIndex = fileIndex;
            try {
                auto chunk = sender->nextChunk(fileIndex);
                if (!chunk) {
                    step.value = PumpStep::FileDone{};
                } else {
                    try {
                        Bytes frame = PayloadBuffers::take(chunk->frameSize());
                        chunk->encodeFrame(frame);
                        step.value = PumpStep::Chunk{PayloadBuffers::share(std::move(frame))};
                    } catch (const std::exception&) {
                        step.value = PumpStep::Failure{"falha ao serializar chunk"};
                    }
                    PayloadBuffers::give(std::move(chunk->bytes));
                }
            } catch (const std::exception& e) {
                step.value = PumpStep::Failure{e.what()};
            }
            lifeline->post([weak, pump, step = std::move(step)]() mutable {
                if (auto self = weak.lock())
                    self->continuePump(pump, std::move(step));
            });
        });
    return true;
}

void ControlServer::continuePump(const std::shared_ptr<DownloadPump>& pump, PumpStep step) {
    --pump->reading;
    // A chunk asked for beyond a file's end answers that the file is done
    // once more; the pump has moved on by then.
    if (pump->ended || step.fileIndex != pump->fileIndex || pump->fileRead)
        return;
    const auto& session = pump->session;
    if (auto* failure = std::get_if<PumpStep::Failure>(&step.value)) {
        pump->ended = true;
        deps_.transfers->fail(pump->transferId, failure->reason, onTransferQueue());
        session->channel->close();
        return;
    }
    if (auto* chunk = std::get_if<PumpStep::Chunk>(&step.value)) {
        const std::size_t size = chunk->wire->size();
        pump->inFlight += size;
        session->channel->sendEncoded(
            std::move(chunk->wire), true,
            [weak = weak_from_this(), pump, size](const std::optional<std::string>& error) {
                auto self = weak.lock();
                if (!self)
                    return;
                asio::post(self->strand_,
                           [self, pump, size, error] { self->chunkWritten(pump, size, error); });
            });
        fillPump(pump);
        return;
    }
    pump->fileRead = true;
    finishPumpedFile(pump);
}

void ControlServer::chunkWritten(const std::shared_ptr<DownloadPump>& pump, std::size_t size,
                                 const std::optional<std::string>& error) {
    pump->inFlight -= size;
    if (pump->ended)
        return;
    if (error) {
        pump->ended = true;
        deps_.transfers->fail(pump->transferId, "falha ao escrever", onTransferQueue());
        pump->session->channel->close();
        return;
    }
    if (auto snapshot = deps_.transfers->reportUploadProgress(pump->transferId))
        emit(server_event::TransferProgress{*snapshot});
    fillPump(pump);
    finishPumpedFile(pump);
}

void ControlServer::finishPumpedFile(const std::shared_ptr<DownloadPump>& pump) {
    // The digest goes out once every chunk of the file has been written.
    if (!pump->fileRead || pump->inFlight > 0 || pump->ended)
        return;
    const auto& session = pump->session;
    const std::string& transferId = pump->transferId;
    const std::int64_t fileIndex = pump->fileIndex;
    auto sender = deps_.transfers->sender(transferId);
    if (!sender) {
        pump->ended = true;
        pumpDownload(session, transferId, fileIndex);  // answers that it is gone
        return;
    }
    TransferCompletePayload complete{transferId, fileIndex, ""};
    try {
        complete.sha256 = sender->digest(fileIndex);
    } catch (const std::exception&) {
        complete.sha256.clear();
    }
    Bytes bytes;
    try {
        bytes = ControlMessage::encode(MessageType::transferComplete, complete, std::nullopt,
                                       deps_.clock->now());
    } catch (const std::exception&) {
        pump->ended = true;
        deps_.transfers->fail(transferId, "falha ao serializar o fim do arquivo",
                              onTransferQueue());
        session->channel->close();
        return;
    }
    const auto lastIndex = static_cast<std::int64_t>(sender->fileCount()) - 1;
    if (fileIndex < lastIndex) {
        session->channel->sendControl(bytes);
        // The device checks the file it just got before it reads on.
        const double size = static_cast<double>(std::max<std::int64_t>(sender->size(fileIndex), 0));
        const double extra = std::min(size / bytesPerExtraSecond, maxExtraSeconds);
        session->channel->tolerateSilence(config_.channelHeartbeat.timeout +
                                          std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::duration<double>(extra)));
        pump->fileIndex = fileIndex + 1;
        pump->fileRead = false;
        fillPump(pump);
        return;
    }
    pump->ended = true;
    session->channel->sendControl(bytes, true);
    deps_.transfers->finishUpload(transferId);
}

std::int64_t ControlServer::receivingBacklogBytes() {
    const auto backlog = inspect([this] { return receivingBacklog_; });
    return backlog ? backlog->total() : 0;
}

void ControlServer::receiveChunk(Bytes&& payload, const std::shared_ptr<Session>& session) {
    const std::string transferId = *session->bulkTransferId;
    auto backlog = session->bulkBacklog;
    if (backlog->failed.load())
        return;  // already refused; the link is closing
    const auto size = static_cast<std::int64_t>(payload.size()) + queuedChunkCost;
    BulkChunkView chunk;
    try {
        chunk = BulkChunk::view(payload);
    } catch (const std::exception&) {
        backlog->failed.store(true);
        transferWork_->post(transferId, [transfers = deps_.transfers, transferId] {
            transfers->fail(transferId, "chunk malformado", TransferCoordinator::inPlace);
        });
        refuse(*session, ErrorCode::malformed, "chunk malformado", false);
        return;
    }
    const bool carriesBytes = !chunk.bytes.empty();
    const bool closesAFile =
        !carriesBytes &&
        deps_.transfers->incomingFileSize(transferId, chunk.fileIndex) == chunk.offset &&
        session->filesEndedWithoutBytes.insert(chunk.fileIndex).second;
    if (carriesBytes) {
        session->emptyChunksInARow = 0;
    } else if (!closesAFile && ++session->emptyChunksInARow > maxEmptyChunksInARow) {
        backlog->failed.store(true);
        logFolded(logger_, "servidor.limite.chunks-vazios",
                  "canal bulk de " + transferId + " recusado: mais de " +
                      std::to_string(maxEmptyChunksInARow) + " chunks vazios seguidos");
        transferWork_->post(transferId, [transfers = deps_.transfers, transferId] {
            transfers->fail(transferId, "chunks vazios demais", TransferCoordinator::inPlace);
        });
        refuse(*session, ErrorCode::malformed, "chunks vazios demais", false);
        return;
    }
    if (!receivingBacklog_) {
        receivingBacklog_ = std::make_shared<ReceivingBacklog>(
            ReceivingBacklog::Marks{backlogHigh, backlogLow},
            ReceivingBacklog::Marks{totalBacklogHigh, totalBacklogLow});
    }
    if (!backlog->share) {
        backlog->share = std::make_shared<ReceivingBacklog::Link>(
            [channel = std::weak_ptr<ControlChannel>(session->channel)](bool hold) {
                if (auto held = channel.lock())
                    held->holdReading(hold);
            });
    }
    receivingBacklog_->added(backlog->share, size);
    const std::string token = session->bulkToken.value_or(session->tokenDeSaida.value_or(""));
    // The chunk is written from the frame's own buffer, which then goes back
    // for the next frame.
    transferWork_->post(
        transferId, [weak = weak_from_this(), lifeline = ContextLifeline::to(strand_),
                     receiving = receivingBacklog_, transfers = deps_.transfers, session,
                     transferId, token, size, payload = std::move(payload)]() mutable {
            auto backlog = session->bulkBacklog;
            // Chunks that came before a refusal are still written; after a failed
            // write the coordinator has ended the transfer and refuses the rest.
            const bool written = transfers->writeChunk(transferId, token, BulkChunk::view(payload));
            PayloadBuffers::give(std::move(payload));
            receiving->written(backlog->share, size);
            if (written || backlog->failed.exchange(true))
                return;
            lifeline->post([weak, session] {
                if (auto self = weak.lock())
                    self->refuse(*session, ErrorCode::internalError,
                                 "não foi possível gravar o arquivo recebido", true,
                                 refusedUploadDrain);
            });
        });
}

}  // namespace quorveline
