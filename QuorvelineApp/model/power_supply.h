#pragma once

// Whether this computer runs on a battery of its own, from the kernel's
// power-supply class: a "Battery" that powers the system (a mouse or headset
// battery has scope "Device" and does not count; a UPS has type "UPS").

#include <filesystem>

namespace quorveline::app {

// Looks in `powerSupplyFolder` itself (normally /sys/class/power_supply); a
// folder that cannot be listed answers false.
bool systemBatteryIn(const std::filesystem::path& powerSupplyFolder);

// `sysfsRoot` is where sysfs is mounted ("/sys"). The monitor and the settings
// ask this one: without the information there is no battery.
bool hasSystemBattery(const std::filesystem::path& sysfsRoot);

// The arrangement window's reading: a power-supply folder that cannot be
// listed counts as a notebook, as missing information does there.
bool isNotebook(const std::filesystem::path& sysfsRoot);

// isNotebook("/sys"), read once per process.
bool esteComputadorEhNotebook();

}  // namespace quorveline::app
