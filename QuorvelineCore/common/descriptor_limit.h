#pragma once

namespace quorveline {

// Raises this process's soft limit of open descriptors to its hard limit: the
// listeners keep a crowd's connections waiting in bounded lines and places,
// sized in hundreds, and the default soft limit of 1024 leaves little room
// beside the application's own files. Returns the limit now in force. The
// first call remembers the limit it found: programs this process starts get
// that one back (restoreStartingDescriptorLimit), since many of them size
// tables by it or still wait on select(), which breaks past 1024.
long raiseDescriptorLimit();

// The soft limit the first raiseDescriptorLimit found; -1 before it.
long startingDescriptorLimit();

// In a child between fork and exec: puts back the soft limit this process
// started with, if raiseDescriptorLimit changed it. Async-signal-safe.
void restoreStartingDescriptorLimit() noexcept;

}  // namespace quorveline
