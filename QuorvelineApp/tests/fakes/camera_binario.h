#pragma once

#include <filesystem>
#include <string>

namespace quorveline::app::testing {

// The camera provider built beside the test binary (both in the application's
// build folder), without a definition that would keep this target from sharing
// its precompiled header.
inline std::string binarioDaCamera() {
    std::error_code erro;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", erro);
    return (exe.parent_path() / "quorveline-camera").string();
}

}  // namespace quorveline::app::testing
