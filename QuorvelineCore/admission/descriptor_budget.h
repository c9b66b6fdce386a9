#pragma once

#include <cstddef>

#include "QuorvelineCore/admission/admission_policy.h"

namespace quorveline {

// How many descriptors a listener's admission may hold. Each place and each
// waiter is one socket; the listeners that face the network's crowds (the
// control server's and Quick Share's) share what the process may open beyond
// what it keeps for everything else (its files, the display, the session bus,
// paired devices' links, connections lingering after their close).
inline constexpr std::size_t descriptorsKeptForTheRest = 2048;
inline constexpr std::size_t crowdFacingListeners = 2;

// The process's limit of open descriptors now (its soft limit).
std::size_t descriptorLimit();
// One crowd-facing listener's share of `limit`.
std::size_t listenerDescriptorShare(std::size_t limit = descriptorLimit());
// The limits, places and line shrunk alike until both fit in `descriptors`
// (never below a few dozen places: a listener that has no room at all still
// serves, and its accepts fail and are tried again).
AdmissionPolicy::Limits fitToDescriptors(AdmissionPolicy::Limits limits, std::size_t descriptors);

}  // namespace quorveline
