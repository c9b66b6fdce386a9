#pragma once

#include <filesystem>
#include <string>

namespace quorveline::camera {

// The file beside the provider's executable that names the version installed
// with it; the installer reads the same file to know what it carries.
inline constexpr const char* kArquivoDeVersao = "quorveline-camera.version";

// The version in `pasta`/quorveline-camera.version (its first line), or empty.
std::string versaoNaPasta(const std::filesystem::path& pasta);

}  // namespace quorveline::camera
