#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "QuorvelineCore/common/log.h"

namespace quorveline {

// Lines a peer can make as fast as it sends: about a budget that turned it
// away, or a frame or message it may repeat at will. Each kind (`key`) is
// written once per interval on the log's clock, the rest folded into one
// summary line. Any thread.
inline constexpr std::chrono::seconds limitLogInterval{10};
inline constexpr std::size_t limitLinesPerInterval = 1;

// `subject` names the folded lines in the summary; a key keeps the subject
// and level of its first line.
void logFolded(const Log& logger, const std::string& key, std::string line,
               LogLevel level = LogLevel::error, const std::string& subject = "limites");

}  // namespace quorveline
