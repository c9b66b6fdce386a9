#pragma once

#include <string>
#include <vector>

#include "QuorvelineScreen/host/screen_diagnostics.h"

namespace quorveline {

// The X server's monitors for the diagnostics report (RandR 1.5), in the
// server's order: vendor, product and serial from the first output's EDID
// (0 without one), the primary flag, bounds and "WxH@1.0". Empty without a
// display.
std::vector<DisplayDoRelatorio> displaysDoX11(const std::string& display = {});

}  // namespace quorveline
