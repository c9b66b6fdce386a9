#pragma once

#include <filesystem>

namespace quorveline::app {

// True when the computer runs on an internal battery of its own: a power supply
// under `sysfsRoot`/class/power_supply of type "Battery" whose scope is not
// "Device" (the batteries of a mouse or a headset report that scope). A UPS
// reports type "UPS" and does not count. Read afresh on every call; an
// unreadable tree answers false. `sysfsRoot` is "/sys" outside tests.
bool isNotebook(const std::filesystem::path& sysfsRoot);

}  // namespace quorveline::app
