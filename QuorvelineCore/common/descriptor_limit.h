#pragma once

namespace quorveline {

// Raises this process's soft limit of open descriptors to its hard limit: the
// listeners keep a crowd's connections waiting in bounded lines and places,
// sized in hundreds, and the default soft limit of 1024 leaves little room
// beside the application's own files. Returns the limit now in force.
long raiseDescriptorLimit();

}  // namespace quorveline
