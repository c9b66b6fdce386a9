#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quorveline {

// The small file «<transferId>.resume.json» in the work folder of the receive
// folder: for each file of an interrupted transfer (index in decimal), the
// bytes of its part file already synced to storage. It lets a later attempt of
// the same transfer continue where this one stopped.
namespace ResumeRecord {

using Entries = std::map<std::string, std::int64_t>;

std::string fileName(const std::string& transferId);

// The record in the folder open as `workFd`; empty when it is missing,
// unreadable, not a regular file or not a JSON object of integers.
Entries read(int workFd, const std::string& transferId);

// Replaces the record atomically (a temporary file renamed over it). Throws a
// system error when that fails; the old record then stays as it was.
void write(int workFd, const std::string& transferId, const Entries& entries);

// Sets one entry; failures are ignored (a record that stays behind only means
// re-receiving more bytes later).
void setEntry(int workFd, const std::string& transferId, std::int64_t fileIndex,
              std::int64_t bytes);
// Sets several entries in one rewrite; failures are ignored.
void setEntries(int workFd, const std::string& transferId, const Entries& changes);

// Removes one entry, deleting the file with its last entry; failures are ignored.
void removeEntry(int workFd, const std::string& transferId, std::int64_t fileIndex);

// Deletes the record; failures are ignored.
void remove(int workFd, const std::string& transferId);

}  // namespace ResumeRecord

}  // namespace quorveline
