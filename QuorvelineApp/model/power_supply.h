#pragma once

// Whether this computer is a notebook, from the kernel's power-supply class:
// a "Battery" that powers the system (a mouse or headset battery has scope
// "Device" and does not count). Without the information the answer is yes.

#include <filesystem>

namespace quorveline::app {

// `sysfsRoot` is where sysfs is mounted ("/sys"); the entries are read from
// its class/power_supply folder. A folder that cannot be listed counts as a
// notebook.
bool isNotebook(const std::filesystem::path& sysfsRoot);

// isNotebook("/sys"), read once per process.
bool esteComputadorEhNotebook();

}  // namespace quorveline::app
