#pragma once

#include <filesystem>
#include <string>

namespace quorveline::nearby {

// The name this computer shows to others: PRETTY_HOSTNAME from machine-info when
// set, else the host name.
std::string localComputerName(const std::filesystem::path& machineInfo = "/etc/machine-info");

}  // namespace quorveline::nearby
