#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorveline {

// MIME types of file-name extensions, from the system's tables: the
// shared-mime-info globs first, /etc/mime.types for what they lack. Read once.
namespace MimeTypes {

// `extension` without the dot, any case; nothing when no table knows it.
std::optional<std::string> forExtension(std::string_view extension);

}  // namespace MimeTypes

}  // namespace quorveline
