/*
 * Keeps the resume record of a transfer as JSON text, with its names resolved relative to the work
 * folder's descriptor. Reading gives an empty record for a missing, odd or malformed file, while
 * writing throws and leaves the old record in place. The entry functions are read-modify-write
 * cycles over those two and take no lock, so calls for one transfer must not overlap: the later
 * rename would drop the other's change.
 */
#include "QuorvelineCore/transfer/resume_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/transfer/file_descriptor.h"

namespace quorveline::ResumeRecord {

namespace {

// A thousand entries take some 30 KB; anything much larger is not ours.
constexpr off_t maxRecordBytes = 1 << 20;

std::string temporaryName(const std::string& transferId) {
    return fileName(transferId) + ".tmp";
}

// One call may write only part of the text, so the loop goes on from the bytes already done; an
// interrupted call is repeated.
void writeAll(int fd, const std::string& text, const std::string& name) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(errno, "falha ao gravar " + name);
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string fileName(const std::string& transferId) {
    return transferId + ".resume.json";
}

Entries read(int workFd, const std::string& transferId) {
    // O_NONBLOCK keeps the open from hanging on a FIFO of that name and O_NOFOLLOW refuses a
    // symbolic link. The type is then checked on the opened descriptor, not on the name.
    FileDescriptor fd(::openat(workFd, fileName(transferId).c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen())
        return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxRecordBytes)
        return {};
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file got shorter after fstat; a partial record counts as none.
        if (n <= 0)
            return {};
        done += static_cast<std::size_t>(n);
    }
    try {
        return json::Codec<Entries>::decode(json::parse(text));
    } catch (const std::exception&) {
        return {};
    }
}

void write(int workFd, const std::string& transferId, const Entries& entries) {
    const std::string text = json::write(json::Codec<Entries>::encode(entries));
    // The name is fixed per transfer, so a file left by an interrupted write is unlinked first;
    // otherwise O_EXCL would refuse the creation.
    const std::string temporary = temporaryName(transferId);
    ::unlinkat(workFd, temporary.c_str(), 0);
    FileDescriptor fd(::openat(workFd, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isOpen())
        throwSystemError(errno, "falha ao criar " + temporary);
    try {
        writeAll(fd.get(), text, temporary);
        // Synced before the rename, so that after a crash the record's name does not lead to
        // content that never reached storage.
        if (::fsync(fd.get()) != 0)
            throwSystemError(errno, "falha ao sincronizar " + temporary);
        fd.close("falha ao fechar " + temporary);
        if (::renameat(workFd, temporary.c_str(), workFd, fileName(transferId).c_str()) != 0)
            throwSystemError(errno, "falha ao substituir " + fileName(transferId));
    } catch (...) {
        ::unlinkat(workFd, temporary.c_str(), 0);
        throw;
    }
}

void setEntry(int workFd, const std::string& transferId, std::int64_t fileIndex,
              std::int64_t bytes) {
    setEntries(workFd, transferId, {{std::to_string(fileIndex), bytes}});
}

void setEntries(int workFd, const std::string& transferId, const Entries& changes) {
    Entries entries = read(workFd, transferId);
    for (const auto& [key, bytes] : changes)
        entries[key] = bytes;
    try {
        write(workFd, transferId, entries);
    } catch (const std::exception&) {
    }
}

void removeEntry(int workFd, const std::string& transferId, std::int64_t fileIndex) {
    Entries entries = read(workFd, transferId);
    // An absent key with others left changes nothing, so there is no rewrite. With only {"0": 5}
    // and index 0 the map becomes empty and the file goes.
    if (entries.erase(std::to_string(fileIndex)) == 0 && !entries.empty())
        return;
    if (entries.empty()) {
        remove(workFd, transferId);
        return;
    }
    try {
        write(workFd, transferId, entries);
    } catch (const std::exception&) {
    }
}

void remove(int workFd, const std::string& transferId) {
    ::unlinkat(workFd, fileName(transferId).c_str(), 0);
}

}  // namespace quorveline::ResumeRecord
