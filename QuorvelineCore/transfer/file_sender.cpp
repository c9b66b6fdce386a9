/*
 * Turns a fixed list of local files into ordered chunks, feeding the bytes of each chunk to that
 * file's running SHA-256 so the digest is ready when the last byte is read. The size and
 * modification time captured by the OutgoingFile constructor are what nextChunk later compares the
 * path against. Handles, hashers, positions and the set of files that have yielded a chunk share
 * the file index as key and change under one lock. Position and hasher must move together:
 * applyResume replaces both, nextChunk advances both, and digest refuses a file whose position is
 * short of its size.
 */
#include "QuorvelineCore/transfer/file_sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/protocol/payload_buffers.h"
#include "QuorvelineCore/transfer/mime_types.h"
#include "QuorvelineCore/transfer/transfer_constants.h"
#include "QuorvelineCore/transfer/transfer_error.h"
#include "QuorvelineCore/transfer/transfer_text.h"

namespace quorveline {

namespace {

// The captured time and the later check both pass through this conversion, so an untouched file
// compares equal even if the clock's duration is coarser than nanoseconds.
Clock::WallTime modificationTime(const struct stat& st) {
    const auto since =
        std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec};
    return Clock::WallTime{std::chrono::duration_cast<Clock::WallTime::duration>(since)};
}

// Fills `out` from `offset` until it is full or the file ends; the count read.
std::size_t readAt(int fd, std::uint8_t* out, std::size_t count, std::int64_t offset,
                   const std::string& name) {
    // pread may return fewer bytes than asked, so the loop continues at offset + done. It takes an
    // explicit offset and leaves the descriptor's own position alone, so callers must supply the
    // right offset each time.
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, count - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwSystemError(errno, "falha ao ler " + name);
        // End of file gives a short count, not an error; callers treat a count of 0 as a file that
        // is too short.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

FileDescriptor openForReading(const std::filesystem::path& url) {
    // Non-blocking, so a FIFO put in the file's place cannot hang the caller.
    FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // The type is checked on the open descriptor, not on the path, so it is the very file that
    // will be read. Anything but a regular file comes back as a closed descriptor, which callers
    // test with isOpen.
    struct stat st {};
    if (fd.isOpen() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)))
        fd.reset();
    return fd;
}

// A decimal index as the resume map writes it: an optional sign, then digits.
std::optional<std::int64_t> decimalIndex(const std::string& key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // "9223372036854775808" fails at its last digit: 922337203685477580 * 10 still fits, but
        // adding 8 passes the 64-bit maximum, so the key counts as no index.
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    // Negation cannot overflow, since the value is at most the 64-bit maximum. A result such as -3
    // is valid here and is skipped by applyResume.
    return negative ? -value : value;
}

}  // namespace

// The name is set before the body runs because the error messages use it. A path ending in a slash
// has no filename, so "/a/docs/" falls back to its parent path and gives "docs". Since stat
// follows symbolic links, a link to a regular file is accepted with its target's size and time.
FileSender::OutgoingFile::OutgoingFile(const std::filesystem::path& fileURL)
    : url(fileURL),
      name(unicode::replacingInvalidUtf8(
          (fileURL.has_filename() ? fileURL : fileURL.parent_path()).filename().string())) {
    struct stat st {};
    if (::stat(url.c_str(), &st) != 0)
        throwSystemError(errno, "falha ao examinar " + name);
    if (S_ISDIR(st.st_mode))
        throw TransferError(name + " é uma pasta");
    if (!S_ISREG(st.st_mode))
        throw TransferError(name + " não é um arquivo comum");
    size = st.st_size;
    mimeType = mimeTypeOf(url);
    modifiedAt = modificationTime(st);
}

std::optional<std::string> FileSender::OutgoingFile::mimeTypeOf(const std::filesystem::path& url) {
    // The extension includes its dot, so "a.tar.gz" gives ".gz" and looks up "gz". A name without
    // an extension, or one ending in a dot, has fewer than two characters here.
    const std::string extension = url.extension().string();
    if (extension.size() < 2)
        return std::nullopt;
    return MimeTypes::forExtension(std::string_view(extension).substr(1));
}

FileSender::FileSender(std::string transferId, std::vector<OutgoingFile> files)
    : transferId_(std::move(transferId)), files_(std::move(files)) {
    if (files_.empty())
        throw TransferError("transferência sem arquivos");
    if (files_.size() > TransferConstants::maxFilesPerTransfer) {
        throw TransferError("transferência com " + std::to_string(files_.size()) +
                            " arquivos excede o limite");
    }
    for (const auto& f : files_) {
        // A negative size can come from an OutgoingFile filled in by hand. It is refused before it
        // is added, so the total never shrinks.
        if (f.size < 0 || __builtin_add_overflow(totalBytes_, f.size, &totalBytes_))
            throw TransferError("a soma dos tamanhos dos arquivos excede o representável");
    }
}

// The order of the entries is the numbering of the files: entry 0 is file index 0 in chunks,
// resume entries and digests.
std::vector<FileSender::OfferedFile> FileSender::offer() const {
    std::vector<OfferedFile> out;
    out.reserve(files_.size());
    for (const auto& f : files_)
        out.push_back(OfferedFile{f.name, f.size, f.mimeType});
    return out;
}

std::int64_t FileSender::size(std::int64_t fileIndex) const {
    if (fileIndex < 0 || static_cast<std::uint64_t>(fileIndex) >= files_.size())
        return 0;
    return files_[static_cast<std::size_t>(fileIndex)].size;
}

const FileSender::OutgoingFile& FileSender::file(std::int64_t fileIndex) const {
    if (fileIndex < 0 || static_cast<std::uint64_t>(fileIndex) >= files_.size())
        throw TransferError("índice de arquivo desconhecido: " + std::to_string(fileIndex));
    return files_[static_cast<std::size_t>(fileIndex)];
}

// Returns the hasher unfinished, holding exactly the first `count` bytes, so nextChunk can go on
// feeding it from that position.
crypto::Sha256Stream FileSender::rereadPrefix(const OutgoingFile& f, std::int64_t count) const {
    FileDescriptor fd = openForReading(f.url);
    if (!fd.isOpen())
        throw TransferError("não foi possível reler " + f.name + " para retomar");
    crypto::Sha256Stream hasher;
    Bytes buffer(TransferConstants::chunkSize);
    std::int64_t done = 0;
    while (done < count) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(count - done, static_cast<std::int64_t>(buffer.size())));
        const std::size_t got = readAt(fd.get(), buffer.data(), want, done, f.name);
        // Without this exit a file shorter than `count` would keep the loop running forever.
        if (got == 0)
            throw TransferError(f.name + " é menor do que o ponto de retomada pedido");
        hasher.update(std::span(buffer.data(), got));
        done += static_cast<std::int64_t>(got);
    }
    return hasher;
}

void FileSender::applyResume(const std::map<std::string, std::int64_t>& resume) {
    std::lock_guard guard(lock_);
    for (const auto& [key, value] : resume) {
        const auto index = decimalIndex(key);
        if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= files_.size() ||
            value <= 0)
            continue;
        const auto& f = files_[static_cast<std::size_t>(*index)];
        // A value equal to the size is allowed: the whole file is rehashed and nextChunk then
        // gives one chunk without bytes.
        if (value > f.size) {
            throw TransferError("retomada em " + std::to_string(value) +
                                " além do tamanho do arquivo " + std::to_string(*index));
        }
        // The reread may throw, so it runs before the position is set; on failure this file keeps
        // its previous state. The dropped handle makes nextChunk open the path afresh.
        hashers_.insert_or_assign(*index, rereadPrefix(f, value));
        positions_[*index] = value;
        handles_.erase(*index);
        logger_.notice("retomando o envio do arquivo " + std::to_string(*index) + " a partir de " +
                       std::to_string(value) + " bytes");
    }
}

void FileSender::checkUnchanged(const OutgoingFile& f) const {
    struct stat st {};
    if (::stat(f.url.c_str(), &st) != 0)
        throw TransferError(f.name + " não está mais acessível");
    if (st.st_size != f.size)
        throw TransferError(f.name + " mudou de tamanho durante o envio");
    // One second of slack is allowed: with a captured time of 10.0 s, 11.0 s still passes and 11.5
    // s throws.
    if (modificationTime(st) > f.modifiedAt + std::chrono::seconds{1})
        throw TransferError(f.name + " foi modificado durante o envio");
}

std::optional<BulkChunk> FileSender::nextChunk(std::int64_t fileIndex) {
    std::lock_guard guard(lock_);
    const auto& f = file(fileIndex);
    const std::int64_t position = positions_.count(fileIndex) ? positions_[fileIndex] : 0;

    if (position < f.size) {
        checkUnchanged(f);
        auto handle = handles_.find(fileIndex);
        if (handle == handles_.end()) {
            FileDescriptor fd = openForReading(f.url);
            if (!fd.isOpen())
                throw TransferError("não foi possível abrir " + f.name + " para leitura");
            handle = handles_.emplace(fileIndex, std::move(fd)).first;
        }
        // With 256 KiB chunks, a 600 KiB file gives chunks at 0, 256 and 512 KiB, the last one 88
        // KiB long.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
            f.size - position, static_cast<std::int64_t>(TransferConstants::chunkSize)));
        Bytes bytes = PayloadBuffers::take(want);
        const std::size_t got = readAt(handle->second.get(), bytes.data(), want, position, f.name);
        if (got == 0)
            throw TransferError(f.name + " encolheu durante o envio");
        // After a short read, only the bytes obtained are hashed, sent and added to the position,
        // so the next chunk starts right behind them.
        bytes.resize(got);
        hashers_[fileIndex].update(bytes);
        positions_[fileIndex] = position + static_cast<std::int64_t>(got);
        yielded_.insert(fileIndex);
        return BulkChunk{fileIndex, position, std::move(bytes)};
    }
    // A file that has given its last data chunk ends here, while one resumed at its full size has
    // yielded nothing yet and passes on.
    if (yielded_.count(fileIndex) != 0)
        return std::nullopt;
    // Nothing to read (an empty file, or one the receiver holds whole): one
    // chunk without bytes still makes the receiver create or resume the file.
    checkUnchanged(f);
    yielded_.insert(fileIndex);
    // Keeps the hasher of a reread prefix if there is one; otherwise adds an empty one, so digest
    // also works for an empty file.
    hashers_.try_emplace(fileIndex);
    positions_[fileIndex] = position;
    return BulkChunk{fileIndex, position, {}};
}

std::string FileSender::digest(std::int64_t fileIndex) {
    std::lock_guard guard(lock_);
    const auto hasher = hashers_.find(fileIndex);
    if (hasher == hashers_.end())
        throw TransferError("arquivo " + std::to_string(fileIndex) + " ainda não foi lido");
    const auto position = positions_.find(fileIndex);
    // size takes no lock, which matters because lock_ is already held here and is not recursive.
    if (position == positions_.end() || position->second != size(fileIndex))
        throw TransferError("arquivo " + std::to_string(fileIndex) + " não foi lido por inteiro");
    return TransferText::encode(hasher->second.digest());
}

std::int64_t FileSender::bytesSent() const {
    std::lock_guard guard(lock_);
    std::int64_t sum = 0;
    for (const auto& [index, position] : positions_)
        sum += position;
    return sum;
}

// Not final: a later nextChunk finds no handle, opens the file again and continues from the kept
// position.
void FileSender::close() {
    std::lock_guard guard(lock_);
    handles_.clear();
}

}  // namespace quorveline
