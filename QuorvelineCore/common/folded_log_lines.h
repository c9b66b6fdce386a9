#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/common/clock.h"

namespace quorveline {

// Lines that strangers can make the app write as fast as they connect: in each
// interval the first few are written, the rest only counted, and one summary
// line says how many were left out.
class FoldedLogLines {
  public:
    // `subject` names the lines in the summary ("conexões").
    FoldedLogLines(std::chrono::seconds interval, std::size_t linesPerInterval,
                   std::string subject = "conexões")
        : interval_(interval), linesPerInterval_(linesPerInterval), subject_(std::move(subject)) {}

    // The lines to write now for `line` arriving at `now`: the summary of an
    // interval that ended, then the line itself unless it is folded.
    std::vector<std::string> take(std::string line, Clock::Uptime now);
    // The summary of the lines folded so far, once.
    std::optional<std::string> summary();

  private:
    std::chrono::seconds interval_;
    std::size_t linesPerInterval_;
    std::string subject_;
    std::optional<Clock::Uptime> intervalStart_;
    std::size_t written_ = 0;
    std::size_t folded_ = 0;
};

}  // namespace quorveline
