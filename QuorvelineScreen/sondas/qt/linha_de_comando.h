#pragma once

// The probes' subcommands of quorveline-sondas: "display W H HZ [cortesia]",
// "toque" and "displays". Qt and the X server stay behind this header.

#include <optional>
#include <string>
#include <vector>

namespace quorveline::SondasDeTela {

// The exit status of the probe named by args[0], or none when args[0] names
// no probe.
std::optional<int> rodarSonda(int& argc, char** argv, const std::vector<std::string>& args);

}  // namespace quorveline::SondasDeTela
