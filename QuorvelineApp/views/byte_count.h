#pragma once

#include <QString>
#include <cstdint>

namespace quorveline::app {

// A size the way file managers write it, in decimal units: "999 bytes",
// "1 KB", "12,3 MB", "1,23 GB"; zero is "0 KB".
QString formatarBytes(std::int64_t bytes);

}  // namespace quorveline::app
