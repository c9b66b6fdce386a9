#pragma once

namespace quorveline {

// The last step of a program's main, once its owners are gone: what they left
// for the disk (files of transfers that ended as it quit) is done first, then
// the destructions handed to the reaper; each waits at most its bound
// (disk_threads::stopWait, reaper::stopWait). Answers `status` for main to
// return.
//
// A thread stuck in the kernel (an fsync that never returns) can be neither
// joined nor stopped, and exit would run static destructors under it. Past the
// bound the program therefore ends right here with `status`, after a log line
// and a flush of the standard streams, without exit's handlers: quitting never
// hangs on a disk. What was not synced stays a part file in its hidden folder,
// never a file under its final name (a file is moved there only once synced),
// and the next start clears it.
int endOfMain(int status);

}  // namespace quorveline
