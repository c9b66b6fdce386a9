#pragma once

#include <filesystem>

namespace quorveline::xdg {

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share. Throws Error when neither can be found. Nothing is created.
std::filesystem::path dataHome();

}  // namespace quorveline::xdg
