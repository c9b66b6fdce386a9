/*
 * Receives the files of one transfer into part files in a work folder and moves each into the
 * destination once its size and SHA-256 match. Chunks reach write, which opens or resumes the
 * part, appends in order, hashes, and at intervals has confirm sync the file and record its count;
 * finish checks, marks and places it. suspend keeps parts and record so that a later receiver with
 * the same id can resume, while discard deletes them. Entry points such as write and finish take
 * lock_, and the helpers they call rely on it being held.
 */
#include "QuorvelineCore/transfer/file_receiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/transfer/file_names.h"
#include "QuorvelineCore/transfer/resume_record.h"
#include "QuorvelineCore/transfer/transfer_constants.h"
#include "QuorvelineCore/transfer/transfer_error.h"
#include "QuorvelineCore/transfer/transfer_text.h"
#include "QuorvelineCore/transfer/work_folder.h"

namespace quorveline {

namespace {

// Received files carry the name of the program that wrote them, the closest
// Linux has to a download mark; desktop file managers show it.
constexpr const char* publisherAttribute = "user.xdg.publisher";
constexpr std::string_view publisherName = "Quorveline";

// Asks the open descriptor rather than the path, so the file judged is the file used. The part
// files are opened with O_NONBLOCK, so a FIFO under that name cannot hang the open before this
// check.
bool isRegularFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Returns the error number instead of throwing because the callers differ: confirm throws it,
// while suspendLocked only leaves the file's count out of the record.
int FileReceiver::syncToDisk(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

FileReceiver::FileReceiver(std::string transferId, std::filesystem::path destination,
                           std::vector<IncomingFile> files, std::string deviceId,
                           std::shared_ptr<OpenFileBudget> budget, SyncFile sync)
    : transferId_(std::move(transferId)),
      deviceId_(std::move(deviceId)),
      destination_(std::move(destination)),
      files_(std::move(files)),
      budget_(budget ? std::move(budget) : std::make_shared<OpenFileBudget>()),
      sync_(sync ? std::move(sync) : SyncFile(syncToDisk)) {
    // The id names the part files and the record: only the UUID form may.
    if (!Uuid::isCanonical(transferId_))
        throw TransferError("identificador de transferência inválido");
    if (!deviceId_.empty() && !WorkFolder::isDeviceId(deviceId_))
        throw TransferError("identificador de aparelho inválido");
    if (files_.size() > TransferConstants::maxFilesPerTransfer) {
        throw TransferError("transferência com " + std::to_string(files_.size()) +
                            " arquivos excede o limite");
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (files_[i].size < 0)
            throw TransferError("tamanho inválido para o arquivo " + std::to_string(i));
        // Negative sizes were refused just above, so the sum can only grow, and passing the
        // largest signed 64-bit value is caught here: two files of 2^62 bytes are already refused.
        if (__builtin_add_overflow(totalBytes_, files_[i].size, &totalBytes_))
            throw TransferError("a soma dos tamanhos anunciados excede o representável");
    }

    std::filesystem::create_directories(destination_);
    // Made and checked now, so that an unusable folder refuses the offer;
    // opened again when the bytes come.
    holdFolders();
    if (!deviceId_.empty()) {
        FileDescriptor unbound = WorkFolder::open(destinationFd_.get());
        WorkFolder::adoptUnbound(unbound.get(), workFd_.get(), transferId_);
    }
    releaseFolders();
}

FileReceiver::~FileReceiver() {
    // Returns the open parts to the budget, which may be shared. Nothing is synced or recorded
    // here, so without a suspend beforehand only the counts already confirmed are in the record.
    for (auto& [index, state] : states_)
        closePart(state);
}

std::size_t FileReceiver::openPartFiles() const {
    std::lock_guard guard(lock_);
    return openParts_;
}

// Leaves isClosed alone: a part closed to save descriptors can be reopened, and callers that end a
// file set the flag themselves. The early return keeps openParts_ and the budget from being
// lowered twice for one handle.
void FileReceiver::closePart(FileState& state) {
    if (!state.handle.isOpen())
        return;
    state.handle.reset();
    --openParts_;
    budget_->closed();
}

void FileReceiver::adoptHandle(FileState& state, FileDescriptor handle) {
    state.handle = std::move(handle);
    ++openParts_;
    budget_->opened();
}

// Closes the parts written longest ago until one more fits both this receiver's limit and the
// budget. A receiver with no part open goes ahead even when the budget is spent, so it can still
// make progress. The closed part keeps its state, and write or finish reopens it when needed.
void FileReceiver::makeRoomForOne() {
    while (openParts_ > 0 && (openParts_ >= maxOpenPartFiles || budget_->spent())) {
        FileState* oldest = nullptr;
        for (auto& [index, state] : states_) {
            if (state.handle.isOpen() && (!oldest || state.lastWrite < oldest->lastWrite))
                oldest = &state;
        }
        if (!oldest)
            return;
        closePart(*oldest);
    }
}

// Opens without O_CREAT or truncation, since the state already counts bytes in the file; a part
// that has vanished is an error, not a reason to start an empty one.
void FileReceiver::reopen(FileState& state) {
    makeRoomForOne();
    holdFolders();
    FileDescriptor handle(::openat(workFd_.get(), state.partName.c_str(),
                                   O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!handle.isOpen() || !isRegularFile(handle.get()))
        throw TransferError("não foi possível abrir " + state.partName + " para escrita");
    adoptHandle(state, std::move(handle));
}

void FileReceiver::holdFolders() {
    if (workFd_.isOpen())
        return;
    // Both folders are opened into locals and stored only when everything succeeded, so a failure
    // leaves the members unset and the next call starts over.
    FileDescriptor destination(::open(destination_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destination.isOpen())
        throwSystemError(errno, "falha ao abrir " + destination_.string());
    FileDescriptor work = WorkFolder::open(destination.get());
    if (!deviceId_.empty())
        work = WorkFolder::openDevice(work.get(), deviceId_);
    destinationFd_ = std::move(destination);
    workFd_ = std::move(work);
}

void FileReceiver::releaseFolders() {
    workFd_.reset();
    destinationFd_.reset();
}

bool FileReceiver::holdsFolders() const {
    std::lock_guard guard(lock_);
    return workFd_.isOpen() || destinationFd_.isOpen();
}

std::filesystem::path FileReceiver::workDirectory() const {
    const auto work = destination_ / workFolderName;
    return deviceId_.empty() ? work : work / deviceId_;
}

// Has to give the same name on each run, because resuming finds the part by it. The index keeps
// files with equal names apart: a second "a.txt" at index 1 ends in "-1-a.txt.part".
std::string FileReceiver::partName(std::int64_t fileIndex) const {
    const auto& file = files_[static_cast<std::size_t>(fileIndex)];
    return transferId_ + "-" + std::to_string(fileIndex) + "-" +
           FilenameSanitizer::sanitize(file.originalName) + ".part";
}

std::filesystem::path FileReceiver::partFileURL(std::int64_t fileIndex) const {
    checkIndex(fileIndex);
    return workDirectory() / partName(fileIndex);
}

void FileReceiver::checkIndex(std::int64_t fileIndex) const {
    if (fileIndex < 0 || static_cast<std::uint64_t>(fileIndex) >= files_.size())
        throw TransferError("índice de arquivo desconhecido: " + std::to_string(fileIndex));
}

void FileReceiver::checkOpen() const {
    if (ended_)
        throw TransferError("a recepção desta transferência já foi encerrada");
}

std::map<std::string, std::int64_t> FileReceiver::resumeOffsets() {
    std::lock_guard guard(lock_);
    // Folders that a running reception already holds must stay open; otherwise they are released
    // on every way out, exceptions included. The release object is declared after the lock guard,
    // so it runs while the lock is still held.
    const bool held = workFd_.isOpen();
    holdFolders();
    struct Release {
        FileReceiver& receiver;
        bool keep;
        ~Release() {
            if (!keep)
                receiver.releaseFolders();
        }
    } release{*this, held};
    const auto record = ResumeRecord::read(workFd_.get(), transferId_);
    std::map<std::string, std::int64_t> offsets;
    if (record.empty())
        return offsets;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const std::string key = std::to_string(i);
        const auto entry = record.find(key);
        if (entry == record.end() || entry->second <= 0)
            continue;
        // A part may be longer than its record, as bytes are written before they are confirmed,
        // but not shorter. With 8 MiB recorded, a 9 MiB part resumes at 8 MiB, while for a 7 MiB
        // part the index is left out.
        const std::int64_t held = entry->second;
        struct stat st {};
        const auto index = static_cast<std::int64_t>(i);
        // A count beyond the announced size belongs to some other offer under
        // this id; resuming from it could only fail.
        if (held <= files_[i].size &&
            ::fstatat(workFd_.get(), partName(index).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_size >= held) {
            offsets[key] = held;
        } else {
            logger_.notice("sidecar adiantado em relação ao arquivo; recomeçando o índice " + key);
        }
    }
    return offsets;
}

// Starts or resumes one part. Its state is registered only after the file was opened and cut to
// length, so a failure there leaves no state behind and the next chunk tries again. After a
// resume, `written` stands at the recorded count, and write refuses a sender that begins again at
// 0.
FileReceiver::FileState& FileReceiver::open(std::int64_t fileIndex) {
    makeRoomForOne();
    holdFolders();
    const auto& file = files_[static_cast<std::size_t>(fileIndex)];
    FileState state;
    state.safeName = FilenameSanitizer::sanitize(file.originalName);
    state.partName = partName(fileIndex);
    const char* part = state.partName.c_str();

    std::int64_t recorded = 0;
    const auto record = ResumeRecord::read(workFd_.get(), transferId_);
    if (const auto entry = record.find(std::to_string(fileIndex)); entry != record.end())
        recorded = entry->second;

    std::int64_t start = 0;
    if (recorded >= 1 && recorded <= file.size) {
        // The record holds a count but no hash state, so the recorded bytes are read again to
        // rebuild the digest that finish compares.
        FileDescriptor reader(
            ::openat(workFd_.get(), part, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (reader.isOpen() && isRegularFile(reader.get())) {
            Bytes buffer(TransferConstants::chunkSize);
            std::int64_t got = 0;
            while (got < recorded) {
                const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
                    recorded - got, static_cast<std::int64_t>(buffer.size())));
                const ssize_t n = ::read(reader.get(), buffer.data(), want);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    throwSystemError(errno, "falha ao reler " + state.partName);
                if (n == 0)
                    break;
                state.hasher.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
                got += n;
            }
            if (got == recorded) {
                start = recorded;
                logger_.notice("retomando o arquivo " + std::to_string(fileIndex) +
                               " a partir de " + std::to_string(recorded) + " bytes");
            }
        }
    }

    FileDescriptor handle;
    if (start > 0) {
        handle = FileDescriptor(
            ::openat(workFd_.get(), part, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    } else {
        // The hasher may already have taken in bytes of a part that turned out shorter than its
        // record.
        state.hasher = crypto::Sha256Stream();
        // Whatever held the name before is replaced by a fresh, empty file that
        // cannot be executed.
        ::unlinkat(workFd_.get(), part, 0);
        handle = FileDescriptor(
            ::openat(workFd_.get(), part,
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    }
    if (!handle.isOpen() || !isRegularFile(handle.get()))
        throw TransferError("não foi possível abrir " + state.partName + " para escrita");
    // Cuts off bytes written after the last confirmation, which the rebuilt digest does not cover:
    // a 9 MiB part with 8 MiB recorded goes back to 8 MiB.
    if (::ftruncate(handle.get(), start) != 0)
        throwSystemError(errno, "falha ao truncar " + state.partName);

    state.written = start;
    bytesReceived_ += start;
    FileState& held = states_.insert_or_assign(fileIndex, std::move(state)).first->second;
    adoptHandle(held, std::move(handle));
    return held;
}

// Takes one chunk, which must begin exactly at the file's written count. Counters and digest move
// only after all its bytes are written, so after a failed pwrite the same chunk can be sent again
// and overwrites whatever part of it got through.
void FileReceiver::write(const BulkChunkView& chunk) {
    std::lock_guard guard(lock_);
    checkOpen();
    const std::int64_t i = chunk.fileIndex;
    checkIndex(i);
    const std::int64_t size = files_[static_cast<std::size_t>(i)].size;
    // With a size of 100, a chunk of 40 bytes may start at 0 to 60. Testing count against size
    // first keeps size - count from going negative.
    const auto count = static_cast<std::int64_t>(chunk.bytes.size());
    // Written so that no sum can overflow, whatever the peer put in the header.
    if (chunk.offset < 0 || count > size || chunk.offset > size - count)
        throw TransferError("chunk excede o tamanho anunciado do arquivo " + std::to_string(i));

    auto found = states_.find(i);
    FileState& state = found != states_.end() ? found->second : open(i);
    // A "transfer.complete" on another link may overtake the chunk without
    // bytes that ends its file; that chunk then has nothing left to do.
    if (state.isFinished && count == 0 && chunk.offset == state.written)
        return;
    // Tested after the finished case because finish sets isClosed as well.
    if (state.isClosed)
        throw TransferError("chunk para o arquivo " + std::to_string(i) + " já encerrado");
    if (chunk.offset != state.written) {
        throw TransferError("chunk fora de ordem no arquivo " + std::to_string(i) +
                            ": esperava offset " + std::to_string(state.written) + ", recebeu " +
                            std::to_string(chunk.offset));
    }
    if (!state.handle.isOpen())
        reopen(state);
    state.lastWrite = ++writeCounter_;

    std::size_t done = 0;
    while (done < chunk.bytes.size()) {
        // pwrite may take fewer bytes than asked; the loop then goes on from `done` at the
        // matching file offset.
        const ssize_t n =
            ::pwrite(state.handle.get(), chunk.bytes.data() + done, chunk.bytes.size() - done,
                     static_cast<off_t>(chunk.offset + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(errno, "falha ao gravar " + state.partName);
        }
        done += static_cast<std::size_t>(n);
    }
    // Hashed once written, while the bytes are still in the cache; a failed
    // write leaves the digest as it was.
    state.hasher.update(chunk.bytes);
    state.written += count;
    state.unsyncedBytes += count;
    state.unstartedBytes += count;
    // Writeback of the bytes written since the last start begins now, so the
    // sync due every 4 MiB finds little left to wait for and the chunks behind
    // are not held up. Started a chunk at a time, the disk would be asked once
    // per chunk; each asking costs the caller as much as a chunk's copy.
    if (state.unstartedBytes >= writebackInterval) {
        ::sync_file_range(state.handle.get(), state.written - state.unstartedBytes,
                          state.unstartedBytes, SYNC_FILE_RANGE_WRITE);
        state.unstartedBytes = 0;
    }
    bytesReceived_ += count;
    if (state.unsyncedBytes >= syncInterval)
        confirm(i, state);
}

// Makes the bytes written so far durable, then records their count. A failed sync throws before
// the counters or the record change, so the record keeps its older count.
void FileReceiver::confirm(std::int64_t fileIndex, FileState& state) {
    // A part file closed to save descriptors keeps its last confirmed count
    // until it opens again or the receiver suspends.
    if (state.isClosed || !state.handle.isOpen())
        return;
    if (const int code = sync_(state.handle.get()); code != 0)
        throwSystemError(code, "falha ao sincronizar " + state.partName);
    state.unsyncedBytes = 0;
    state.unstartedBytes = 0;
    // Only after the sync: the record never claims bytes that a crash could lose.
    ResumeRecord::setEntry(workFd_.get(), transferId_, fileIndex, state.written);
}

// A file without a state is complete only when its announced size is 0, which covers an empty file
// that never gets a chunk. A file to be resumed answers false until open has loaded its recorded
// count.
bool FileReceiver::hasAllBytes(std::int64_t fileIndex) {
    std::lock_guard guard(lock_);
    if (fileIndex < 0 || static_cast<std::uint64_t>(fileIndex) >= files_.size())
        return false;
    const std::int64_t size = files_[static_cast<std::size_t>(fileIndex)].size;
    const auto found = states_.find(fileIndex);
    return found == states_.end() ? size == 0 : found->second.written == size;
}

FileReceiver::CompletedFile FileReceiver::finish(std::int64_t fileIndex,
                                                 const std::string& expectedSHA256) {
    std::lock_guard guard(lock_);
    checkOpen();
    checkIndex(fileIndex);
    const auto& file = files_[static_cast<std::size_t>(fileIndex)];
    const std::string index = std::to_string(fileIndex);

    auto found = states_.find(fileIndex);
    if (found == states_.end()) {
        if (file.size != 0)
            throw TransferError("arquivo " + index + " não recebeu nenhum byte");
        // An empty file may never have had a chunk, so its part is created here to go through the
        // same checks and placing as the others.
        open(fileIndex);
        found = states_.find(fileIndex);
    }
    FileState& state = found->second;
    if (state.isFinished)
        throw TransferError("arquivo " + index + " já foi concluído");
    // A part closed to make room has to be open again, or confirm would skip its sync.
    if (!state.isClosed && !state.handle.isOpen())
        reopen(state);

    confirm(fileIndex, state);
    const char* part = state.partName.c_str();
    // Shared by both mismatches. The state stays, flagged closed, so later chunks for the file are
    // refused instead of opening a new part; with the entry gone, a later receiver starts the file
    // from 0.
    const auto dropPart = [&] {
        closePart(state);
        state.isClosed = true;
        ::unlinkat(workFd_.get(), part, 0);
        ResumeRecord::removeEntry(workFd_.get(), transferId_, fileIndex);
    };
    if (state.written != file.size) {
        dropPart();
        throw TransferError("arquivo " + index + " recebeu " + std::to_string(state.written) +
                            " de " + std::to_string(file.size) + " bytes");
    }
    if (TransferText::encode(state.hasher.digest()) != expectedSHA256) {
        logger_.error("hash divergente no arquivo " + index + "; descartando");
        dropPart();
        throw ChecksumMismatchError("o arquivo chegou diferente do que foi enviado");
    }
    if (!state.isClosed) {
        markAsDownloaded(state.handle.get(), state.safeName);
        // The flag and counts change before the close because close empties the handle even when
        // it throws. closePart would not do here: it ignores close errors, and such an error can
        // be the first sign that written data was lost.
        state.isClosed = true;
        --openParts_;
        budget_->closed();
        state.handle.close("falha ao fechar " + state.partName);
    }

    const std::string finalName = place(state);
    state.isFinished = true;
    // Removed only once the file is in place. If the process stops in between, the record names a
    // part that is gone, which resumeOffsets leaves out.
    ResumeRecord::removeEntry(workFd_.get(), transferId_, fileIndex);
    logger_.notice("recebido: " + escapePeerText(finalName));
    return CompletedFile{destination_ / finalName, file.originalName, state.written};
}

void FileReceiver::markAsDownloaded(int fd, const std::string& name) {
    // Nothing received may become a program by being clicked.
    struct stat st {};
    // 0755 & 0666 gives 0644; the setuid, setgid and sticky bits are dropped as well.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0111) != 0)
        ::fchmod(fd, st.st_mode & 0666);
    // Some file systems take no user attributes, so a failure is only logged and the file is still
    // delivered.
    if (::fsetxattr(fd, publisherAttribute, publisherName.data(), publisherName.size(), 0) != 0) {
        const int error = errno;
        logger_.error("não foi possível aplicar a quarentena em " + escapePeerText(name) + ": " +
                      std::strerror(error));
    }
}

std::string FileReceiver::place(FileState& state) {
    return WorkFolder::place(workFd_.get(), state.partName, destinationFd_.get(),
                             [&](const std::function<bool(const std::string&)>& taken) {
                                 return FilenameSanitizer::resolveCollision(state.safeName, taken);
                             });
}

// fsync covers the file whichever descriptor wrote to it, so a new one can sync bytes written
// before the part was closed. A failure to open or sync only returns false, which keeps the count
// out of the record.
bool FileReceiver::syncClosedPart(const FileState& state) {
    if (!workFd_.isOpen())
        return false;
    FileDescriptor handle(::openat(workFd_.get(), state.partName.c_str(),
                                   O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return handle.isOpen() && isRegularFile(handle.get()) && sync_(handle.get()) == 0;
}

void FileReceiver::suspendLocked() {
    // Every file's count goes into the record in one rewrite, however many
    // files the transfer has.
    ResumeRecord::Entries durable;
    for (auto& [index, state] : states_) {
        if (state.isClosed || !state.handle.isOpen())
            continue;
        // After a failed sync the count is left out of `durable`, so the record is not given a
        // length the disk may lack. The loop goes on, and the other files still get their counts
        // recorded.
        if (sync_(state.handle.get()) == 0)
            durable[std::to_string(index)] = state.written;
        closePart(state);
        state.isClosed = true;
    }
    // The files the open-file limit closed are synced once the others are
    // closed, so that this holds no more descriptors than writing did.
    for (auto& [index, state] : states_) {
        if (state.isClosed)
            continue;
        // With unsyncedBytes at 0 no byte has come since the last confirm or since the part was
        // opened, so there is no new count to record.
        if (state.unsyncedBytes > 0 && syncClosedPart(state))
            durable[std::to_string(index)] = state.written;
        state.isClosed = true;
    }
    if (!durable.empty() && workFd_.isOpen())
        ResumeRecord::setEntries(workFd_.get(), transferId_, durable);
    states_.clear();
    // From here checkOpen makes write and finish throw; with states_ merely cleared, a late chunk
    // would open its part again.
    ended_ = true;
    releaseFolders();
}

void FileReceiver::suspend() {
    std::lock_guard guard(lock_);
    suspendLocked();
}

void FileReceiver::discard() {
    std::lock_guard guard(lock_);
    // Closes the handles and bars later writes, but releases the folders too, which is why they
    // are opened again to delete by name.
    suspendLocked();
    try {
        holdFolders();
    } catch (const std::exception&) {
        return;  // nothing of ours can be reached to delete
    }
    // Goes through every announced file, not just those opened here, so parts left by an earlier
    // run under this id are deleted too. A file already placed or never begun has no part, and the
    // failed unlink is ignored.
    for (std::size_t i = 0; i < files_.size(); ++i)
        ::unlinkat(workFd_.get(), partName(static_cast<std::int64_t>(i)).c_str(), 0);
    ResumeRecord::remove(workFd_.get(), transferId_);
    releaseFolders();
}

std::int64_t FileReceiver::bytesReceived() const {
    std::lock_guard guard(lock_);
    return bytesReceived_;
}

}  // namespace quorveline
