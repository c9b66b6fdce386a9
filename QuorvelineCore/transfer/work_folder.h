#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/transfer/file_descriptor.h"

namespace quorveline {

// The hidden folder ".quorveline" of a receive folder, where files being
// received wait as part files next to their resume records. Each device has a
// folder of its own in it, named by its certificate-derived device id, so one
// device can neither learn nor continue another's interrupted transfer.
// Records written before that split lie in the work folder itself and are
// handed to the first device that offers their transfer again.
//
// The work folder and the device folders are this user's alone: one found
// open to others is narrowed to 0700, one owned by someone else is refused.
namespace WorkFolder {

// The names in the folder open as `fd`, without "." and ".."; the
// descriptor stays open, and its position is not used.
std::vector<std::string> namesIn(int fd);

inline constexpr std::string_view name = ".quorveline";
// Part files and records untouched this long are deleted at start.
inline constexpr std::chrono::hours staleAfter{24 * 7};

// Base32 letters and digits, as a certificate's device id is written.
bool isDeviceId(std::string_view deviceId);

// Whether a file of a work folder is a part file or record of `transferId`.
bool belongsTo(std::string_view fileName, std::string_view transferId);

// The work folder of the folder open as `destinationFd`, made when missing.
// Throws PrivateDirectoryError (a link, not a folder, someone else's).
FileDescriptor open(int destinationFd);
// The device's folder in the work folder open as `workFd`, made and checked
// the same way. Throws TransferError for a text that is not a device id.
FileDescriptor openDevice(int workFd, const std::string& deviceId);

// Moves the record and part files of `transferId` that an earlier version left
// in the work folder into the device's folder, unless the device holds a
// record of its own for that transfer. Failures leave the files where they are.
void adoptUnbound(int workFd, int deviceFd, const std::string& transferId);

// Deletes every part file and the record of `transferId` kept for the device
// in the receive folder `destination`; answers how many files went. Creates
// nothing: no folder, nothing to delete.
std::size_t discard(const std::filesystem::path& destination, const std::string& deviceId,
                    const std::string& transferId);

// Moves the finished file `partName` of the work folder open as `workFd` into
// the receive folder open as `destinationFd`, never replacing anything there,
// and syncs the receive folder unless `syncDestination` is false (the caller
// then syncs it before it tells anyone, once for several files). `choose`
// answers the name to try, given a test of the names known to be taken
// (present in the receive folder, or taken by someone else between the test
// and the move, which makes the move fail and `choose` be asked again).
// Returns the name the file got. Throws the system's error.
std::string place(
    int workFd, const std::string& partName, int destinationFd,
    const std::function<std::string(const std::function<bool(const std::string&)>& taken)>& choose,
    bool syncDestination = true);

// Deletes the part files and records not modified within staleAfter before
// `now`, in the work folder and in each device folder; answers how many. A
// folder that is a link or someone else's is left alone.
std::size_t sweep(const std::filesystem::path& destination, Clock::WallTime now);

}  // namespace WorkFolder

}  // namespace quorveline
